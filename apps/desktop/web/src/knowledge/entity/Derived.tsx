// What the reasoner derived about the entity, grouped by relation and rule, each with its proof, and
// the derivations an assertion blocked.
import { useEffect, useState, type ReactNode } from "react";
import { graphApi, logFailure, type GraphIds } from "../../api/client";
import type { ProofStep } from "../../api/commands";
import { ruleName } from "../../lib/graph";
import { knowledgeLink } from "../../lib/route";
import type { Blocked, Derived } from "./types";

type Step = GraphIds<ProofStep>;

function ProofSteps({ load, fallback }: { load: () => Promise<Step[] | null>; fallback: ReactNode }) {
  const [steps, setSteps] = useState<Step[] | null | undefined>(undefined);
  useEffect(() => {
    load().then(setSteps, () => setSteps(null));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the proof is read once per unfolding
  }, []);
  if (steps === undefined) return <p className="type-label k-muted">Loading…</p>;
  if (!steps || steps.length === 0) return <>{fallback}</>;
  return (
    <ol className="k-proof">
      {steps.map((s) => (
        <li key={s.seq} className={s.retracted ? "k-proof__step k-proof__step--retracted" : "k-proof__step"}>
          <span className="type-label k-muted">step {s.seq + 1} </span>
          <span className={s.retracted ? "k-struck" : undefined}>
            {s.subject ?? "?"} — {s.predicate ?? "?"} → {s.object ?? "?"}
          </span>
          {s.retracted && (
            <span className="k-chip" title="Withdrawn later. The derivation fell with it.">
              Retracted
            </span>
          )}
          {(s.evidence ?? []).length === 0 ? (
            <p className="type-label k-muted">No evidence kept.</p>
          ) : (
            (s.evidence ?? []).map((ev, i) => (
              <p key={i} className="type-label">
                {ev.quote ? `“${ev.quote}”` : "No quote kept."} <span className="k-muted">{ev.source_title}</span>
              </p>
            ))
          )}
        </li>
      ))}
    </ol>
  );
}

export function DerivedTab({
  entityId,
  derived,
  blocked,
  openFact,
  onToggle,
  onNavigate,
}: {
  entityId: string;
  derived: Derived[];
  blocked: Blocked[];
  openFact: string | null;
  onToggle: (id: string) => void;
  onNavigate: (id: string) => void;
}) {
  const groups = new Map<string, Derived[]>();
  for (const d of derived) {
    const key = `${d.subject_id === entityId ? "out" : "in"}\u0000${d.predicate}\u0000${d.rule}`;
    groups.set(key, [...(groups.get(key) ?? []), d]);
  }
  const end = (id: string, name: string) => (
    <button type="button" className="k-link" onClick={() => onNavigate(id)}>
      {name}
    </button>
  );
  return (
    <div className="k-derived">
      <p className="type-label k-muted">Worked out by the engine. Nobody said them.</p>
      {[...groups.values()].map((g) => {
        const out = g[0].subject_id === entityId;
        return (
          <section key={`${out}-${g[0].predicate}-${g[0].rule}`} className="k-group">
            <h3 className="type-label k-group__head">
              {out ? "→" : "←"} {g[0].predicate} <span className="k-muted">{ruleName(g[0].rule)}</span>
              {g.length > 1 && <span className="k-muted tabular"> {g.length}</span>}
            </h3>
            <ul className="k-list">
              {g.map((d) => (
                <li key={d.id} className="k-fact">
                  <div className="k-row">
                    <button
                      type="button"
                      className="k-chevron"
                      aria-expanded={openFact === d.id}
                      aria-label={openFact === d.id ? "Fold" : "Unfold"}
                      onClick={() => onToggle(d.id)}
                    >
                      {openFact === d.id ? "▾" : "▸"}
                    </button>
                    {out ? end(d.object_id, d.object) : end(d.subject_id, d.subject)}
                    <span className="type-label k-muted tabular" title="Premises">
                      {d.premises.length}
                    </span>
                  </div>
                  {openFact === d.id && (
                    <ProofSteps
                      load={() =>
                        graphApi
                          .derivedProof(d.id)
                          .then((r) => r.proof?.steps ?? null)
                          .catch((e) => (logFailure("graph-proof", e), null))
                      }
                      fallback={
                        d.premises.length === 0 ? (
                          <p className="type-label k-muted">No proof kept.</p>
                        ) : (
                          <ul>
                            {d.premises.map((p) => (
                              <li key={p} className="type-label">
                                fact {p}
                              </li>
                            ))}
                          </ul>
                        )
                      }
                    />
                  )}
                </li>
              ))}
            </ul>
          </section>
        );
      })}
      {blocked.length > 0 && (
        <section className="k-group">
          <h3 className="type-label k-group__head">
            Did not land <span className="k-muted tabular">{blocked.length}</span>
          </h3>
          <p className="type-label k-muted">An assertion stood in the way.</p>
          <ul className="k-list">
            {blocked.map((b) => {
              const out = b.subject_id === entityId;
              return (
                <li key={b.violation_id} className="k-fact">
                  <div className="k-row">
                    <button
                      type="button"
                      className="k-chevron"
                      aria-expanded={openFact === b.violation_id}
                      aria-label={openFact === b.violation_id ? "Fold" : "Unfold"}
                      onClick={() => onToggle(b.violation_id)}
                    >
                      {openFact === b.violation_id ? "▾" : "▸"}
                    </button>
                    <span>{out ? "→" : "←"}</span> {b.predicate}{" "}
                    {out ? end(b.object_id, b.object) : end(b.subject_id, b.subject)}
                    <span className="type-label k-muted">{ruleName(b.rule)}</span>
                  </div>
                  <p className="type-label">blocked by: {b.against_text}</p>
                  <a
                    className="type-label"
                    href={knowledgeLink("review", { queue: "violations", item: b.violation_id })}
                  >
                    Review →
                  </a>
                  {openFact === b.violation_id && (
                    <ProofSteps
                      load={() =>
                        graphApi
                          .blockedProof(b.violation_id)
                          .then((r) => r.steps)
                          .catch((e) => (logFailure("graph-blocked-proof", e), null))
                      }
                      fallback={<p className="type-label k-muted">No proof kept.</p>}
                    />
                  )}
                </li>
              );
            })}
          </ul>
        </section>
      )}
    </div>
  );
}
