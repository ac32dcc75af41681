// The question every screen asks before it deletes something of the person's: its title names what
// goes, its text says what that means; nothing is deleted until its Delete is pressed.
import { type ReactNode } from "react";
import { Modal } from "./ui";

export function DeleteQuestion({
  open,
  title,
  onCancel,
  onDelete,
  children,
}: {
  open: boolean;
  title: string;
  onCancel: () => void;
  onDelete: () => void;
  children?: ReactNode;
}) {
  return (
    <Modal open={open} title={title} onClose={onCancel} onConfirm={onDelete} confirmLabel="Delete">
      {children && <p className="type-body">{children}</p>}
    </Modal>
  );
}
