// The face of a page that is not built yet: its header, and an empty state that says what will be
// there.
import { useId, type ReactNode } from "react";
import { Icon } from "../components/Icon";

export function ComingSoon({
  title,
  icon,
  headline,
  description,
}: {
  title: string;
  icon: string;
  headline: string;
  description: string;
  children?: ReactNode;
}) {
  const id = useId();
  return (
    <section aria-labelledby={id}>
      <header className="page-header">
        <h1 id={id} className="type-title">
          {title}
        </h1>
      </header>
      <div className="coming-soon">
        <div className="empty-state">
          <div className="empty-state__icon" aria-hidden="true">
            <Icon name={icon} />
          </div>
          <p className="empty-state__headline type-subhead">{headline}</p>
          <p className="empty-state__description type-body">{description}</p>
        </div>
      </div>
    </section>
  );
}
