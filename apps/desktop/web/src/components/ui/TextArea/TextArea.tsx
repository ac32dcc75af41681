// A multi-line text input; inside a Field it takes the field's ids.
import { type TextareaHTMLAttributes } from "react";
import { joinClasses } from "../../../lib/format";
import { useField } from "../Field/Field";

export function TextArea({ className, rows = 4, ...rest }: TextareaHTMLAttributes<HTMLTextAreaElement>) {
  const f = useField();
  return (
    <textarea rows={rows} className={joinClasses("text-area", "selectable", className)} {...(f ?? {})} {...rest} />
  );
}
