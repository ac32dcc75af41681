// A titled card of a dashboard: its title and a muted line beside it over its body.
import { type ReactNode } from "react";
import { joinClasses } from "../../../lib/format";

export function Card({
  title,
  meta,
  children,
  className,
}: {
  title: ReactNode;
  meta?: ReactNode;
  children: ReactNode;
  className?: string;
}) {
  return (
    <section className={joinClasses("card", className)}>
      <header className="card__head">
        <h2 className="type-subhead">{title}</h2>
        {meta && <span className="type-body card__meta">{meta}</span>}
      </header>
      <div className="card__body">{children}</div>
    </section>
  );
}
