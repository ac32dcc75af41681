// The large card at the head of a screen.
import { type ReactNode } from "react";
import { joinClasses } from "../../../lib/format";
import { Icon } from "../../Icon";

export function HeroCard({
  headline,
  body,
  size = "default",
  actionLabel,
  onAction,
  actionDisabled,
  onDismiss,
  dismissLabel = "Dismiss",
  children,
  className,
}: {
  headline: ReactNode;
  body?: ReactNode;
  size?: "default" | "compact";
  actionLabel?: string;
  onAction?: () => void;
  actionDisabled?: boolean;
  onDismiss?: () => void;
  dismissLabel?: string;
  children?: ReactNode;
  className?: string;
}) {
  return (
    <section className={joinClasses("hero-card", size === "compact" && "hero-card--compact", className)}>
      <h2 className={size === "compact" ? "type-title" : "type-display"}>{headline}</h2>
      {body && <p className="hero-card__body type-body">{body}</p>}
      {children}
      {actionLabel && (
        <button type="button" className="hero-card__action type-label" onClick={onAction} disabled={actionDisabled}>
          {actionLabel}
        </button>
      )}
      {onDismiss && (
        <button
          type="button"
          className="hero-card__dismiss"
          aria-label={dismissLabel}
          title={dismissLabel}
          onClick={onDismiss}
        >
          <Icon name="close" size={16} />
        </button>
      )}
    </section>
  );
}
