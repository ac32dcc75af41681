// A labelled setting: its label, hint and error tied to the control it holds.
import { createContext, useContext, useId, type ReactNode } from "react";
import { joinClasses } from "../../../lib/format";

export type FieldContextValue = {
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
