// A message across a page in a tone, with an optional action.
import { type HTMLAttributes, type ReactNode } from "react";
import { joinClasses } from "../../../lib/format";

export function Banner({
  tone = "info",
  title,
  children,
  actions,
  className,
  ...rest
}: {
  tone?: "info" | "warn" | "danger";
  title?: ReactNode;
  actions?: ReactNode;
  className?: string;
  children?: ReactNode;
} & Omit<HTMLAttributes<HTMLDivElement>, "title">) {
  return (
    <div
      role={tone === "danger" ? "alert" : "status"}
      className={joinClasses("banner", `banner--${tone}`, className)}
      {...rest}
    >
      <div className="banner__body type-body">
        {title && <p className="banner__title type-label">{title}</p>}
        {children}
      </div>
      {actions && <div className="banner__actions">{actions}</div>}
    </div>
  );
}
