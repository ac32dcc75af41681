// The navigation rail: the brand button that opens the app menu, the pages, and the footer rows
// (Settings with its count of things needing attention, Help, GitHub); collapsed, a row's label
// shows as a tooltip.
import { useRef, type RefObject } from "react";
import { Icon, KivoMarkIcon } from "../components/Icon";
import { joinClasses } from "../lib/format";
import { PAGE_LIST, type PageId } from "../lib/route";

// The pages of the rail, from the one list of pages.
export const NAV_ITEMS = PAGE_LIST.filter((p) => p.rail);
const HELP = PAGE_LIST.find((p) => p.id === "help")!;
export const FOOTER_ITEMS = [
  { id: "settings", label: "Settings", icon: "gear" },
  { id: HELP.id, label: HELP.label, icon: HELP.icon },
  { id: "github", label: "GitHub", icon: "github" },
] as const;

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
