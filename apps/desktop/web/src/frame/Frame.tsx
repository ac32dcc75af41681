// The pieces around the views: the title bar with the window buttons, the navigation rail, the app
// menu and the About dialog.
import { useEffect, useId, useRef, useState, type ReactNode, type RefObject } from "react";
import { invokeCommand, logFailure, openExternal, RELEASES_URL, REPOSITORY_URL } from "../api/client";
import type { AppInfo } from "../api/commands";
import { shellOp } from "../api/transport";
import { Icon, KivoMarkIcon } from "../components/Icon";
import { Badge, Modal } from "../components/ui";
import { joinClasses } from "../lib/format";
import type { PageId } from "../lib/route";

export const NAV_ITEMS: Array<{ id: PageId; label: string; icon: string }> = [
  { id: "dictation", label: "Dictation", icon: "microphone" },
  { id: "meeting", label: "Meeting", icon: "record" },
  { id: "chat", label: "Chat", icon: "chat" },
  { id: "insights", label: "Insights", icon: "chart" },
  { id: "dictionary", label: "Dictionary", icon: "dictionary" },
  { id: "snippets", label: "Snippets", icon: "scissors" },
  { id: "style", label: "Style", icon: "text" },
  { id: "transforms", label: "Transforms", icon: "wand" },
  { id: "scratchpad", label: "Scratchpad", icon: "note" },
];
export const FOOTER_ITEMS = [
  { id: "settings", label: "Settings", icon: "gear" },
  { id: "help", label: "Help", icon: "help" },
  { id: "github", label: "GitHub", icon: "github" },
] as const;

export type { AppInfo };

function windowOp(op: string, action: string) {
  return shellOp(`window.${op}`).catch((e) => {
    logFailure(`window ${action}`, e);
    return null;
  });
}

export function WindowControls() {
  const [maximised, setMaximised] = useState(false);
  useEffect(() => {
    const read = () =>
      void windowOp("is_maximized", "is-maximized").then((v) => {
        if (typeof v === "boolean") setMaximised(v);
      });
    read();
    window.addEventListener("resize", read);
    return () => window.removeEventListener("resize", read);
  }, []);
  return (
    <div className="window-controls">
      <button
        type="button"
        className="window-controls__button"
        aria-label="Minimise"
        title="Minimise"
        onClick={() => void windowOp("minimize", "minimise")}
      >
        <Icon name="minimise" size={16} />
      </button>
      <button
        type="button"
        className="window-controls__button"
        aria-label={maximised ? "Restore down" : "Maximise"}
        title={maximised ? "Restore down" : "Maximise"}
        onClick={() => void windowOp("toggle_maximize", "toggle-maximise")}
      >
        <Icon name={maximised ? "restore" : "maximise"} size={16} />
      </button>
      <button
        type="button"
        className="window-controls__button window-controls__close"
        aria-label="Close"
        title="Close to tray"
        onClick={() => void windowOp("close", "close")}
      >
        <Icon name="close" size={16} />
      </button>
    </div>
  );
}

// The first stop of the Tab order, shown only while focused: it takes the keyboard past the title
// bar and the rail to the first control of the page on show (or to the page itself when it has none).
export function SkipLink() {
  const skip = () => {
    const panel = document.querySelector<HTMLElement>(".content-panel");
    if (!panel) return;
    const first = [
      ...panel.querySelectorAll<HTMLElement>(
        "button:not([disabled]), a[href], input:not([disabled]):not([type=hidden]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex='-1'])",
      ),
    ].find((el) => el.getClientRects().length > 0 && !el.closest("[aria-hidden=true], [inert]"));
    if (first) first.focus();
    else {
      panel.tabIndex = -1;
      panel.focus();
    }
  };
  return (
    <button type="button" className="skip-link" onClick={skip}>
      Skip to the page
    </button>
  );
}

