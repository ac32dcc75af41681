// How the Model pane writes a language code, a path or a checksum, and a download under way.
import { formatBytesBinary } from "../../../lib/format";

export function languageName(code: string): string {
  if (code === "auto") return "Detect automatically";
  try {
    return new Intl.DisplayNames(["en"], { type: "language" }).of(code) ?? code;
  } catch {
    return code;
  }
}

// A path or a checksum in the fixed-width face, or a dash while there is none.
export const mono = (t: string | null | undefined) => (t ? <span className="mono">{t}</span> : "—");

export function Progress({ received, total }: { received: number; total: number }) {
  return (
    <div
      role="meter"
      aria-label="Download"
      aria-valuemin={0}
      aria-valuemax={1}
      aria-valuenow={total > 0 ? received / total : 0}
      className="onboarding__progress"
    >
      <div className="dictation__bar">
        <span style={{ width: `${total > 0 ? Math.min(100, (received / total) * 100) : 0}%` }} />
      </div>
      <span className="type-micro tabular">
        {formatBytesBinary(received)} of {formatBytesBinary(total)}
      </span>
    </div>
  );
}
