// The shared component set of the main window. Each takes its look from the tokens and type roles,
// passes unknown properties to its root element and accepts an extra class name.
import {
  createContext,
  useContext,
  useEffect,
  useId,
  useRef,
  type ButtonHTMLAttributes,
  type HTMLAttributes,
  type InputHTMLAttributes,
  type KeyboardEvent,
  type ReactNode,
  type SelectHTMLAttributes,
  type TextareaHTMLAttributes,
} from "react";
import { createPortal } from "react-dom";
import { joinClasses } from "../lib/format";
import { Icon, type IconName } from "./Icon";

export { BarRow, Columns, StreakHeatmap, type Column } from "./readouts";
export { Popover, usePopover, type PopoverHandle, type PopoverOrigin } from "./Popover";

// ---- layout

export function ContentPanel({ className, children, ...rest }: HTMLAttributes<HTMLElement>) {
  return (
    <main className={joinClasses("content-panel", className)} {...rest}>
      {children}
    </main>
  );
}

export function PageHeader({ title, action, className }: { title: ReactNode; action?: ReactNode; className?: string }) {
  return (
    <header className={joinClasses("page-header", className)}>
      <h1 className="type-title">{title}</h1>
      {action && <div className="page-header__action">{action}</div>}
    </header>
  );
}

export function EmptyState({
  headline,
  description,
  icon,
  children,
  className,
}: {
  headline: ReactNode;
  description?: ReactNode;
  icon?: IconName;
  children?: ReactNode;
  className?: string;
}) {
  return (
    <div className={joinClasses("empty-state", className)}>
      {icon && (
        <div className="empty-state__icon" aria-hidden="true">
          <Icon name={icon} />
        </div>
      )}
      <p className="empty-state__headline type-subhead">{headline}</p>
      {description && <p className="empty-state__description type-body">{description}</p>}
      {children && <div className="empty-state__children">{children}</div>}
    </div>
  );
}

// ---- controls

type ButtonProps = ButtonHTMLAttributes<HTMLButtonElement> & {
  variant?: "primary" | "secondary" | "ghost";
  size?: "default" | "small";
};
export function Button({ variant = "secondary", size = "default", type = "button", className, ...rest }: ButtonProps) {
  return (
    <button
      type={type}
      className={joinClasses(
        "button",
        `button--${variant}`,
        size === "small" && "button--small",
        "type-label",
        className,
      )}
      {...rest}
    />
  );
}

export function IconButton({
  icon,
  label,
  className,
  ...rest
}: ButtonHTMLAttributes<HTMLButtonElement> & { icon: IconName; label: string }) {
  return (
    <button type="button" className={joinClasses("icon-button", className)} aria-label={label} title={label} {...rest}>
      <Icon name={icon} />
    </button>
  );
}

export function Badge({
  tone = "solid",
  shape = "pill",
  label,
  className,
  children,
  ...rest
}: HTMLAttributes<HTMLSpanElement> & {
  tone?: "solid" | "accent" | "danger";
  shape?: "pill" | "count";
  label?: string;
}) {
  return (
    <span
      className={joinClasses(
        "badge-ui",
        `badge-ui--${tone}`,
        `badge-ui--${shape}`,
        shape === "count" && "tabular",
        className,
      )}
      {...rest}
    >
      {label ? (
        <>
          <span aria-hidden="true">{children}</span>
          <span className="sr-only">{label}</span>
        </>
      ) : (
        children
      )}
    </span>
  );
}

export function Chip({
  kind = "neutral",
  size = "default",
  className,
  children,
  ...rest
}: HTMLAttributes<HTMLElement> & { kind?: "key" | "neutral"; size?: "default" | "compact" }) {
  const cls = joinClasses("chip", `chip--${kind}`, size === "compact" && "chip--compact", className);
  return kind === "key" ? (
    <kbd className={cls} {...rest}>
      {children}
    </kbd>
  ) : (
    <span className={cls} {...rest}>
      {children}
    </span>
  );
}

