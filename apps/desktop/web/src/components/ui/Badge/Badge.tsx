// A small status label in a tone.
import { type HTMLAttributes } from "react";
import { joinClasses } from "../../../lib/format";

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
