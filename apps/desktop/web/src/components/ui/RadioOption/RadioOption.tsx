// One choice of a radio group as a row: the radio in the accent colour, its label and an optional
// note; the row takes the hover fill, and a focus ring while its radio has the keyboard.
import { type ReactNode } from "react";
import { joinClasses } from "../../../lib/format";

export function RadioOption({
  name,
  label,
  note,
  checked,
  onChoose,
  className,
}: {
  name: string;
  label: ReactNode;
  note?: ReactNode;
  checked: boolean;
  onChoose: () => void;
  className?: string;
}) {
  return (
    <label className={joinClasses("radio-option", className)}>
      <input type="radio" name={name} checked={checked} onChange={onChoose} />
      <span className="radio-option__text">
        <span className="type-label">{label}</span>
        {note && <span className="type-body radio-option__note">{note}</span>}
      </span>
    </label>
  );
}