export function Toggle({
  checked,
  onCheckedChange,
  tone = "neutral",
  onClick,
  className,
  ...rest
}: Omit<ButtonHTMLAttributes<HTMLButtonElement>, "onChange"> & {
  checked: boolean;
  onCheckedChange?: (v: boolean) => void;
  tone?: "neutral" | "accent";
}) {
  // Inside a Field the switch is named by the field's label.
  const f = useField();
  const named = rest["aria-label"] !== undefined || rest["aria-labelledby"] !== undefined;
  return (
    <button
      type="button"
      role="switch"
      id={f && !named ? f.id : undefined}
      aria-labelledby={f && !named ? f["aria-labelledby"] : undefined}
      aria-describedby={f && !named ? f["aria-describedby"] : undefined}
      aria-checked={checked}
      className={joinClasses("toggle", tone === "accent" && "toggle--accent", className)}
      onClick={(e) => {
        onClick?.(e);
        if (!e.defaultPrevented) onCheckedChange?.(!checked);
      }}
      {...rest}
    >
      <span className="toggle__knob" />
    </button>
  );
}

export function Checkbox({ children, className, ...rest }: InputHTMLAttributes<HTMLInputElement>) {
  return (
    <label className={joinClasses("checkbox", className)}>
      <input type="checkbox" className="checkbox__input" {...rest} />
      <span className="checkbox__box" aria-hidden="true">
        <Icon name="check" size={14} />
      </span>
      <span className="checkbox__text type-body">{children}</span>
    </label>
  );
}

type FieldContextValue = {
  id: string;
  "aria-labelledby": string;
  "aria-describedby"?: string;
  "aria-invalid"?: boolean;
  disabled?: boolean;
};
const FieldContext = createContext<FieldContextValue | null>(null);
export const useField = () => useContext(FieldContext);

export function Field({
  label,
  hint,
  error,
  layout = "row",
  disabled,
  children,
  className,
}: {
  label: ReactNode;
  hint?: ReactNode;
  error?: ReactNode;
  layout?: "row" | "stacked";
  disabled?: boolean;
  children: ReactNode | ((control: FieldContextValue) => ReactNode);
  className?: string;
}) {
  const base = useId();
  const ids = { label: `${base}-label`, hint: `${base}-hint`, error: `${base}-error`, control: `${base}-control` };
  const described = [hint ? ids.hint : null, error ? ids.error : null].filter(Boolean).join(" ");
  const control: FieldContextValue = {
    id: ids.control,
    "aria-labelledby": ids.label,
    "aria-describedby": described || undefined,
    "aria-invalid": error ? true : undefined,
    disabled,
  };
  return (
    <div className={joinClasses("field", `field--${layout}`, className)}>
      <div className="field__text">
        <label className="field__label type-label" id={ids.label} htmlFor={ids.control}>
          {label}
        </label>
        {hint && (
          <p className="field__hint type-body" id={ids.hint}>
            {hint}
          </p>
        )}
        {error && (
          <p className="field__error type-body" id={ids.error}>
            {error}
          </p>
        )}
      </div>
      <div className="field__control">
        <FieldContext.Provider value={control}>
          {typeof children === "function" ? children(control) : children}
        </FieldContext.Provider>
      </div>
    </div>
  );
}

export function TextInput({ className, ...rest }: InputHTMLAttributes<HTMLInputElement>) {
  const f = useField();
  return <input type="text" className={joinClasses("text-input", className)} {...(f ?? {})} {...rest} />;
}

export function Select({ className, children, ...rest }: SelectHTMLAttributes<HTMLSelectElement>) {
  const f = useField();
  return (
    <span className={joinClasses("select", className)}>
      <select className="select__control" {...(f ?? {})} {...rest}>
        {children}
      </select>
      <Icon name="chevron-down" size={16} className="select__chevron" />
    </span>
  );
}

export function TextArea({ className, rows = 4, ...rest }: TextareaHTMLAttributes<HTMLTextAreaElement>) {
  const f = useField();
  return (
    <textarea rows={rows} className={joinClasses("text-area", "selectable", className)} {...(f ?? {})} {...rest} />
  );
}

