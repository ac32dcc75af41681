// The search box over the graph's entities, or over the neighbourhood on screen while one is focused.
import { useEffect, useId, useState } from "react";
import { graphApi, logFailure } from "../../api/client";
import { Button } from "../../components/ui";
import { Icon } from "../../components/Icon";
import type { GraphNode } from "../../lib/knowledge";
import { Dot } from "./Dot";

export function EntitySearch({
  focused,
  nodes,
  onPick,
}: {
  focused: boolean;
  nodes: GraphNode[];
  onPick: (id: string) => void;
}) {
  const [text, setText] = useState("");
  const [limit, setLimit] = useState(10);
  const [hits, setHits] = useState<{ items: GraphNode[]; more: number }>({ items: [], more: 0 });
  // The match the arrow keys have reached (-1: none); Enter picks it.
  const [active, setActive] = useState(-1);
  const listId = useId();
  const query = text.trim();
  useEffect(() => setLimit(10), [query]);
  useEffect(() => setActive(-1), [hits]);
  useEffect(() => {
    if (!query) {
      setHits({ items: [], more: 0 });
      return;
    }
    if (focused) {
      const q = query.toLowerCase();
      const items = nodes
        .filter((n) => n.name.toLowerCase().includes(q) || (n.disambiguator ?? "").toLowerCase().includes(q))
        .slice(0, 10);
      setHits({ items, more: 0 });
      return;
    }
    let live = true;
    graphApi.searchEntities(query, limit, null).then(
      (r) => live && setHits({ items: r.entities, more: Math.max(0, r.total - r.entities.length) }),
      (e) => logFailure("graph-search", e),
    );
    return () => {
      live = false;
    };
  }, [query, limit, focused, nodes]);
  const label = focused ? "Search this neighbourhood" : "Search entities";
  const open = query !== "" && hits.items.length > 0;
  const pick = (id: string) => {
    setText("");
    onPick(id);
  };
  const onKeyDown = (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (!open) return;
    const n = hits.items.length;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const step = e.key === "ArrowDown" ? 1 : -1;
      setActive((a) => (a < 0 ? (step > 0 ? 0 : n - 1) : (a + step + n) % n));
    } else if (e.key === "Home" || e.key === "End") {
      e.preventDefault();
      setActive(e.key === "Home" ? 0 : n - 1);
    } else if (e.key === "Enter" && active >= 0 && active < n) {
      e.preventDefault();
      pick(hits.items[active].id);
    } else if (e.key === "Escape") {
      // The first Escape closes the list (and not the entity panel behind it).
      e.preventDefault();
      setText("");
    }
  };
  const optionId = (i: number) => `${listId}-${i}`;
  return (
    <div className="k-search">
      <div className="k-search__box">
        <Icon name="search" size={16} />
        <input
          type="search"
          placeholder={label}
          aria-label={label}
          aria-autocomplete="list"
          aria-controls={open ? listId : undefined}
          aria-activedescendant={open && active >= 0 ? optionId(active) : undefined}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={onKeyDown}
        />
      </div>
      {open && (
        <div className="k-search__hits" role="listbox" aria-label="Matches" id={listId}>
          {hits.items.map((h, i) => (
            <button
              key={h.id}
              id={optionId(i)}
              type="button"
              role="option"
              aria-selected={i === active}
              className={`k-search__hit${i === active ? " k-search__hit--active" : ""}`}
              tabIndex={-1}
              onMouseEnter={() => setActive(i)}
              onClick={() => pick(h.id)}
              ref={i === active ? (el) => el?.scrollIntoView({ block: "nearest" }) : undefined}
            >
              <Dot color={h.color ?? 0} shape={h.shape} />
              <span className="k-search__name">
                {h.name}
                {h.disambiguator ? ` · ${h.disambiguator}` : ""}
              </span>
              <span className="k-search__class type-label">{h.type_label || "Untyped"}</span>
            </button>
          ))}
          {hits.more > 0 && (
            <Button size="small" variant="ghost" className="k-search__more" onClick={() => setLimit((l) => l + 20)}>
              {hits.more} more — load 20
            </Button>
          )}
        </div>
      )}
    </div>
  );
}
