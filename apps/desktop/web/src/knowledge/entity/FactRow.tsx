// One fact of the entity: its other end, its chips (confidence, stale, disputed), its validity, and
// unfolded, the evidence behind it.
import { useEffect, useState, type ReactNode } from "react";
import { graphApi, logFailure, type GraphIds } from "../../api/client";
import type { FactEvidence } from "../../api/commands";
import { Button } from "../../components/ui";
import { validityText } from "../../lib/graph";
import { knowledgeLink } from "../../lib/route";
import { contestOf, sourceLabel, sourceLink, type EntityFact } from "./types";

export type OtherFn = (f: { other_id: string | null; other_name: string | null; object_value?: unknown }) => ReactNode;

export function Chips({ f }: { f: EntityFact }) {
  const c = contestOf(f.contested);
  const title = !c
    ? ""
    : c.kind === "temporal_conflict"
      ? "Another fact overlaps this one in time. Open the conflict."
      : c.derived
        ? `A derivation contradicts it: ${typeof c.derived === "string" ? c.derived : JSON.stringify(c.derived)}. Open the violation.`
        : "An axiom check flagged it. Open the violation.";
  return (
    <>
      {f.confidence < 0.75 && <span className="type-label k-muted tabular">{Math.round(f.confidence * 100)}%</span>}
      {f.stale && (
        <span className="k-chip" title="Every quote behind this fact is from an older version of its source.">
          Stale
        </span>
      )}
      {c && (
        <a
          className="k-chip k-chip--danger"
          href={knowledgeLink("review", {
            queue: c.kind === "temporal_conflict" ? "conflicts" : "violations",
            item: String(c.ref_id),
          })}
          title={title}
          onClick={(ev) => ev.stopPropagation()}
        >
          Disputed
        </a>
      )}
    </>
  );
}

export function FactRow({
  f,
  open,
  onToggle,
  other,
  lead,
}: {
  f: EntityFact;
  open: boolean;
  onToggle: () => void;
  other: OtherFn;
  lead?: ReactNode;
}) {
  const v = validityText(f);
  return (
    <li className="k-fact" title={f.stale ? "Every quote behind this fact is from an older version." : undefined}>
      <div className="k-row">
        <button
          type="button"
          className="k-chevron"
          aria-expanded={open}
          aria-label={open ? "Fold" : "Unfold"}
          onClick={onToggle}
        >
          {open ? "▾" : "▸"}
        </button>
        {lead}
        {other(f)}
        <Chips f={f} />
        {v && <span className="type-label k-muted tabular">{v}</span>}
      </div>
      {open && <Evidence fact={f} />}
    </li>
  );
}

export function Evidence({ fact }: { fact: EntityFact }) {
  type Item = GraphIds<FactEvidence>;
  // null while the answer is on its way; "failed" when the evidence could not be read.
  const [items, setItems] = useState<Item[] | "failed" | null>(null);
  const [reads, setReads] = useState(0);
  useEffect(() => {
    setItems(null);
    graphApi.factEvidence(fact.id).then(
      (r) => setItems(r.evidence),
      (e) => {
        logFailure("graph-evidence", e);
        setItems("failed");
      },
    );
  }, [fact.id, reads]);
  if (items === null) return <p className="type-label k-muted">Loading…</p>;
  if (items === "failed")
    return (
      <div className="k-evidence">
        <p className="type-label k-muted">The evidence could not be read.</p>
        <Button size="small" onClick={() => setReads((n) => n + 1)}>
          Try again
        </Button>
      </div>
    );
  return (
    <div className="k-evidence">
      {items.length === 0 && <p className="type-label k-muted">No evidence kept.</p>}
      {items.map((it) => {
        const link = sourceLink(it.source_kind, it.source_id);
        const body = (
          <>
            {it.proposed_predicate && it.proposed_predicate !== fact.predicate_key && (
              <span className="k-muted">said as “{it.proposed_predicate}” </span>
            )}
            <span>{it.quote ? `“${it.quote}”` : "No quote kept."}</span>
            <span className="type-label k-muted">
              {" "}
              {sourceLabel(it.source_kind)} · {it.source_title} · line {it.seq + 1}
              {it.stale && (
                <span title="From an older version of this source. The text has changed since.">
                  {" "}
                  v{it.source_version}
                </span>
              )}
            </span>
          </>
        );
        return link ? (
          <a key={`${it.chunk_id}-${it.seq}`} className="k-evidence__item" href={link}>
            {body}
          </a>
        ) : (
          <p key={`${it.chunk_id}-${it.seq}`} className="k-evidence__item">
            {body}
          </p>
        );
      })}
      {fact.confidence < 0.75 && <p className="type-label k-muted">{Math.round(fact.confidence * 100)}% confidence</p>}
    </div>
  );
}

export function PredicateLabel({ f }: { f: EntityFact }) {
  return f.predicate_label ? (
    <span title={f.inferred ? "Wording from the text; not in the ontology." : undefined}>{f.predicate_label}</span>
  ) : (
    <em>unnamed relation</em>
  );
}