type TabItem = {
  value: string;
  label: ReactNode;
  id?: string;
  controls?: string;
  badge?: ReactNode;
  disabled?: boolean;
};
export function Tabs({
  items,
  value,
  onValueChange,
  className,
  ...rest
}: { items: TabItem[]; value: string; onValueChange: (v: string) => void; className?: string } & Omit<
  HTMLAttributes<HTMLDivElement>,
  "onChange"
>) {
  const refs = useRef<Array<HTMLButtonElement | null>>([]);
  const enabled = items.map((t, i) => (t.disabled ? -1 : i)).filter((i) => i >= 0);
  const selectedIndex = items.findIndex((t) => t.value === value && !t.disabled);
  const focusIndex = selectedIndex >= 0 ? selectedIndex : enabled[0];
  const move = (to: number) => {
    refs.current[to]?.focus();
    onValueChange(items[to].value);
  };
  const onKey = (e: KeyboardEvent, i: number) => {
    const at = enabled.indexOf(i);
    let to: number | undefined;
    if (e.key === "ArrowRight") to = enabled[(at + 1) % enabled.length];
    else if (e.key === "ArrowLeft") to = enabled[(at - 1 + enabled.length) % enabled.length];
    else if (e.key === "Home") to = enabled[0];
    else if (e.key === "End") to = enabled[enabled.length - 1];
    if (to === undefined) return;
    e.preventDefault();
    move(to);
  };
  return (
    <div role="tablist" className={joinClasses("tabs", className)} {...rest}>
      {items.map((t, i) => (
        <button
          key={t.value}
          ref={(el) => {
            refs.current[i] = el;
          }}
          type="button"
          role="tab"
          id={t.id}
          aria-controls={t.controls}
          aria-selected={t.value === value}
          disabled={t.disabled}
          tabIndex={i === focusIndex ? 0 : -1}
          className="tabs__tab type-label"
          onClick={() => onValueChange(t.value)}
          onKeyDown={(e) => onKey(e, i)}
        >
          {t.label}
          {t.badge}
        </button>
      ))}
    </div>
  );
}

type SegmentItem = { value: string; label?: ReactNode; icon?: IconName; title?: string; disabled?: boolean };
export function SegmentedControl({
  items,
  value,
  onValueChange,
  size = "default",
  disabled,
  className,
  ...rest
}: {
  items: SegmentItem[];
  value: string;
  onValueChange: (v: string) => void;
  size?: "default" | "compact";
  disabled?: boolean;
  className?: string;
} & Omit<HTMLAttributes<HTMLDivElement>, "onChange">) {
  return (
    <div
      role="group"
      className={joinClasses("segmented", size === "compact" && "segmented--compact", className)}
      {...rest}
    >
      {items.map((it) => (
        <button
          key={it.value}
          type="button"
          className="segmented__item type-label"
          aria-pressed={it.value === value}
          aria-label={it.label ? undefined : it.title}
          title={it.title}
          disabled={disabled || it.disabled}
          onClick={() => {
            if (it.value !== value) onValueChange(it.value);
          }}
        >
          {it.icon && <Icon name={it.icon} size={16} />}
          {it.label}
        </button>
      ))}
    </div>
  );
}

// The same well of buttons with a set of values: each press toggles its own value.
export function MultiSegmentedControl({
  items,
  values,
  onValuesChange,
  size = "default",
  disabled,
  className,
  ...rest
}: {
  items: SegmentItem[];
  values: string[];
  onValuesChange: (v: string[]) => void;
  size?: "default" | "compact";
  disabled?: boolean;
  className?: string;
} & Omit<HTMLAttributes<HTMLDivElement>, "onChange">) {
  return (
    <div
      role="group"
      className={joinClasses("segmented", size === "compact" && "segmented--compact", className)}
      {...rest}
    >
      {items.map((it) => {
        const on = values.includes(it.value);
        return (
          <button
            key={it.value}
            type="button"
            className="segmented__item type-label"
            aria-pressed={on}
            aria-label={it.label ? undefined : it.title}
            title={it.title}
            disabled={disabled || it.disabled}
            onClick={() => onValuesChange(on ? values.filter((v) => v !== it.value) : [...values, it.value])}
          >
            {it.icon && <Icon name={it.icon} size={16} />}
            {it.label}
          </button>
        );
      })}
    </div>
  );
}

