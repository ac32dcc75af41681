// What a list or page shows while it has nothing: an icon, a headline, a sentence, an action.
import { type ReactNode } from "react";
import { joinClasses } from "../../../lib/format";
import { Icon, type IconName } from "../../Icon";

export function EmptyState({
  headline,
  description,
  icon,
  children,
  className,
}: {
  headline: ReactNode;
  description?: ReactNode;
  icon?: IconName;
  children?: ReactNode;
  className?: string;
}) {
  return (
    <div className={joinClasses("empty-state", className)}>
      {icon && (
        <div className="empty-state__icon" aria-hidden="true">
          <Icon name={icon} />
        </div>
      )}
      <p className="empty-state__headline type-subhead">{headline}</p>
      {description && <p className="empty-state__description type-body">{description}</p>}
      {children && <div className="empty-state__children">{children}</div>}
    </div>
  );
}
