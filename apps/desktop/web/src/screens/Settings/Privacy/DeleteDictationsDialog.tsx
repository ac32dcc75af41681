// The question before every dictation is deleted.
import type { HistoryStats } from "../../../api/commands";
import { Modal } from "../../../components/ui";
import { plural } from "./texts";

export function DeleteDictationsDialog({
  open,
  busy,
  totals,
  onClose,
  onConfirm,
}: {
  open: boolean;
  busy: boolean;
  totals: HistoryStats | null;
  onClose: () => void;
  onConfirm: () => void;
}) {
  return (
    <Modal
      open={open}
      title="Delete every dictation?"
      onClose={onClose}
      onConfirm={onConfirm}
      confirmLabel={busy ? "Deleting…" : "Delete everything"}
      confirmDisabled={busy}
    >
      <p className="type-body">
        {totals
          ? `Deletes all ${plural(totals.dictations, "dictation", "dictations")} and compacts the file, so the text leaves the disk.`
          : "Deletes every dictation."}
      </p>
      <p className="type-body">This cannot be undone. Your dictionary, snippets and settings are untouched.</p>
    </Modal>
  );
}
