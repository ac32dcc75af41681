// What every onboarding step is built of: its heading and lede over its cards, and a download's
// progress bar.
import type { ReactNode } from "react";
import { formatBytesBinary } from "../../lib/format";

export function Progress({ received, total }: { received: number; total: number }) {
  return (
    <div className="onboarding__progress">
      <div
        role="progressbar"
        aria-label="Download progress"
        aria-valuemin={0}
        aria-valuemax={1}
        aria-valuenow={total > 0 ? received / total : 0}
        className="dictation__bar"
      >
        <span style={{ width: `${total > 0 ? Math.min(100, (received / total) * 100) : 0}%` }} />
      </div>
      <span className="type-micro tabular">
        {formatBytesBinary(received)} of {formatBytesBinary(total)}
      </span>
    </div>
  );
}

export function Step({ heading, lede, children }: { heading: string; lede: ReactNode; children?: ReactNode }) {
  return (
    <div className="onboarding__panel">
      <h1 className="type-heading">{heading}</h1>
      <p className="type-body onboarding__lede">{lede}</p>
      {children}
    </div>
  );
}
