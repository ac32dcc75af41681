// The class legend: a pill per class on screen to hide or show it, every class in a popover, and the
// switch that adds the sources.
import { useRef, useState, type ReactNode } from "react";
import { Button, Popover, usePopover } from "../../components/ui";
import { Icon } from "../../components/Icon";
import type { GraphNode } from "../../lib/knowledge";
import { Dot } from "./Dot";

export type ClassGroup = { key: string; label: string; color: number; shape: string; count: number };

export function groupsOf(nodes: GraphNode[]): ClassGroup[] {
  const map = new Map<string, ClassGroup>();
  for (const n of nodes) {
    const key = n.type_key ?? "";
    const g = map.get(key) ?? {
      key,
      label: n.type_label || "Untyped",
      color: n.color ?? 0,
      shape: n.shape ?? "circle",
      count: 0,
    };
    g.count += 1;
    map.set(key, g);
  }
  return [...map.values()].sort((a, b) => b.count - a.count || a.label.localeCompare(b.label));
}

// The classes shown as pills: the first `n` of the groups (those with most nodes). When a new view
// puts the same classes first, they keep the order they had, so that a reload that only moves the
// counts a little does not shuffle the pills under the pointer.
export function pillOrder(groups: ClassGroup[], previous: readonly string[], n = 6): ClassGroup[] {
  const first = groups.slice(0, n);
  const same = first.length === previous.length && first.every((g) => previous.includes(g.key));
  return same ? [...first].sort((a, b) => previous.indexOf(a.key) - previous.indexOf(b.key)) : first;
}

function Pill({
  children,
  pressed,
  onClick,
  title,
  className,
}: {
  children: ReactNode;
  pressed?: boolean;
  onClick: () => void;
  title?: string;
  className?: string;
}) {
  return (
    <button
      type="button"
      className={`k-pill${className ? ` ${className}` : ""}`}
      aria-pressed={pressed}
      title={title}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

export function ClassLegend({
  groups,
  sourceGroups,
  hidden,
  onToggle,
  onShowAll,
  onOnly,
  showSources,
  onShowSources,
}: {
  groups: ClassGroup[];
  sourceGroups: ClassGroup[];
  hidden: Set<string>;
  onToggle: (key: string) => void;
  onShowAll: () => void;
  onOnly: (key: string) => void;
  showSources: boolean;
  onShowSources: (v: boolean) => void;
}) {
  const pop = usePopover("top left");
  const [filter, setFilter] = useState("");
  const shown = useRef<string[]>([]);
  const pills = pillOrder(groups, shown.current);
  shown.current = pills.map((g) => g.key);
  const rest = groups.slice(6);
  const list = groups.filter((g) => g.label.toLowerCase().includes(filter.trim().toLowerCase()));
  const pill = (g: ClassGroup) => (
    <Pill key={`c-${g.key}`} pressed={!hidden.has(g.key)} onClick={() => onToggle(g.key)}>
      <Dot color={g.color} shape={g.shape} dim={hidden.has(g.key)} />
      {g.label}
    </Pill>
  );
  return (
    <div className="k-legend" role="group" aria-label="Classes">
      {pills.map(pill)}
      {hidden.size > 0 && <Pill onClick={onShowAll}>Show all ({hidden.size} hidden)</Pill>}
      {groups.length > 6 && (
        <>
          <Popover
            popover={pop}
            label="Classes"
            className="k-legend__popover"
            trigger={
              <button
                type="button"
                className="k-pill"
                title="Every class on screen. Search, hide, or keep one."
                onClick={() => pop.toggle()}
              >
                All {groups.length} classes
                {rest.some((g) => hidden.has(g.key)) && (
                  <span className="k-pill__mark" role="img" aria-label="Some hidden" />
                )}
              </button>
            }
          >
            <button type="button" className="k-legend__head" onClick={() => pop.close()}>
              All {groups.length} classes <Icon name="close" size={14} />
            </button>
            <input
              className="k-legend__filter"
              placeholder="Filter classes"
              aria-label="Filter classes"
              autoFocus
              value={filter}
              onChange={(e) => setFilter(e.target.value)}
            />
            <div className="k-legend__list">
              {list.length === 0 && <p className="type-body">No class matches.</p>}
              {list.map((g) => (
                <div key={g.key} className="k-legend__row">
                  <button type="button" className="k-legend__toggle" onClick={() => onToggle(g.key)}>
                    <Dot color={g.color} shape={g.shape} dim={hidden.has(g.key)} />
                    {g.label}
                  </button>
                  <Button size="small" variant="ghost" title="Hide every other class" onClick={() => onOnly(g.key)}>
                    Only
                  </Button>
                  <span className="type-label tabular">{g.count}</span>
                </div>
              ))}
            </div>
          </Popover>
        </>
      )}
      <button
        type="button"
        role="switch"
        aria-checked={showSources}
        className="k-pill"
        title="Add the meetings, notes and dictations the facts came from"
        onClick={() => onShowSources(!showSources)}
      >
        Show sources
      </button>
      {showSources && sourceGroups.map(pill)}
    </div>
  );
}
