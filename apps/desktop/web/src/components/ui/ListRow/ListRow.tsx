// One row of a list: a leading mark, its text and trailing actions.
import { type HTMLAttributes, type MouseEvent, type ReactNode } from "react";
import { joinClasses } from "../../../lib/format";
import { Icon, type IconName } from "../../Icon";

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
          {onOpen && <Action name="Open" icon="chevron-right" label={label} disabled={disabled} onClick={onOpen} />}
          {onPlay && (
            <Action
              name={playing ? "Pause" : "Play"}
              icon={playing ? "pause" : "play"}
              label={label}
              disabled={disabled}
              onClick={onPlay}
            />
          )}
          {onCopy && (
            <Action
              name="Copy"
              tip={copied ? "Copied" : "Copy"}
              icon={copied ? "check" : "copy"}
              label={label}
              disabled={disabled}
              onClick={onCopy}
            />
          )}
          {onEdit && <Action name="Edit" icon="pencil" label={label} disabled={disabled} onClick={onEdit} />}
          {onDelete && (
            <Action
              name="Delete"
              icon="trash"
              label={label}
              disabled={disabled}
              onClick={onDelete}
              className="list-row__action--delete"
            />
          )}
        </div>
      )}
    </li>
  );
}

// One of a row's action buttons: named by what it does and the row's label, its tooltip the word.
function Action({
  name,
  tip = name,
  icon,
  label,
  disabled,
  onClick,
  className,
}: {
  name: string;
  tip?: string;
  icon: IconName;
  label: string;
  disabled?: boolean;
  onClick: () => void;
  className?: string;
}) {
  return (
    <button
      type="button"
      className={joinClasses("list-row__action", className)}
      disabled={disabled}
      aria-label={`${name} ${label}`}
      title={tip}
      onClick={onClick}
    >
      <Icon name={icon} size={16} />
    </button>
  );
}