export function Banner({
  tone = "info",
  title,
  children,
  actions,
  className,
  ...rest
}: {
  tone?: "info" | "warn" | "danger";
  title?: ReactNode;
  actions?: ReactNode;
  className?: string;
  children?: ReactNode;
} & Omit<HTMLAttributes<HTMLDivElement>, "title">) {
  return (
    <div
      role={tone === "danger" ? "alert" : "status"}
      className={joinClasses("banner", `banner--${tone}`, className)}
      {...rest}
    >
      <div className="banner__body type-body">
        {title && <p className="banner__title type-label">{title}</p>}
        {children}
      </div>
      {actions && <div className="banner__actions">{actions}</div>}
    </div>
  );
}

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
      onCancel={(e) => {
        e.preventDefault();
        onClose();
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

export function Pager({
  page,
  per,
  total,
  onPage,
}: {
  page: number;
  per: number;
  total: number;
  onPage: (p: number) => void;
}) {
  if (total <= per) return null;
  const first = (page - 1) * per + 1;
  const last = Math.min(total, page * per);
  return (
    <nav className="pager" aria-label="Pages">
      <span className="pager__range type-body tabular">
        {first}–{last} of {total}
      </span>
      <Button size="small" disabled={page <= 1} onClick={() => onPage(page - 1)}>
        Prev
      </Button>
      <Button size="small" disabled={last >= total} onClick={() => onPage(page + 1)}>
        Next
      </Button>
    </nav>
  );
}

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
  disabled?: boolean;
  className?: string;
} & Omit<HTMLAttributes<HTMLLIElement>, "children">) {
  const hasActions = onPlay || onCopy || onEdit || onDelete;
  return (
    <li
      className={joinClasses("list-row", hasActions && "list-row--actions", muted && "list-row--muted", className)}
      {...rest}
    >
      <div className="list-row__main">
        <span className="list-row__label selectable type-body" title={text ?? label}>
          {text ?? label}
        </span>
        {children}
      </div>
      {hasActions && (
        <div className="list-row__actions">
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

export function StatTile({
  value,
  label,
  layout = "stacked",
  breakdown,
  children,
  className,
}: {
  value: ReactNode;
  label: ReactNode;
  layout?: "stacked" | "inline";
  breakdown?: ReactNode;
  children?: ReactNode;
  className?: string;
}) {
  return (
    <div className={joinClasses("stat-tile", `stat-tile--${layout}`, className)}>
      <span className="stat-tile__value type-stat tabular">{value}</span>
      <span className={joinClasses("stat-tile__label", layout === "stacked" ? "type-micro" : "type-body")}>
        {label}
      </span>
      {children}
      {breakdown}
    </div>
  );
}

export function HeroCard({
  headline,
  body,
  size = "default",
  actionLabel,
  onAction,
  actionDisabled,
  onDismiss,
  dismissLabel = "Dismiss",
  children,
  className,
}: {
  headline: ReactNode;
  body?: ReactNode;
  size?: "default" | "compact";
  actionLabel?: string;
  onAction?: () => void;
  actionDisabled?: boolean;
  onDismiss?: () => void;
  dismissLabel?: string;
  children?: ReactNode;
  className?: string;
}) {
  return (
    <section className={joinClasses("hero-card", size === "compact" && "hero-card--compact", className)}>
      <h2 className={size === "compact" ? "type-title" : "type-display"}>{headline}</h2>
      {body && <p className="hero-card__body type-body">{body}</p>}
      {children}
      {actionLabel && (
        <button type="button" className="hero-card__action type-label" onClick={onAction} disabled={actionDisabled}>
          {actionLabel}
        </button>
      )}
      {onDismiss && (
        <button
          type="button"
          className="hero-card__dismiss"
          aria-label={dismissLabel}
          title={dismissLabel}
          onClick={onDismiss}
        >
          <Icon name="close" size={16} />
        </button>
      )}
    </section>
  );
}

export function Gauge({
  value,
  label,
  caption,
  valueText,
  className,
}: {
  value: number;
  label: ReactNode;
  caption?: ReactNode;
  valueText?: string;
  className?: string;
}) {
  const v = Math.min(1, Math.max(0, value));
  const length = Math.PI * 70;
  const text = valueText ?? `${Math.round(v * 100)}%`;
  return (
    <div
      className={joinClasses("gauge", className)}
      role="meter"
      aria-valuemin={0}
      aria-valuemax={1}
      aria-valuenow={v}
      aria-valuetext={text}
      aria-label={typeof label === "string" ? label : undefined}
    >
      <svg width={156} height={86} viewBox="0 0 156 86" aria-hidden="true">
        <path
          d="M 8 78 A 70 70 0 0 1 148 78"
          className="gauge__track"
          strokeWidth={16}
          strokeLinecap="round"
          fill="none"
        />
        <path
          d="M 8 78 A 70 70 0 0 1 148 78"
          className="gauge__fill"
          strokeWidth={16}
          strokeLinecap="round"
          fill="none"
          strokeDasharray={length}
          strokeDashoffset={length * (1 - v)}
        />
      </svg>
      <div className="gauge__text">
        {caption && <span className="gauge__caption type-micro">{caption}</span>}
        <span className="gauge__label type-label">{label}</span>
      </div>
    </div>
  );
}
