// Readouts of figures: a labelled bar, a column chart and the activity heatmap.
import { useLayoutEffect, useMemo, useRef, useState, type HTMLAttributes, type ReactNode } from "react";
import {
  columnLabelStep,
  columnShare,
  defaultHeatmapLabel,
  heatmapGrid,
  todayUtc,
  WEEKDAYS,
  type HeatmapDay,
} from "../lib/charts";
import { joinClasses } from "../lib/format";
import { Icon, type IconName } from "./Icon";

export function BarRow({
  icon,
  value,
  count,
  tone = "strong",
  percentLabel,
  disabled,
  label,
  className,
  ...rest
}: {
  icon?: IconName | ReactNode;
  value: number;
  count?: ReactNode;
  tone?: "strong" | "medium";
  percentLabel?: string;
  disabled?: boolean;
  // the accessible name of the meter (e.g. the application the bar stands for); else the count
  label?: string;
  className?: string;
} & Omit<HTMLAttributes<HTMLDivElement>, "children">) {
  const v = Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0;
  const text = percentLabel ?? `${Math.round(v * 100)}%`;
  const countText = typeof count === "string" || typeof count === "number" ? String(count) : undefined;
  return (
    <div
      role="meter"
      aria-valuemin={0}
      aria-valuemax={1}
      aria-valuenow={v}
      aria-valuetext={text}
      aria-label={label ?? countText}
      aria-disabled={disabled || undefined}
      className={joinClasses("bar-row", `bar-row--${tone}`, disabled && "bar-row--disabled", className)}
      {...rest}
    >
      {icon !== undefined && (
        <span className="bar-row__icon" aria-hidden="true">
          {typeof icon === "string" ? <Icon name={icon} size={16} /> : icon}
        </span>
      )}
      <div className="bar-row__track">
        <div className="bar-row__fill" style={{ width: `max(36px, ${v * 100}%)` }}>
          <span className="bar-row__percent type-label tabular">{text}</span>
        </div>
      </div>
      {count !== undefined && <span className="bar-row__count type-body tabular">{count}</span>}
    </div>
  );
}

export type Column = { key: string; label: string; value: number };

export function Columns<C extends Column>({
  columns,
  formatColumn = (c) => `${c.value} on ${c.label}`,
  max,
  maxLabels = 8,
  disabled,
  className,
  ...rest
}: {
  columns: C[];
  formatColumn?: (c: C) => string;
  max?: number;
  maxLabels?: number;
  disabled?: boolean;
  className?: string;
} & Omit<HTMLAttributes<HTMLDivElement>, "children">) {
  const top = max ?? Math.max(0, ...columns.map((c) => (Number.isFinite(c.value) ? c.value : 0)));
  const step = columnLabelStep(columns.length, maxLabels);
  return (
    <div className={joinClasses("columns", disabled && "columns--disabled", className)} {...rest}>
      <div className="columns__bars">
        {columns.map((c) => {
          const name = formatColumn(c);
          const share = columnShare(c.value, top);
          return (
            <div key={c.key} className="columns__slot">
              <div
                role="meter"
                aria-label={name}
                aria-valuemin={0}
                aria-valuemax={top}
                aria-valuenow={Number.isFinite(c.value) ? c.value : 0}
                title={name}
                className="columns__bar"
                style={{ height: `${share * 100}%` }}
              />
            </div>
          );
        })}
      </div>
      <div className="columns__axis type-micro" aria-hidden="true">
        {columns.map((c, i) => (
          <span key={c.key} className={joinClasses("columns__label", i % step !== 0 && "columns__label--hidden")}>
            {c.label}
          </span>
        ))}
      </div>
    </div>
  );
}

export function StreakHeatmap({
  days,
  weeks = 52,
  endDate,
  thresholds,
  formatCell = defaultHeatmapLabel,
  label = "Activity",
  className,
}: {
  days: HeatmapDay[];
  weeks?: number;
  endDate?: string;
  thresholds?: [number, number, number];
  formatCell?: (value: number, date: string) => string;
  label?: string;
  className?: string;
}) {
  const end = endDate ?? todayUtc();
  const [page, setPage] = useState(0);
  const grid = useMemo(
    () => heatmapGrid({ days, weeks, endDate: end, page, thresholds, formatCell }),
    [days, weeks, end, page, thresholds, formatCell],
  );
  const scroller = useRef<HTMLDivElement>(null);
  // The newest end is in view after every change.
  useLayoutEffect(() => {
    const s = scroller.current;
    if (s) s.scrollLeft = s.scrollWidth;
  }, [grid]);
  return (
    <div className={joinClasses("heatmap", className)}>
      <div className="heatmap__frame">
        <button
          type="button"
          className="heatmap__arrow"
          aria-label={`Show the previous ${weeks} weeks`}
          title={`Show the previous ${weeks} weeks`}
          disabled={!grid.hasEarlier}
          onClick={() => setPage((p) => p + 1)}
        >
          <Icon name="arrow-left" size={16} />
        </button>
        <div className="heatmap__weekdays type-micro" aria-hidden="true">
          {WEEKDAYS.map((d) => (
            <span key={d}>{d}</span>
          ))}
        </div>
        <div ref={scroller} className="heatmap__scroll" tabIndex={0} role="group" aria-label="Activity by day">
          <div
            className="heatmap__months type-micro"
            aria-hidden="true"
            style={{ gridTemplateColumns: `repeat(${weeks}, 16px)` }}
          >
            {grid.monthLabels.map((m, i) => (
              <span key={i}>{m}</span>
            ))}
          </div>
          <div
            role="grid"
            aria-label={label}
            className="heatmap__grid"
            style={{ gridTemplateColumns: `repeat(${weeks}, 16px)` }}
          >
            {WEEKDAYS.map((_, r) => (
              <div role="row" key={r} className="heatmap__row">
                {grid.columns.map((col) => {
                  const cell = col[r];
                  return (
                    <span
                      role="gridcell"
                      key={cell.date}
                      className="heatmap__cell"
                      data-level={cell.level}
                      data-date={cell.date}
                      aria-label={cell.label}
                      title={cell.label}
                    />
                  );
                })}
              </div>
            ))}
          </div>
        </div>
        <button
          type="button"
          className="heatmap__arrow"
          aria-label={`Show the next ${weeks} weeks`}
          title={`Show the next ${weeks} weeks`}
          disabled={!grid.hasLater}
          onClick={() => setPage((p) => Math.max(0, p - 1))}
        >
          <Icon name="arrow-right" size={16} />
        </button>
      </div>
      <div className="heatmap__legend type-micro" aria-hidden="true">
        <span>More</span>
        {[4, 3, 2, 1].map((l) => (
          <span key={l} className="heatmap__cell" data-level={l} />
        ))}
        <span>Less</span>
      </div>
      <p className="sr-only">
        Colour is a four-step scale from most activity to least. It is a hint only; every cell also states its own
        count.
      </p>
    </div>
  );
}
