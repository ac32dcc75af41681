// A modal dialog over the page: title, body, Cancel and a confirming action.
import { useEffect, useId, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { joinClasses } from "../../../lib/format";
import { Button } from "../Button/Button";

export function Modal({
  open,
  title,
  size = "default",
  titleHidden,
  onClose,
  onConfirm,
  confirmLabel = "Confirm",
  cancelLabel = "Cancel",
  confirmDisabled,
  footer,
  children,
  className,
}: {
  open: boolean;
  title: ReactNode;
  size?: "default" | "medium" | "wide";
  titleHidden?: boolean;
  onClose: () => void;
  onConfirm?: () => void;
  confirmLabel?: string;
  cancelLabel?: string;
  confirmDisabled?: boolean;
  footer?: ReactNode | null;
  children?: ReactNode;
  className?: string;
}) {
  const ref = useRef<HTMLDialogElement>(null);
  const titleId = useId();
  const pressedOnBackdrop = useRef(false);
  useEffect(() => {
    const d = ref.current;
    if (!d) return;
    if (open && !d.open) d.showModal();
    if (!open && d.open) d.close();
  }, [open]);
  useEffect(() => {
    const d = ref.current;
    return () => {
      if (d?.open) d.close();
    };
  }, []);
  // Rendered into the document's body, so a dialog opened from inside another (a notice from a
  // Settings pane) takes no style meant for the one it was opened from.
  return createPortal(
    <dialog
      ref={ref}
      className={joinClasses("modal", `modal--${size}`, className)}
      aria-labelledby={titleId}
      // React passes a dialog's events on to the dialogs it was opened from (through the portal):
      // Escape in a question asked from Settings closes that question alone.
      onCancel={(e) => {
        e.preventDefault();
        if (e.target === e.currentTarget) onClose();
      }}
      onMouseDown={(e) => {
        pressedOnBackdrop.current = e.target === ref.current;
      }}
      onMouseUp={(e) => {
        if (pressedOnBackdrop.current && e.target === ref.current) onClose();
        pressedOnBackdrop.current = false;
      }}
    >
      {open && (
        <div className="modal__card">
          <h2 id={titleId} className={joinClasses("modal__title type-subhead", titleHidden && "sr-only")}>
            {title}
          </h2>
          <div className="modal__body">{children}</div>
          {footer !== null && (
            <div className="modal__footer">
              {footer !== undefined ? (
                footer
              ) : (
                <>
                  <Button onClick={onClose}>{cancelLabel}</Button>
                  {onConfirm && (
                    <Button variant="primary" onClick={onConfirm} disabled={confirmDisabled}>
                      {confirmLabel}
                    </Button>
                  )}
                </>
              )}
            </div>
          )}
        </div>
      )}
    </dialog>,
    document.body,
  );
}