export function TitleBar({
  sidebarShown,
  onToggleSidebar,
  unread,
  inboxOpen,
  inboxId,
  onInbox,
  inboxButton,
}: {
  sidebarShown: boolean;
  onToggleSidebar: () => void;
  unread: number;
  inboxOpen: boolean;
  inboxId: string;
  onInbox: () => void;
  inboxButton: RefObject<HTMLButtonElement | null>;
}) {
  return (
    <header
      className="titlebar"
      data-drag-region=""
      onMouseDown={(e) => {
        // The whole bar moves the window, except where a control is pressed.
        if (e.button !== 0 || (e.target as HTMLElement).closest("button")) return;
        void windowOp("start_dragging", "start-dragging");
      }}
    >
      <button
        type="button"
        className="icon-button"
        aria-label={sidebarShown ? "Hide sidebar" : "Show sidebar"}
        aria-expanded={sidebarShown}
        onClick={onToggleSidebar}
      >
        <Icon name="sidebar" />
      </button>
      <div className="titlebar__spacer" />
      <button
        ref={inboxButton}
        type="button"
        className="icon-button titlebar__inbox"
        aria-label={unread > 0 ? `Notifications, ${unread} unread` : "Notifications"}
        aria-haspopup="dialog"
        aria-expanded={inboxOpen}
        aria-controls={inboxId}
        onClick={onInbox}
      >
        <Icon name="bell" />
        {unread > 0 && (
          <Badge tone="danger" shape="count" className="titlebar__count" aria-hidden="true">
            {unread > 99 ? "99+" : unread}
          </Badge>
        )}
      </button>
      <WindowControls />
    </header>
  );
}

export function NavRow({
  label,
  icon,
  active,
  count,
  countLabel = "pending",
  onSelect,
}: {
  label: string;
  icon: string;
  active?: boolean;
  count?: number;
  countLabel?: string;
  onSelect: () => void;
}) {
  return (
    <li>
      <button
        type="button"
        className="nav-row type-label"
        aria-current={active ? "page" : undefined}
        onClick={onSelect}
      >
        <Icon name={icon} />
        <span className="nav-row__label">{label}</span>
        {count !== undefined && count > 0 && (
          <span className="nav-row__count type-micro tabular">
            {count}
            <span className="sr-only"> {countLabel}</span>
          </span>
        )}
      </button>
    </li>
  );
}

export function Sidebar({
  collapsed,
  page,
  settingsCount,
  onSelect,
  menuOpen,
  onMenu,
  brandRef,
  tooltip,
  setTooltip,
}: {
  collapsed: boolean;
  page: PageId;
  settingsCount: number;
  onSelect: (id: string) => void;
  menuOpen: boolean;
  onMenu: () => void;
  brandRef: RefObject<HTMLButtonElement | null>;
  tooltip: { label: string; y: number } | null;
  setTooltip: (t: { label: string; y: number } | null) => void;
}) {
  const navRef = useRef<HTMLElement>(null);
  const all = [...NAV_ITEMS, ...FOOTER_ITEMS];
  const showTip = (target: EventTarget | null) => {
    if (!collapsed || !navRef.current) return;
    const button = (target as HTMLElement | null)?.closest?.("button");
    const buttons = Array.from(navRef.current.querySelectorAll<HTMLButtonElement>("ul button"));
    const index = button ? buttons.indexOf(button) : -1;
    if (index < 0) return setTooltip(null);
    const r = button!.getBoundingClientRect();
    setTooltip({ label: all[index].label, y: r.top + r.height / 2 });
  };
  return (
    <nav
      ref={navRef}
      className={joinClasses("sidebar", collapsed && "sidebar--collapsed")}
      aria-label="Main"
      onPointerOver={(e) => showTip(e.target)}
      onFocus={(e) => showTip(e.target)}
      onPointerLeave={() => setTooltip(null)}
      onBlur={() => setTooltip(null)}
    >
      <button
        ref={brandRef}
        type="button"
        className="sidebar__brand"
        aria-label="Kivo menu"
        aria-haspopup="menu"
        aria-expanded={menuOpen}
        onClick={onMenu}
      >
        <KivoMarkIcon size={20} />
        <span className="sidebar__name">Kivo</span>
      </button>
      <ul className="sidebar__list">
        {NAV_ITEMS.map((n) => (
          <NavRow key={n.id} label={n.label} icon={n.icon} active={page === n.id} onSelect={() => onSelect(n.id)} />
        ))}
      </ul>
      <ul className="sidebar__footer">
        {FOOTER_ITEMS.map((n) => (
          <NavRow
            key={n.id}
            label={n.label}
            icon={n.icon}
            active={n.id === "help" && page === "help"}
            count={n.id === "settings" ? settingsCount : undefined}
            countLabel="needing attention"
            onSelect={() => onSelect(n.id)}
          />
        ))}
      </ul>
      {collapsed && tooltip && (
        <div className="rail-tooltip type-body" style={{ top: tooltip.y }} role="presentation">
          {tooltip.label}
        </div>
      )}
    </nav>
  );
}

