// One row of a list: a leading mark, its text and trailing actions.
import { type HTMLAttributes, type MouseEvent, type ReactNode } from "react";
import { joinClasses } from "../../../lib/format";
import { Icon } from "../../Icon";

export function ListRow({
  label,
  text,
  muted,
  children,
  onPlay,
  playing,
  onCopy,
  copied,
  onEdit,
  onDelete,
  onOpen,
  disabled,
  className,
  ...rest
}: {
  label: string;
  text?: string;
  muted?: boolean;
  children?: ReactNode;
  onPlay?: () => void;
  playing?: boolean;
  onCopy?: () => void;
  copied?: boolean;
  onEdit?: () => void;
  onDelete?: () => void;
  // The row stands for something that opens: its text and an Open button open it.
  onOpen?: () => void;
  disabled?: boolean;
  className?: string;
} & Omit<HTMLAttributes<HTMLLIElement>, "children">) {
  const hasActions = onPlay || onCopy || onEdit || onDelete || onOpen;
  // A click on the text opens the row unless it ended a selection of that text.
  const openFromText = onOpen
    ? (e: MouseEvent<HTMLDivElement>) => {
        const picked = window.getSelection();
        if (picked && !picked.isCollapsed && e.currentTarget.contains(picked.anchorNode)) return;
        onOpen();
      }
    : undefined;
  return (
    <li
      className={joinClasses("list-row", hasActions && "list-row--actions", muted && "list-row--muted", className)}
      {...rest}
    >
      <div className={joinClasses("list-row__main", onOpen && "list-row__main--opens")} onClick={openFromText}>
        <span className="list-row__label selectable type-body" title={text ?? label}>
          {text ?? label}
        </span>
        {children}
      </div>
      {hasActions && (
        <div className="list-row__actions">
          {onOpen && (
            <button
              type="button"
              className="list-row__action"
              disabled={disabled}
              aria-label={`Open ${label}`}
              title="Open"
              onClick={onOpen}
            >
              <Icon name="chevron-right" size={16} />
            </button>
          )}
          {onPlay && (
            <button
              type="button"
              className="list-row__action"
              disabled={disabled}
              aria-label={`${playing ? "Pause" : "Play"} ${label}`}
              title={playing ? "Pause" : "Play"}
              onClick={onPlay}
            >
              <Icon name={playing ? "pause" : "play"} size={16} />
            </button>
          )}
          {onCopy && (
            <button
              type="button"
              className="list-row__action"
              disabled={disabled}
              aria-label={`Copy ${label}`}
              title={copied ? "Copied" : "Copy"}
              onClick={onCopy}
            >
              <Icon name={copied ? "check" : "copy"} size={16} />
            </button>
          )}
          {onEdit && (
            <button
              type="button"
              className="list-row__action"
              disabled={disabled}
              aria-label={`Edit ${label}`}
              title="Edit"
              onClick={onEdit}
            >
              <Icon name="pencil" size={16} />
            </button>
          )}
          {onDelete && (
            <button
              type="button"
              className="list-row__action list-row__action--delete"
              disabled={disabled}
              aria-label={`Delete ${label}`}
              title="Delete"
              onClick={onDelete}
            >
              <Icon name="trash" size={16} />
            </button>
          )}
        </div>
      )}
    </li>
  );
}
