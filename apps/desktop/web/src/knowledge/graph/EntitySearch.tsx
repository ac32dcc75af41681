// The search box over the graph's entities, or over the neighbourhood on screen while one is focused.
import { useEffect, useState } from "react";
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
  const query = text.trim();
  useEffect(() => setLimit(10), [query]);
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
    (graphApi.searchEntities(query, limit, null) as Promise<{ entities: GraphNode[]; total: number }>).then(
      (r) => live && setHits({ items: r.entities, more: Math.max(0, r.total - r.entities.length) }),
      (e) => logFailure("graph-search", e),
    );
    return () => {
      live = false;
    };
  }, [query, limit, focused, nodes]);
  const label = focused ? "Search this neighbourhood" : "Search entities";
  return (
    <div className="k-search">
      <div className="k-search__box">
        <Icon name="search" size={16} />
        <input
          type="search"
          placeholder={label}
          aria-label={label}
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
      </div>
      {query && hits.items.length > 0 && (
        <div className="k-search__hits" role="listbox" aria-label="Matches">
          {hits.items.map((h) => (
            <button
              key={h.id}
              type="button"
              role="option"
              aria-selected={false}
              className="k-search__hit"
              onClick={() => {
                setText("");
                onPick(h.id);
              }}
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