export function AppMenu({
  anchor,
  onClose,
  onAbout,
  info,
}: {
  anchor: RefObject<HTMLButtonElement | null>;
  onClose: () => void;
  onAbout: () => void;
  info: AppInfo | null;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [focus, setFocus] = useState(0);
  const items: Array<[string, () => void]> = [
    ["About", onAbout],
    ["Check for updates", () => void openExternal(RELEASES_URL)],
    ["View on GitHub", () => void openExternal(REPOSITORY_URL)],
    ["Quit", () => void invokeCommand("quit").catch((e) => logFailure("quit", e))],
  ];
  const r = anchor.current?.getBoundingClientRect();
  useEffect(() => {
    ref.current?.querySelectorAll<HTMLButtonElement>("[role=menuitem]")[focus]?.focus();
  }, [focus]);
  useEffect(() => {
    const inside = (t: EventTarget | null) =>
      t instanceof Node && (ref.current?.contains(t) || anchor.current?.contains(t));
    const down = (e: PointerEvent) => !inside(e.target) && onClose();
    const focusIn = (e: FocusEvent) => !inside(e.target) && onClose();
    window.addEventListener("pointerdown", down, true);
    document.addEventListener("focusin", focusIn);
    window.addEventListener("resize", onClose);
    return () => {
      window.removeEventListener("pointerdown", down, true);
      document.removeEventListener("focusin", focusIn);
      window.removeEventListener("resize", onClose);
    };
  }, [anchor, onClose]);
  const back = () => {
    onClose();
    anchor.current?.focus();
  };
  void info;
  return (
    <div
      ref={ref}
      role="menu"
      aria-label="Kivo"
      className="app-menu"
      style={{ left: r ? r.left : 8, top: r ? r.bottom + 4 : 48 }}
      onKeyDown={(e) => {
        if (e.key === "ArrowDown") setFocus((f) => (f + 1) % items.length);
        else if (e.key === "ArrowUp") setFocus((f) => (f - 1 + items.length) % items.length);
        else if (e.key === "Home") setFocus(0);
        else if (e.key === "End") setFocus(items.length - 1);
        else if (e.key === "Escape" || e.key === "Tab") back();
        else return;
        e.preventDefault();
      }}
    >
      {items.map(([label, act], i) => (
        <div key={label}>
          {label === "Quit" && <div className="app-menu__separator" role="separator" />}
          <button
            type="button"
            role="menuitem"
            tabIndex={i === focus ? 0 : -1}
            className="app-menu__item type-body"
            onClick={() => {
              back();
              act();
            }}
          >
            {label}
          </button>
        </div>
      ))}
    </div>
  );
}

export function AboutDialog({
  open,
  onClose,
  info,
  failed,
}: {
  open: boolean;
  onClose: () => void;
  info: AppInfo | null;
  failed: boolean;
}) {
  return (
    <Modal open={open} title={`About ${info?.name ?? "Kivo"}`} onClose={onClose} cancelLabel="Close">
      <div className="about">
        <KivoMarkIcon size={32} />
        <p className="type-body">
          {failed
            ? "The version could not be read from the app."
            : info
              ? `Version ${info.version} · beta${info.debug ? " · debug build" : ""}`
              : ""}
        </p>
        <p className="type-body about__line">
          Hold a key, talk, release, and cleaned-up text is typed into whatever had focus. The speech model runs on your
          machine and no audio ever leaves it.
        </p>
      </div>
    </Modal>
  );
}

export function useAppInfo(wanted: boolean) {
  const [info, setInfo] = useState<AppInfo | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    if (!wanted || info) return;
    let live = true;
    invokeCommand("app_info").then(
      (i) => {
        if (!live) return;
        setInfo(i);
        setFailed(false);
      },
      (e) => {
        logFailure("app-info", e);
        if (live) setFailed(true);
      },
    );
    return () => {
      live = false;
    };
  }, [wanted, info]);
  return { info, failed };
}

export function ComingSoon({
  title,
  icon,
  headline,
  description,
}: {
  title: string;
  icon: string;
  headline: string;
  description: string;
  children?: ReactNode;
}) {
  const id = useId();
  return (
    <section aria-labelledby={id}>
      <header className="page-header">
        <h1 id={id} className="type-title">
          {title}
        </h1>
      </header>
      <div className="coming-soon">
        <div className="empty-state">
          <div className="empty-state__icon" aria-hidden="true">
            <Icon name={icon} />
          </div>
          <p className="empty-state__headline type-subhead">{headline}</p>
          <p className="empty-state__description type-body">{description}</p>
        </div>
      </div>
    </section>
  );
}
