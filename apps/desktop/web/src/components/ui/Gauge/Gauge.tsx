// A ring that fills to a value.
import { type ReactNode } from "react";
import { joinClasses } from "../../../lib/format";

export function Gauge({
  value,
  label,
  caption,
  valueText,
  className,
}: {
  value: number;
  label: ReactNode;
  caption?: ReactNode;
  valueText?: string;
  className?: string;
}) {
  const v = Math.min(1, Math.max(0, value));
  const length = Math.PI * 70;
  const text = valueText ?? `${Math.round(v * 100)}%`;
  return (
    <div
      className={joinClasses("gauge", className)}
      role="meter"
      aria-valuemin={0}
      aria-valuemax={1}
      aria-valuenow={v}
      aria-valuetext={text}
      aria-label={typeof label === "string" ? label : undefined}
    >
      <svg width={156} height={86} viewBox="0 0 156 86" aria-hidden="true">
        <path
          d="M 8 78 A 70 70 0 0 1 148 78"
          className="gauge__track"
          strokeWidth={16}
          strokeLinecap="round"
          fill="none"
        />
        <path
          d="M 8 78 A 70 70 0 0 1 148 78"
          className="gauge__fill"
          strokeWidth={16}
          strokeLinecap="round"
          fill="none"
          strokeDasharray={length}
          strokeDashoffset={length * (1 - v)}
        />
      </svg>
      <div className="gauge__text">
        {caption && <span className="gauge__caption type-micro">{caption}</span>}
        <span className="gauge__label type-label">{label}</span>
      </div>
    </div>
  );
}
