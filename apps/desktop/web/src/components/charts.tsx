// Readouts of the insight and progress views: a bar with its count, columns over a baseline, a
// heatmap of days, and the toggling segmented control.
import { useEffect, useMemo, useRef, useState, type HTMLAttributes, type ReactNode } from "react";
import { joinClasses } from "../lib/format";
import { Icon, type IconName } from "./Icon";
import "./charts.css";

export function BarRow({
  icon,
  value,
  count,
  tone = "strong",
  percentLabel,
  disabled,
  className,
  ...rest
}: {
  icon?: IconName | ReactNode;
  value: number;
  count: ReactNode;
  tone?: "strong" | "medium";
  percentLabel?: string;
  disabled?: boolean;
  className?: string;
} & Omit<HTMLAttributes<HTMLDivElement>, "children">) {
  const v = Math.min(1, Math.max(0, Number.isFinite(value) ? value : 0));
  const label = percentLabel ?? `${Math.round(v * 100)}%`;
  const countText = typeof count === "string" || typeof count === "number" ? String(count) : undefined;
  return (
    <div
      className={joinClasses("bar-row", `bar-row--${tone}`, disabled && "bar-row--disabled", className)}
      role="meter"
      aria-valuemin={0}
      aria-valuemax={1}
      aria-valuenow={v}
      aria-valuetext={countText ? `${label}, ${countText}` : label}
      aria-label={countText}
      {...rest}
    >
      {icon && (
        <span className="bar-row__icon" aria-hidden="true">
          {typeof icon === "string" ? <Icon name={icon as IconName} size={16} /> : icon}
        </span>
      )}
      <span className="bar-row__track">
        <span className="bar-row__fill" style={{ width: `max(36px, ${v * 100}%)` }}>
          <span className="bar-row__percent type-micro tabular">{label}</span>
        </span>
      </span>
      <span className="bar-row__count type-body tabular">{count}</span>
    </div>
  );
}

export type Column = { key: string; label: string; value: number };

export function Columns({
  columns,
  formatColumn = (c) => `${c.value} on ${c.label}`,
  max,
  maxLabels = 8,
  disabled,
  className,
}: {
  columns: Column[];
  formatColumn?: (c: Column) => string;
  max?: number;
  maxLabels?: number;
  disabled?: boolean;
  className?: string;
}) {
  const top = max ?? Math.max(0, ...columns.map((c) => c.value));
  const every = Math.max(1, Math.ceil(columns.length / maxLabels));
  return (
    <div className={joinClasses("columns", disabled && "columns--disabled", className)}>
      <div className="columns__bars">
        {columns.map((c) => {
          const text = formatColumn(c);
          const h = top > 0 ? Math.min(1, Math.max(0, c.value / top)) : 0;
          return (
            <div key={c.key} className="columns__slot" role="meter" aria-valuemin={0} aria-valuemax={top} aria-valuenow={c.value} aria-label={text} title={text}>
              <span className="columns__bar" style={{ height: `${h * 100}%` }} />
            </div>
          );
        })}
      </div>
      <div className="columns__axis" aria-hidden="true">
        {columns.map((c, i) => (
          <span key={c.key} className={joinClasses("columns__label type-micro", i % every !== 0 && "columns__label--hidden")}>
            {c.label}
          </span>
        ))}
      </div>
    </div>
  );
}

const DAY = 86_400_000;
const WEEKDAY_NAMES = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

export function heatmapDate(t: number): string {
  return new Date(t).toLocaleDateString(undefined, { weekday: "short", day: "numeric", month: "short", year: "numeric", timeZone: "UTC" });
}

const utcDay = (text: string) => {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(text);
  return m ? Date.UTC(+m[1], +m[2] - 1, +m[3]) : NaN;
};

export type HeatCell = { date: number; value: number; level: number; future: boolean };

