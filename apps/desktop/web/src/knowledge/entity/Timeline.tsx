// The dated facts on a rail in time order, then the undated ones.
import { validityText } from "../../lib/graph";
import { timelineFacts } from "../../lib/knowledge";
import { Chips, Evidence, FactRow, PredicateLabel, type OtherFn } from "./FactRow";
import type { EntityFact } from "./types";

export function Timeline({
  facts,
  openFact,
  onToggle,
  other,
}: {
  facts: EntityFact[];
  openFact: string | null;
  onToggle: (id: string) => void;
  other: OtherFn;
}) {
  const { dated, undated } = timelineFacts(facts);
  return (
    <div className="k-timeline">
      {dated.length === 0 && <p className="type-body k-muted">No dated facts.</p>}
      <ol className="k-rail">
        {dated.map((f) => (
          <li key={f.id} className="k-rail__stop">
            <p className="type-label tabular">
              {validityText(f) || "—"}
              {f.corrected && <span title="Closed by the engine or a decision, not by the text."> ⟲</span>}
              {!f.valid_to && f.last_evidence_time && (
                <span className="k-muted"> last confirmed {f.last_evidence_time.slice(0, 10)}</span>
              )}
            </p>
            <div className="k-row">
              <button
                type="button"
                className="k-chevron"
                aria-expanded={openFact === f.id}
                aria-label={openFact === f.id ? "Fold" : "Unfold"}
                onClick={() => onToggle(f.id)}
              >
                {openFact === f.id ? "▾" : "▸"}
              </button>
              <span>{f.direction === "in" ? "←" : "→"} </span>
              <PredicateLabel f={f} />
              {other(f)}
              <Chips f={f} />
            </div>
            {openFact === f.id && <Evidence fact={f} />}
          </li>
        ))}
      </ol>
      {undated.length > 0 && (
        <>
          <h3 className="type-label">Undated</h3>
          <ul className="k-list">
            {undated.map((f) => (
              <FactRow
                key={f.id}
                f={f}
                open={openFact === f.id}
                onToggle={() => onToggle(f.id)}
                other={other}
                lead={<PredicateLabel f={f} />}
              />
            ))}
          </ul>
        </>
      )}
    </div>
  );
}
