// An on/off switch.
import { type ButtonHTMLAttributes } from "react";
import { joinClasses } from "../../../lib/format";
import { useField } from "../Field/Field";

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
