// A well of buttons of which one (or, in the multi form, several) is chosen.
import { type HTMLAttributes, type ReactNode } from "react";
import { joinClasses } from "../../../lib/format";
import { Icon, type IconName } from "../../Icon";

export type SegmentItem = { value: string; label?: ReactNode; icon?: IconName; title?: string; disabled?: boolean };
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
