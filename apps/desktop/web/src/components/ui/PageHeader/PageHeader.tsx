// A page's title with an optional action beside it.
import { type ReactNode } from "react";
import { joinClasses } from "../../../lib/format";

export function PageHeader({ title, action, className }: { title: ReactNode; action?: ReactNode; className?: string }) {
  return (
    <header className={joinClasses("page-header", className)}>
      <h1 className="type-title">{title}</h1>
      {action && <div className="page-header__action">{action}</div>}
    </header>
  );
}
