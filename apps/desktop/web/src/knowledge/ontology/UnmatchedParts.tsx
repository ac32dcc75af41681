// Pieces of the unmatched card: a line of unmatched wording with its dismiss or restore button, the
// folded list of dismissed wording, what the last extension added and the dialog that takes it back.
import { useState } from "react";
import { graphApi, type GraphIds } from "../../api/client";
import type { AutoExtensionRun } from "../../api/commands";
import { Banner, Button, Modal } from "../../components/ui";
import { Icon } from "../../components/Icon";
import { counted } from "../../lib/format";
import type { Miss } from "./types";
import type { Adoption, Undoing } from "./useUnmatched";
import type { RunAction } from "./useToolActions";

type LineProps = { miss: Miss; restore: boolean; busy: string | null; run: RunAction; onChanged: () => void };

export function MissLine({ miss: m, restore, busy, run, onChanged }: LineProps) {
  return (
    <div className={`k-row k-miss${restore ? " k-miss--dismissed" : ""}`} title={m.example ?? undefined}>
      {m.kind === "entity_type" ? (
        <span className="k-badge k-badge--accent" aria-label="class">
          C
        </span>
      ) : (
        <span className="k-badge" aria-label="property">
          P
        </span>
      )}
      <span className="type-body">{m.key}</span>
      <span className="type-label k-muted tabular">×{m.count}</span>
      {restore ? (
        <button
          type="button"
          className="k-icon-button"
          aria-label={`Restore ${m.key}`}
          title="Restore"
          disabled={busy !== null}
          onClick={() =>
            run(`restore:${m.key}`, "Could not restore.", () => graphApi.restoreMiss(m.kind, m.key), onChanged)
          }
        >
          ↺
        </button>
      ) : (
        <button
          type="button"
          className="k-icon-button"
          aria-label={`Dismiss ${m.key}`}
          title="Dismiss"
          disabled={busy !== null}
          onClick={() =>
            run(`dismiss:${m.key}`, "Could not dismiss.", () => graphApi.dismissMiss(m.kind, m.key), onChanged)
          }
        >
          <Icon name="close" size={14} />
        </button>
      )}
    </div>
  );
}

export const missKey = (m: Miss) => `${m.kind}:${m.key}`;

// Folded until asked; stays open or folded while the card lives, even when the list runs empty.
export function DismissedMisses({ dismissed, ...line }: { dismissed: Miss[] } & Omit<LineProps, "miss" | "restore">) {
  const [showDismissed, setShowDismissed] = useState(false);
  if (dismissed.length === 0) return null;
  return (
    <>
      <button
        type="button"
        className="k-link"
        aria-expanded={showDismissed}
        onClick={() => setShowDismissed((s) => !s)}
      >
        {showDismissed ? "▾" : "▸"} Dismissed ({dismissed.length})
      </button>
      {showDismissed && (
        <>
          <p className="type-label k-muted">Still counted, kept out of suggestions.</p>
          {dismissed.map((m) => (
            <MissLine key={missKey(m)} miss={m} restore {...line} />
          ))}
        </>
      )}
    </>
  );
}

type ExtensionProps = {
  autoRun: GraphIds<AutoExtensionRun> | null;
  adoption: Adoption | null;
  onUndo: (u: Undoing) => void;
};

// The last automatic extension, or the adoption just made, each with its undo.
export function ExtensionNotice({ autoRun, adoption, onUndo }: ExtensionProps) {
  return (
    <>
      {autoRun && !adoption && (
        <Banner
          tone="info"
          title="Kivo extended the ontology from your recordings."
          actions={
            <Button
              size="small"
              onClick={() => onUndo({ batches: autoRun.batches, moved: autoRun.facts_remapped ?? 0 })}
            >
              Undo
            </Button>
          }
        >
          Added {(autoRun.relations ?? []).join(", ")} · {counted(autoRun.facts_remapped ?? 0, "fact", "facts")}{" "}
          reclassified
        </Banner>
      )}
      {adoption && (
        <div className="k-row">
          <p className="type-body">
            {adoption.key} added, {adoption.moved} {adoption.moved === 1 ? "fact" : "facts"} reclassified
          </p>
          <p className="type-label k-muted">The relation stays; only the facts move back.</p>
          <Button
            size="small"
            variant="ghost"
            onClick={() => onUndo({ batches: adoption.batches, moved: adoption.moved })}
          >
            Undo
          </Button>
        </div>
      )}
    </>
  );
}

const undoCount = (n: number) => `${n} ${n === 1 ? "fact goes" : "facts go"} back to “related to”. The relation stays.`;

type UndoProps = { undoing: Undoing | null; busy: string | null; onClose: () => void; onUndo: (u: Undoing) => void };

export function UndoAdoptionDialog({ undoing, busy, onClose, onUndo }: UndoProps) {
  return (
    <Modal
      open={undoing !== null}
      title="Undo this ontology change?"
      confirmLabel="Undo"
      cancelLabel="Keep"
      confirmDisabled={busy !== null}
      onClose={onClose}
      onConfirm={() => undoing && onUndo(undoing)}
    >
      {undoing && <p className="type-body">{undoCount(undoing.moved)}</p>}
    </Modal>
  );
}