// The cells of one window of weeks ending with the week of `end` (weeks start on Sunday, UTC).
export function heatmapCells(
  days: Array<{ date: string; value: number }>,
  weeks: number,
  end: number,
  page: number,
  thresholds?: [number, number, number],
): { cells: HeatCell[]; earlier: boolean } {
  const sums = new Map<number, number>();
  for (const d of days) {
    const t = utcDay(d.date);
    if (!Number.isNaN(t)) sums.set(t, (sums.get(t) ?? 0) + d.value);
  }
  const largest = Math.max(0, ...[...sums.entries()].filter(([t]) => t <= end).map(([, v]) => v));
  const [a, b, c] = thresholds ?? [largest * 0.25, largest * 0.5, largest * 0.75];
  const lastSunday = end - new Date(end).getUTCDay() * DAY - page * weeks * 7 * DAY;
  const first = lastSunday - (weeks - 1) * 7 * DAY;
  const cells: HeatCell[] = [];
  for (let w = 0; w < weeks; w++)
    for (let d = 0; d < 7; d++) {
      const date = first + (w * 7 + d) * DAY;
      const future = date > end;
      const value = sums.get(date) ?? 0;
      const level = future || value <= 0 ? 0 : value >= c ? 4 : value >= b ? 3 : value >= a ? 2 : 1;
      cells.push({ date, value, level, future });
    }
  const earlier = [...sums.entries()].some(([t, v]) => t < first && v > 0);
  return { cells, earlier };
}

export function StreakHeatmap({
  days,
  weeks = 52,
  endDate,
  thresholds,
  formatCell,
  className,
}: {
  days: Array<{ date: string; value: number }>;
  weeks?: number;
  endDate?: string;
  thresholds?: [number, number, number];
  formatCell?: (value: number, date: string) => string;
  className?: string;
}) {
  const [page, setPage] = useState(0);
  const scroller = useRef<HTMLDivElement>(null);
  const end = useMemo(() => {
    if (endDate && !Number.isNaN(utcDay(endDate))) return utcDay(endDate);
    const now = new Date();
    return Date.UTC(now.getFullYear(), now.getMonth(), now.getDate());
  }, [endDate]);
  const { cells, earlier } = useMemo(() => heatmapCells(days, weeks, end, page, thresholds), [days, weeks, end, page, thresholds]);
  useEffect(() => {
    const el = scroller.current;
    if (el) el.scrollLeft = el.scrollWidth;
  }, [cells]);
  const describe = (c: HeatCell) => {
    const date = heatmapDate(c.date);
    if (c.future) return `No data yet for ${date}`;
    if (formatCell) return formatCell(c.value, date);
    return c.value > 0 ? `${c.value} on ${date}` : `No activity on ${date}`;
  };
  const monthLabels: Array<{ week: number; label: string }> = [];
  for (let w = 1; w < weeks; w++) {
    const m = new Date(cells[w * 7].date).getUTCMonth();
    if (m !== new Date(cells[(w - 1) * 7].date).getUTCMonth()) monthLabels.push({ week: w, label: MONTHS[m] });
  }
  return (
    <div className={joinClasses("heatmap", className)}>
      <div className="heatmap__nav">
        <button type="button" className="icon-button" aria-label={`Show the previous ${weeks} weeks`} title={`Show the previous ${weeks} weeks`} disabled={!earlier} onClick={() => setPage((p) => p + 1)}>
          <Icon name="arrow-left" />
        </button>
        <button type="button" className="icon-button" aria-label={`Show the next ${weeks} weeks`} title={`Show the next ${weeks} weeks`} disabled={page === 0} onClick={() => setPage((p) => Math.max(0, p - 1))}>
          <Icon name="arrow-right" />
        </button>
      </div>
      <div className="heatmap__body">
        <div className="heatmap__weekdays" aria-hidden="true">
          {WEEKDAY_NAMES.map((d, i) => (
            <span key={d} className={joinClasses("type-micro", i % 2 === 0 && "heatmap__weekday--hidden")}>
              {d}
            </span>
          ))}
        </div>
        <div className="heatmap__scroll" ref={scroller}>
          <div className="heatmap__months" aria-hidden="true" style={{ width: weeks * 24 }}>
            {monthLabels.map((m) => (
              <span key={m.week} className="type-micro" style={{ left: m.week * 24 }}>
                {m.label}
              </span>
            ))}
          </div>
          <div className="heatmap__grid" style={{ width: weeks * 24 }}>
            {cells.map((c) => {
              const text = describe(c);
              return <span key={c.date} role="img" className={`heatmap__cell heatmap__cell--${c.level}`} aria-label={text} title={text} />;
            })}
          </div>
        </div>
      </div>
      <div className="heatmap__legend type-micro" aria-hidden="true">
        More
        {[4, 3, 2, 1].map((l) => (
          <span key={l} className={`heatmap__cell heatmap__cell--${l}`} />
        ))}
        Less
      </div>
      <p className="sr-only">Colour is a four-step scale from most activity to least. It is a hint only; every cell also states its own count.</p>
    </div>
  );
}
