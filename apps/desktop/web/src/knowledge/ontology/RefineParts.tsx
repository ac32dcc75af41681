// The refine-types card's two answers: the preview of what a run would consider, and a run's result
// with its undo, the pairs waiting for a decision and the entities left alone.
import { graphApi, type GraphIds } from "../../api/client";
import type { RefinementCandidate, RefinementRun } from "../../api/commands";
import { Button } from "../../components/ui";
import type { KnowledgeNotice } from "../NoticeLine";
import type { RunAction } from "./useToolActions";

export function RefinePreview({ preview }: { preview: GraphIds<RefinementCandidate>[] }) {
  return (
    <div className="k-refine">
      <p className="type-body">
        {preview.length === 0 ? "Nothing to refine." : `${preview.length} entities would be considered`}
      </p>
      {preview.map((it) => (
        <div key={it.entity_id} className="k-refine__item">
          <p className="type-body">
            <strong>{it.name}</strong> <span className="k-muted">{it.coarse || "Untyped"}</span>
            {it.specific_type && <span className="k-warn"> the model called it “{it.specific_type}”</span>}{" "}
            <span className="type-label k-muted">{it.fact_count} facts</span>
          </p>
          {it.profile && <p className="type-label k-muted k-clamp">{it.profile}</p>}
          {it.candidates.length === 0 ? (
            <p className="type-label k-muted">Retrieval found no class for this one.</p>
          ) : (
            <div className="k-row">
              {it.candidates.slice(0, 6).map((c) => (
                <span key={c.id} className="k-badge" title={c.description}>
                  {c.label} {(c.distance ?? 0).toFixed(2)}
                </span>
              ))}
            </div>
          )}
        </div>
      ))}
    </div>
  );
}

type ResultProps = {
  result: GraphIds<RefinementRun>;
  busy: string | null;
  run: RunAction;
  setNotice: (n: KnowledgeNotice) => void;
  onChanged: () => void;
  // The batch was taken back: the result no longer stands.
  onUndone: () => void;
};

export function RefineResult({ result, busy, run, setNotice, onChanged, onUndone }: ResultProps) {
  const undoBatch = result.batch ?? null;
  return (
    <div className="k-refine">
      <div className="k-row">
        <p className="type-body">{result.retyped} retyped automatically</p>
        {undoBatch !== null && result.retyped > 0 && (
          <Button
            size="small"
            disabled={busy !== null}
            onClick={() =>
              run(
                "refine-undo",
                "The batch could not be undone.",
                () => graphApi.typeResolutionUndo(undoBatch),
                (r) => {
                  setNotice({ tone: "info", text: `${r.reverted} put back` });
                  onUndone();
                },
              )
            }
          >
            Undo this batch
          </Button>
        )}
      </div>
      {result.for_review.length > 0 && (
        <>
          <p className="type-label">{result.for_review.length} need your call</p>
          {result.for_review.map(({ from_type_id: from, ...it }) => (
            <div key={it.entity_id} className="k-row k-refine__item">
              <span className="type-body">
                <strong>{it.name}</strong> {it.coarse || "Untyped"} → {it.choice}
              </span>
              {it.crosses_axis && <span className="k-badge k-badge--danger">different axis</span>}
              <span className="type-label tabular">{Math.round((it.confidence ?? 0) * 100)}%</span>
              <span className="type-label k-muted">{it.reason}</span>
              {from !== null && (
                <Button
                  size="small"
                  variant="primary"
                  disabled={busy !== null}
                  onClick={() =>
                    run(
                      `approve:${it.entity_id}`,
                      "The pair could not be approved.",
                      () => graphApi.approveRefinement(from, it.to_type_id, [it.entity_id]),
                      (r) => {
                        setNotice({ tone: "info", text: `${r.retyped} retyped` });
                        onChanged();
                      },
                    )
                  }
                >
                  Approve this class pair
                </Button>
              )}
            </div>
          ))}
        </>
      )}
      {result.left_alone.length > 0 && (
        <>
          <p className="type-label">{result.left_alone.length} left alone</p>
          {result.left_alone.map((it, i) => (
            <p key={i} className="type-label">
              <strong>{it.name}</strong> {it.coarse || "Untyped"} <span className="k-muted">{it.reason}</span>
              {it.top_candidate && <span className="k-muted"> closest class was {it.top_candidate}</span>}
            </p>
          ))}
        </>
      )}
    </div>
  );
}
