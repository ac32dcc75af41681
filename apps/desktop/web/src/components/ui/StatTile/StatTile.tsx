// One figure with its label.
import { type ReactNode } from "react";
import { joinClasses } from "../../../lib/format";

export function StatTile({
  value,
  label,
  layout = "stacked",
  breakdown,
  children,
  className,
}: {
  value: ReactNode;
  label: ReactNode;
  layout?: "stacked" | "inline";
  breakdown?: ReactNode;
  children?: ReactNode;
  className?: string;
}) {
  return (
    <div className={joinClasses("stat-tile", `stat-tile--${layout}`, className)}>
      <span className="stat-tile__value type-stat tabular">{value}</span>
      <span className={joinClasses("stat-tile__label", layout === "stacked" ? "type-micro" : "type-body")}>
        {label}
      </span>
      {children}
      {breakdown}
    </div>
  );
}
