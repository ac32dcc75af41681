// The main window's top-level component: onboarding or the working frame, the route in the address
// fragment, the title bar, rail, content panel, app menu, notifications and the Settings dialog.
import { useCallback, useEffect, useRef, useState } from "react";
import { openExternal, REPOSITORY_URL } from "../api/client";
import { ContentPanel } from "../components/ui";
import { routeToFragment, type PageId, type PaneId, type Route } from "../lib/route";
import { Onboarding } from "../screens/Onboarding/Onboarding";
import { SettingsDialog } from "../screens/Settings/SettingsDialog";
import { DesignKit } from "./kit/DesignKit";
import { AboutDialog, AppMenu, useAppInfo } from "./AppMenu";
import { ShellPage } from "./ShellPage";
import { Sidebar } from "./Sidebar";
import { SkipLink } from "./SkipLink";
import { TitleBar } from "./TitleBar";
import { NotificationPopover, useNotificationInbox } from "./notifications";
import { navigate, replaceRoute, useRouteWithFragment } from "./useRoute";
import { usePushToTalkForwarding } from "./usePushToTalkForwarding";
import { useBinding, useSetupItems, useShellStart, useSidebarState } from "./useShellState";

export function AppShell() {
  const [route, fragment] = useRouteWithFragment();
  const [menuOpen, setMenuOpen] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);
  const forwardRef = useRef(true);
  const heldListener = useRef<((held: boolean) => void) | null>(null);
  const brandRef = useRef<HTMLButtonElement>(null);
  const inboxButton = useRef<HTMLButtonElement>(null);
  const inbox = useNotificationInbox();
  const { info, failed } = useAppInfo(menuOpen || aboutOpen);
  const settingsOpen = route.settings !== undefined;
  const { onboardingCompleted, setOnboardingCompleted, modelPhase } = useShellStart();
  const { binding, setBinding, readAgain: readBindingAgain } = useBinding(settingsOpen);
  const { items, bump: bumpSetup } = useSetupItems(settingsOpen, modelPhase, onboardingCompleted);
  const { collapsed, tooltip, setTooltip, toggleSidebar } = useSidebarState();

  // The fragment always holds the canonical form of the route. A fragment that changed after this
  // route was read is left alone: its own route follows and is put in canonical form in turn.
  useEffect(() => {
    if (window.location.hash !== fragment) return;
    replaceRoute(routeToFragment(route));
  }, [route, fragment]);

  usePushToTalkForwarding(
    binding,
    () => forwardRef.current,
    (held) => heldListener.current?.(held),
  );

  const withRoute = (r: Partial<Route>) => routeToFragment({ ...route, ...r });
  const select = (id: string) => {
    if (id === "settings") {
      const pane = (route.settings ?? (items[0]?.pane as PaneId | undefined) ?? "general") as PaneId;
      navigate(withRoute({ settings: pane }));
    } else if (id === "github") void openExternal(REPOSITORY_URL);
    else navigate(routeToFragment({ kit: false, page: id as PageId }));
  };
  const closeMenu = useCallback(() => setMenuOpen(false), []);
  const closeInbox = useCallback(() => inbox.setOpen(false), [inbox]);
  // A notification opened leads the keyboard to the page it opens (its panel, from which Tab reaches
  // the page's first control), instead of leaving it at the start of the window with the inbox gone.
  const followed = useRef(false);
  const follow = useCallback((fragment: string) => {
    followed.current = true;
    navigate(fragment);
  }, []);
  useEffect(() => {
    if (!followed.current) return;
    followed.current = false;
    const panel = document.querySelector<HTMLElement>(".content-panel");
    if (panel && (document.activeElement === null || document.activeElement === document.body)) {
      panel.tabIndex = -1;
      panel.focus();
    }
  });

  if (route.kit) return <DesignKit />;
  if (onboardingCompleted === null) return null;
  if (onboardingCompleted === false)
    return (
      <Onboarding
        onBinding={(b) => {
          setBinding(b);
          readBindingAgain();
        }}
        setForwardKey={(f) => (forwardRef.current = f)}
        heldListener={heldListener}
        onComplete={() => setOnboardingCompleted(true)}
        binding={binding}
      />
    );

  return (
    <div className="shell">
      <SkipLink />
      <TitleBar
        sidebarShown={!collapsed}
        onToggleSidebar={toggleSidebar}
        unread={inbox.inbox.unread}
        inboxOpen={inbox.open}
        inboxId="notification-inbox"
        onInbox={() => inbox.setOpen(!inbox.open)}
        inboxButton={inboxButton}
      />
      <div className="shell__row">
        <Sidebar
          collapsed={collapsed}
          page={route.page}
          settingsCount={items.length}
          onSelect={select}
          menuOpen={menuOpen}
          onMenu={() => setMenuOpen((o) => !o)}
          brandRef={brandRef}
          tooltip={tooltip}
          setTooltip={setTooltip}
        />
        <ContentPanel key={route.page}>
          <ShellPage route={route} ctx={{ settingsOpen, bumpSetup, binding }} />
        </ContentPanel>
      </div>
      {menuOpen && <AppMenu anchor={brandRef} onClose={closeMenu} onAbout={() => setAboutOpen(true)} info={info} />}
      <AboutDialog open={aboutOpen} onClose={() => setAboutOpen(false)} info={info} failed={failed} />
      {inbox.open && (
        <NotificationPopover
          inbox={inbox.inbox}
          problem={inbox.problem}
          onRetry={inbox.refresh}
          id="notification-inbox"
          anchor={inboxButton}
          onClose={closeInbox}
          onMarkRead={inbox.markRead}
          onMarkAllRead={inbox.markAllRead}
          page={route.page}
          onFollow={follow}
        />
      )}
      {settingsOpen && (
        <SettingsDialog
          pane={route.settings!}
          items={items}
          onFixed={bumpSetup}
          onClose={() => navigate(withRoute({ settings: undefined }))}
          onPane={(pane) => navigate(withRoute({ settings: pane }))}
        />
      )}
    </div>
  );
}
