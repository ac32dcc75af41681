// The review inbox's rail: the queues with how many wait in each, then the histories.
import type { ReviewCounts } from "../../api/commands";
import { QUEUES, type QueueId } from "../../lib/knowledge";

function RailRow({
  label,
  count,
  current,
  onClick,
}: {
  label: string;
  count: number | null;
  current: boolean;
  onClick: () => void;
}) {
  return (
    <button type="button" className="k-rail-nav__row" aria-current={current ? "true" : undefined} onClick={onClick}>
      <span>{label}</span>
      {count !== null && <span className={`tabular${count === 0 ? " k-muted" : ""}`}>{count}</span>}
    </button>
  );
}

type Props = {
  counts: ReviewCounts;
  // How many decisions the history holds, once it has been read.
  decisions: number | null;
  queue: QueueId;
  countOf: (q: QueueId) => number;
  choose: (q: QueueId) => void;
};

export function ReviewRail({ counts, decisions, queue, countOf, choose }: Props) {
  return (
    <nav className="k-rail-nav" aria-label="Review queues">
      <h3 className="type-label k-muted">Queue</h3>
      {QUEUES.slice(0, 7).map((r) => (
        <RailRow
          key={r.id}
          label={r.rail}
          count={countOf(r.id)}
          current={queue === r.id}
          onClick={() => choose(r.id)}
        />
      ))}
      <h3 className="type-label k-muted">History</h3>
      <RailRow
        label="Decisions"
        count={decisions}
        current={queue === "decisions"}
        onClick={() => choose("decisions")}
      />
      <RailRow label="Merges" count={counts.merges} current={queue === "merges"} onClick={() => choose("merges")} />
    </nav>
  );
}
