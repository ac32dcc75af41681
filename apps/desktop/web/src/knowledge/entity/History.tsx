// When the graph learned, corrected or withdrew each of the entity's facts, a page at a time.
import { useEffect, useState } from "react";
import { graphApi, logFailure, type GraphIds } from "../../api/client";
import type { EntityHistoryView } from "../../api/commands";
import { Pager } from "../../components/ui";
import { sourceLink } from "./types";
import { formatIsoDay } from "../../lib/format";
import { jsonObject } from "../../lib/graph";

const HISTORY_KINDS: Record<string, string> = {
  asserted: "Recorded",
  corrected: "Interval corrected",
  rejected: "Withdrawn",
  merged: "Merged into an existing fact",
  retyped: "Type changed",
  retype_reverted: "Type change undone",
};

type HistoryPage = GraphIds<EntityHistoryView>;
type HistoryEvent = HistoryPage["events"][number];

function historyNote(ev: HistoryEvent): string {
  if (ev.kind === "corrected" && ev.valid_to) return `closed at ${ev.valid_to.slice(0, 7)}`;
  if (!ev.valid_from) return "";
  return ev.valid_to
    ? `${ev.valid_from.slice(0, 7)} → ${ev.valid_to.slice(0, 7)}`
    : `from ${ev.valid_from.slice(0, 7)} · ongoing`;
}

export function History({ entityId }: { entityId: string }) {
  const [page, setPage] = useState(1);
  const [data, setData] = useState<HistoryPage | null>(null);
  useEffect(() => setPage(1), [entityId]);
  useEffect(() => {
    graphApi.entityHistory(entityId, page, 20).then(setData, (e) => {
      logFailure("graph-history", e);
      setData({ events: [], total: 0 });
    });
  }, [entityId, page]);
  if (!data) return <p className="type-label k-muted">Loading…</p>;
  if (data.total === 0) return <p className="type-body k-muted">No changes recorded.</p>;
  return (
    <div className="k-history">
      <p className="type-label k-muted">When the graph learned each fact.</p>
      <ul className="k-list">
        {data.events.map((ev, i) => {
          const tone =
            ev.kind === "rejected"
              ? "danger"
              : ev.kind === "corrected" || ev.kind === "retype_reverted"
                ? "warning"
                : "neutral";
          const retype = ev.kind === "retyped" || ev.kind === "retype_reverted";
          const value = jsonObject(ev.object_value);
          const end =
            ev.other_name ||
            (typeof value?.summary === "string" ? value.summary : "") ||
            (value && value.value !== undefined ? String(value.value) : "") ||
            "—";
          const stamp = Number.isNaN(Date.parse(ev.at)) ? ev.at.slice(0, 10) : formatIsoDay(new Date(ev.at));
          const link = ev.source_kind && ev.source_id ? sourceLink(ev.source_kind, ev.source_id) : null;
          return (
            <li key={i} className="k-history__event">
              <span className={`k-mark k-mark--${tone}`} aria-hidden="true" />
              <p className="type-label">
                {HISTORY_KINDS[ev.kind] ?? ev.kind} <span className="k-muted">{historyNote(ev)}</span>
              </p>
              <p className="type-body">
                {retype ? (
                  `${ev.from_type_label || "Untyped"} → ${ev.to_type_label ?? ""}`
                ) : (
                  <>
                    {ev.direction === "in" && "← "}
                    {ev.predicate_label ?? <em>unnamed relation</em>}
                    {ev.direction !== "in" && " →"} {end}
                  </>
                )}
              </p>
              <p className="type-label k-muted">
                {stamp} · {ev.actor_name || "the engine"}
                {ev.source_title && (
                  <>
                    {" · "}
                    {link ? (
                      <a href={link} title={ev.quote || ev.source_title}>
                        {ev.source_title}
                      </a>
                    ) : (
                      ev.source_title
                    )}
                  </>
                )}
              </p>
            </li>
          );
        })}
      </ul>
      <Pager page={page} per={20} total={data.total} onPage={setPage} />
    </div>
  );
}
