// A checkbox with its text.
import { type InputHTMLAttributes } from "react";
import { joinClasses } from "../../../lib/format";
import { Icon } from "../../Icon";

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
