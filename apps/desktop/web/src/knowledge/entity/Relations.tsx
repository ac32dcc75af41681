// The current facts grouped by relation and direction, with a way to the past ones.
import { groupFacts, splitFacts } from "../../lib/knowledge";
import { FactRow, PredicateLabel, type OtherFn } from "./FactRow";
import type { EntityFact } from "./types";

const nowIso = () => new Date().toISOString();

export function Relations({
  facts,
  openFact,
  onToggle,
  other,
  onTimeline,
}: {
  facts: EntityFact[];
  openFact: string | null;
  onToggle: (id: string) => void;
  other: OtherFn;
  onTimeline: () => void;
}) {
  if (facts.length === 0) return <p className="type-body k-muted">No facts yet.</p>;
  const { current, past: pastFacts } = splitFacts(facts, nowIso());
  const past = pastFacts.length;
  const sorted = groupFacts(current);
  return (
    <div className="k-relations">
      {past > 0 && (
        <button type="button" className="k-link" onClick={onTimeline}>
          {past} past {past === 1 ? "fact" : "facts"} — Timeline →
        </button>
      )}
      {sorted.map((rows) => {
        const g = rows;
        return (
          <section key={`${g[0].direction}-${g[0].predicate_key}`} className="k-group">
            <h3 className="type-label k-group__head">
              {g[0].direction === "in" ? "←" : "→"} <PredicateLabel f={g[0]} />
              {g.length > 1 && <span className="k-muted tabular"> {g.length}</span>}
            </h3>
            <ul className="k-list">
              {rows.map((f) => (
                <FactRow key={f.id} f={f} open={openFact === f.id} onToggle={() => onToggle(f.id)} other={other} />
              ))}
            </ul>
          </section>
        );
      })}
    </div>
  );
}
