// The main window's top-level component: onboarding or the working frame, the route in the address
// fragment, the title bar, rail, content panel, app menu, notifications and the Settings dialog.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import {
  invokeCommand,
  logFailure,
  openExternal,
  REPOSITORY_URL,
  setupItems,
  subscribeWhileMounted,
  type SetupItem,
} from "../api/client";
import type { ModelStatus } from "../api/commands";
import { startMeetingStore } from "../api/meetingStore";
import { readSettings } from "../api/settingsStore";
import { ContentPanel } from "../components/ui";
import { routeToFragment, type PageId, type PaneId, type Route } from "../lib/route";
import { Onboarding } from "../screens/Onboarding/Onboarding";
import { SettingsDialog } from "../screens/Settings/SettingsDialog";
import { screenFor } from "../screens/registry";
import { DesignKit } from "./kit/DesignKit";
import { AboutDialog, AppMenu, useAppInfo } from "./AppMenu";
import { ComingSoon } from "./ComingSoon";
import { NAV_ITEMS, Sidebar } from "./Sidebar";
import { SkipLink } from "./SkipLink";
import { TitleBar } from "./TitleBar";
import { NotificationPopover, useNotificationInbox } from "./notifications";
import { navigate, replaceRoute, useRouteWithFragment } from "./useRoute";
import { usePushToTalkForwarding } from "./usePushToTalkForwarding";

const SIDEBAR_KEY = "kivo.sidebar-collapsed";

function readCollapsed() {
  try {
    return window.localStorage.getItem(SIDEBAR_KEY) === "1";
  } catch {
    return false;
  }
}

const COMING_SOON: Partial<Record<PageId, { headline: string; description: string }>> = {
  style: {
    headline: "Style is coming soon",
    description:
      "Style will let you keep a different set of formatting rules per application, so dictating into a code editor punctuates differently from dictating into an email. It is not in this beta — until it lands, every application gets the same treatment.",
  },
  transforms: {
    headline: "Transforms are coming soon",
    description:
      "Transforms will be saved instructions — “make this shorter”, “turn this into bullet points” — that rewrite whatever you have selected when you hold a second hotkey. It is not in this beta, and there is no second hotkey to hold yet.",
  },
};

export function AppShell() {
  const [route, fragment] = useRouteWithFragment();
  const [onboardingCompleted, setOnboardingCompleted] = useState<boolean | null>(null);
  const [binding, setBinding] = useState<string | null>(null);
  const [bindingRead, setBindingRead] = useState(0);
  const [modelPhase, setModelPhase] = useState<string | null>(null);
  const [items, setItems] = useState<SetupItem[]>([]);
  const [refresh, setRefresh] = useState(0);
  const [collapsed, setCollapsed] = useState(readCollapsed);
  const [tooltip, setTooltip] = useState<{ label: string; y: number } | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);
  const forwardRef = useRef(true);
  const heldListener = useRef<((held: boolean) => void) | null>(null);
  const brandRef = useRef<HTMLButtonElement>(null);
  const inboxButton = useRef<HTMLButtonElement>(null);
  const inbox = useNotificationInbox();
  const { info, failed } = useAppInfo(menuOpen || aboutOpen);
  const settingsOpen = route.settings !== undefined;

  useEffect(() => {
    readSettings().then(
      (s) => setOnboardingCompleted(s?.onboarding?.completed !== false),
      (e) => {
        logFailure("get-settings-onboarding", e);
        setOnboardingCompleted(true);
      },
    );
    startMeetingStore();
    return subscribeWhileMounted<ModelStatus>("kivo://model", (p) => setModelPhase(p.phase), "model-events");
  }, []);

  useEffect(() => {
    if (settingsOpen) return;
    let live = true;
    invokeCommand("get_binding").then(
      (b) => live && setBinding(b?.current ?? null),
      (e) => logFailure("get-binding", e),
    );
    return () => {
      live = false;
    };
  }, [settingsOpen, bindingRead]);

  useEffect(() => {
    let live = true;
    setupItems().then(
      (list) => live && setItems(Array.isArray(list) ? list : []),
      (e) => logFailure("setup-items", e),
    );
    return () => {
      live = false;
    };
  }, [settingsOpen, modelPhase, onboardingCompleted, refresh]);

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

  const toggleSidebar = () => {
    setTooltip(null);
    setCollapsed((c) => {
      try {
        window.localStorage.setItem(SIDEBAR_KEY, c ? "0" : "1");
      } catch {
        // a preference only
      }
      return !c;
    });
  };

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

  if (route.kit) return <DesignKit />;
  if (onboardingCompleted === null) return null;
  if (onboardingCompleted === false)
    return (
      <Onboarding
        onBinding={(b) => {
          setBinding(b);
          setBindingRead((n) => n + 1);
        }}
        setForwardKey={(f) => (forwardRef.current = f)}
        heldListener={heldListener}
        onComplete={() => setOnboardingCompleted(true)}
        binding={binding}
      />
    );

  let content: ReactNode;
  const soon = COMING_SOON[route.page];
  if (soon) {
    const nav = NAV_ITEMS.find((n) => n.id === route.page)!;
    content = <ComingSoon title={nav.label} icon={nav.icon} headline={soon.headline} description={soon.description} />;
  } else content = screenFor(route, { settingsOpen, bumpSetup: () => setRefresh((n) => n + 1), binding });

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
        <ContentPanel key={route.page}>{content}</ContentPanel>
      </div>
      {menuOpen && <AppMenu anchor={brandRef} onClose={closeMenu} onAbout={() => setAboutOpen(true)} info={info} />}
      <AboutDialog open={aboutOpen} onClose={() => setAboutOpen(false)} info={info} failed={failed} />
      {inbox.open && (
        <NotificationPopover
          inbox={inbox.inbox}
          id="notification-inbox"
          anchor={inboxButton}
          onClose={closeInbox}
          onMarkRead={inbox.markRead}
          onMarkAllRead={inbox.markAllRead}
          page={route.page}
          onFollow={navigate}
        />
      )}
      {settingsOpen && (
        <SettingsDialog
          pane={route.settings!}
          items={items}
          onFixed={() => setRefresh((n) => n + 1)}
          onClose={() => navigate(withRoute({ settings: undefined }))}
          onPane={(pane) => navigate(withRoute({ settings: pane }))}
        />
      )}
    </div>
  );
}
