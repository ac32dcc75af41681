// One dictation read whole: the text the row cuts to a line, with where it went and when.
import { useEffect, useRef } from "react";
import type { HistoryEntry } from "../../api/commands";
import { Button, Modal } from "../../components/ui";
import { rowDate } from "./texts";

export function DictationDetail({
  entry,
  now,
  copied,
  onCopy,
  onDelete,
  onClose,
}: {
  entry: HistoryEntry;
  now: Date;
  copied: boolean;
  onCopy: () => void;
  onDelete: () => void;
  onClose: () => void;
}) {
  const date = rowDate(entry.created_at, now);
  // The dialog opens with the focus on Close (not on its first button, Delete); the dialog's own
  // effect, which shows it, has run by the time this one does.
  const close = useRef<HTMLButtonElement>(null);
  useEffect(() => close.current?.focus(), []);
  return (
    <Modal
      open
      size="medium"
      title="Dictation"
      onClose={onClose}
      footer={
        <>
          <Button variant="ghost" onClick={onDelete}>
            Delete
          </Button>
          <Button onClick={onCopy}>{copied ? "Copied" : "Copy"}</Button>
          <Button ref={close} variant="primary" onClick={onClose}>
            Close
          </Button>
        </>
      }
    >
      <p className="dictation__meta type-body">
        {entry.target_app ?? "Unknown app"} · <time>{date.full}</time>
      </p>
      <p className="dictation__full selectable type-body">{entry.text}</p>
    </Modal>
  );
}
