// The arithmetic behind the readouts: the heatmap's grid, levels and labels, the column chart's label
// step. All pure, all in UTC dates ("YYYY-MM-DD").

export type HeatmapDay = { date: string; value: number };
export type HeatmapCell = { date: string; value: number; level: 0 | 1 | 2 | 3 | 4; label: string; future: boolean };
export type HeatmapGrid = {
  // columns[c][r]: week c (oldest first), weekday r (Sunday first)
  columns: HeatmapCell[][];
  // a month name over the first column of each new month, "" elsewhere (never over the first column)
  monthLabels: string[];
  hasEarlier: boolean;
  hasLater: boolean;
};

export const WEEKDAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const DAY_MS = 86_400_000;

const ISO_DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

// Midnight UTC of a "YYYY-MM-DD" text (a longer time stamp is cut to its date); NaN when unreadable.
export function utcDay(date: string): number {
  const m = ISO_DATE.exec(String(date).slice(0, 10));
  if (!m) return NaN;
  const ms = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  const back = new Date(ms);
  // 2026-02-31 is not a date
  return back.getUTCMonth() === Number(m[2]) - 1 && back.getUTCDate() === Number(m[3]) ? ms : NaN;
}

export const isoDate = (ms: number) => new Date(ms).toISOString().slice(0, 10);

export const todayUtc = (now: Date = new Date()) => isoDate(now.getTime());

// "Tue 15 Dec 2026": short weekday, numeric day, short month, numeric year.
export function heatmapDate(date: string): string {
  const ms = utcDay(date);
  if (Number.isNaN(ms)) return date;
  const d = new Date(ms);
  return `${WEEKDAYS[d.getUTCDay()]} ${d.getUTCDate()} ${MONTHS[d.getUTCMonth()]} ${d.getUTCFullYear()}`;
}

export const defaultHeatmapLabel = (value: number, date: string) =>
  value > 0 ? `${value} on ${heatmapDate(date)}` : `No activity on ${heatmapDate(date)}`;

// Level 0 for no activity, else 1 to 4 by the three thresholds; at or above the third is 4.
export function heatmapLevel(value: number, thresholds: readonly [number, number, number]): 0 | 1 | 2 | 3 | 4 {
  if (!(value > 0)) return 0;
  if (value >= thresholds[2]) return 4;
  if (value >= thresholds[1]) return 3;
  if (value >= thresholds[0]) return 2;
  return 1;
}

// Values of one date added together; unreadable dates and non-finite values are left out.
export function sumByDate(days: readonly HeatmapDay[]): Map<string, number> {
  const out = new Map<string, number>();
  for (const d of days) {
    const ms = utcDay(d.date);
    if (Number.isNaN(ms) || !Number.isFinite(d.value)) continue;
    const key = isoDate(ms);
    out.set(key, (out.get(key) ?? 0) + d.value);
  }
  return out;
}

export function heatmapGrid({
  days,
  weeks = 52,
  endDate,
  page = 0,
  thresholds,
  formatCell = defaultHeatmapLabel,
}: {
  days: readonly HeatmapDay[];
  weeks?: number;
  endDate: string;
  // whole windows paged back from the newest one
  page?: number;
  thresholds?: readonly [number, number, number];
  formatCell?: (value: number, date: string) => string;
}): HeatmapGrid {
  const sums = sumByDate(days);
  const end = utcDay(endDate);
  // The scale comes from the days that can be shown: a value dated after the end is no data yet.
  let max = 0;
  for (const [date, value] of sums) if (utcDay(date) <= end) max = Math.max(max, value);
  const t: readonly [number, number, number] = thresholds ?? [max * 0.25, max * 0.5, max * 0.75];
  const endSunday = end - new Date(end).getUTCDay() * DAY_MS;
  const start = endSunday - (weeks - 1 + page * weeks) * 7 * DAY_MS;
  const columns: HeatmapCell[][] = [];
  const monthLabels: string[] = [];
  for (let c = 0; c < weeks; c++) {
    const col: HeatmapCell[] = [];
    for (let r = 0; r < 7; r++) {
      const ms = start + (c * 7 + r) * DAY_MS;
      const date = isoDate(ms);
      if (ms > end) {
        col.push({ date, value: 0, level: 0, label: `No data yet for ${heatmapDate(date)}`, future: true });
        continue;
      }
      const value = sums.get(date) ?? 0;
      col.push({ date, value, level: heatmapLevel(value, t), label: formatCell(value, date), future: false });
    }
    columns.push(col);
    const month = new Date(start + c * 7 * DAY_MS).getUTCMonth();
    const prev = new Date(start + (c - 1) * 7 * DAY_MS).getUTCMonth();
    monthLabels.push(c > 0 && month !== prev ? MONTHS[month] : "");
  }
  let hasEarlier = false;
  for (const [date, value] of sums) if (value !== 0 && utcDay(date) < start) hasEarlier = true;
  return { columns, monthLabels, hasEarlier, hasLater: page > 0 };
}

// The same window as flat cells, week after week, with dates as UTC milliseconds.
export function heatmapCells(
  days: readonly HeatmapDay[],
  weeks: number,
  end: number,
  page: number,
  thresholds?: readonly [number, number, number],
): { cells: Array<{ date: number; value: number; level: number; future: boolean }>; earlier: boolean } {
  const g = heatmapGrid({ days, weeks, endDate: isoDate(end), page, thresholds });
  return {
    cells: g.columns.flat().map((c) => ({ date: utcDay(c.date), value: c.value, level: c.level, future: c.future })),
    earlier: g.hasEarlier,
  };
}

// Every k-th axis label of a column chart is shown, k = ceil(columns / maxLabels).
export function columnLabelStep(columns: number, maxLabels = 8): number {
  if (columns <= 0 || maxLabels <= 0) return 1;
  return Math.max(1, Math.ceil(columns / maxLabels));
}

// A column's height as a share of the largest value (0 when that is 0), kept within 0..1.
export function columnShare(value: number, max: number): number {
  if (!(max > 0) || !Number.isFinite(value)) return 0;
  return Math.min(1, Math.max(0, value / max));
}
