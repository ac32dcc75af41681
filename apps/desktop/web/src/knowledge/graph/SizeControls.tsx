// How many entities are drawn, the counter of what is on screen, and the layout's settling.
import { BUDGETS, counterText } from "../../lib/knowledge";

type Props = {
  budget: number;
  onBudget: (n: number) => void;
  counts: {
    nodeCount: number;
    totalNodes: number;
    edgeCount: number;
    totalEdges: number;
    activeCount: number | null;
  } | null;
  stabilizing: boolean;
};

export function SizeControls({ budget, onBudget, counts, stabilizing }: Props) {
  const step = (by: number) =>
    BUDGETS[Math.min(BUDGETS.length - 1, Math.max(0, BUDGETS.indexOf(budget as never) + by))];
  return (
    <div className="graph-explorer__size">
      <div className="k-stepper" role="group" aria-label="Entities drawn">
        <button
          type="button"
          title="Draw fewer entities"
          aria-label="Draw fewer entities"
          disabled={budget <= BUDGETS[0]}
          onClick={() => onBudget(step(-1))}
        >
          −
        </button>
        <span className="tabular">{budget}</span>
        <button
          type="button"
          title="Draw more entities"
          aria-label="Draw more entities"
          disabled={!counts || counts.totalNodes <= counts.nodeCount || budget >= 1000}
          onClick={() => onBudget(step(1))}
        >
          +
        </button>
      </div>
      {counts && (
        <span
          className="k-counter type-label tabular"
          data-testid="graph-counter"
          title={
            counts.totalNodes > counts.nodeCount
              ? `The ${counts.nodeCount} best-connected of ${counts.totalNodes} entities.`
              : undefined
          }
        >
          {counterText(counts)}
        </span>
      )}
      {stabilizing && (
        <span className="k-stabilizing type-label" role="status">
          <span className="k-spinner" aria-hidden="true" />
          Stabilizing…
        </span>
      )}
    </div>
  );
}
