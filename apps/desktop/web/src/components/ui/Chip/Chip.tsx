// A key cap or a neutral token.
import { type HTMLAttributes } from "react";
import { joinClasses } from "../../../lib/format";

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
