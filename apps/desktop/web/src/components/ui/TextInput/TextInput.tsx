// A one-line text input; inside a Field it takes the field's ids.
import { type InputHTMLAttributes } from "react";
import { joinClasses } from "../../../lib/format";
import { useField } from "../Field/Field";

export function TextInput({ className, ...rest }: InputHTMLAttributes<HTMLInputElement>) {
  const f = useField();
  return <input type="text" className={joinClasses("text-input", className)} {...(f ?? {})} {...rest} />;
}
