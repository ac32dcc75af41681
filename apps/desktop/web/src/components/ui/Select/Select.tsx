// A native select in the kit's look; inside a Field it takes the field's ids.
import { type SelectHTMLAttributes } from "react";
import { joinClasses } from "../../../lib/format";
import { Icon } from "../../Icon";
import { useField } from "../Field/Field";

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
