// The text formatters every screen shares. All pure.

const pad2 = (n: number) => String(n).padStart(2, "0");

export function formatClock(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(s / 3600);
  const m = Math.floor(s / 60) % 60;
  const sec = s % 60;
  return h > 0 ? `${h}:${pad2(m)}:${pad2(sec)}` : `${m}:${pad2(sec)}`;
}

export function formatClockPadded(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${pad2(Math.floor(s / 3600))}:${pad2(Math.floor(s / 60) % 60)}:${pad2(s % 60)}`;
}

const DB_STAMP = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2}):(\d{2})(\.\d+)?Z?$/;

// A database UTC text "YYYY-MM-DD HH:MM:SS" as milliseconds since the epoch; NaN when it does not parse.
export function parseDbTimestamp(text: string): number {
  if (typeof text !== "string" || !DB_STAMP.test(text.trim())) return NaN;
  const iso = text.trim().replace(" ", "T");
  return Date.parse(iso.endsWith("Z") ? iso : `${iso}Z`);
}

function sameLocalDay(a: Date, b: Date) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// Every date and time the pages show is written here, in one form: the numeric day, the short month,
// the year where it is asked for, and a 24-hour clock: "16 Dec 14:05", "16 Dec 2025", "14:05".
const asDate = (at: number | Date) => (at instanceof Date ? at : new Date(at));
const monthName = (d: Date) => d.toLocaleDateString(undefined, { month: "short" });

// "14:05": the local clock of a moment.
export function formatClockTime(at: number | Date): string {
  const d = asDate(at);
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

// "16 Dec 14:05", with `year` "16 Dec 2025 14:05", with `time: false` "16 Dec" or "16 Dec 2025".
export function formatMoment(
  at: number | Date,
  { year = false, time = true }: { year?: boolean; time?: boolean } = {},
) {
  const d = asDate(at);
  if (Number.isNaN(d.getTime())) return "";
  const day = `${d.getDate()} ${monthName(d)}${year ? ` ${d.getFullYear()}` : ""}`;
  return time ? `${day} ${formatClockTime(d)}` : day;
}

// "16 Dec 2025": a calendar day.
export const formatDay = (at: number | Date) => formatMoment(at, { year: true, time: false });

// The shortest form that places a moment seen from `now`: the clock today, the day this year, else
// the day and year.
export function formatNearDate(at: number | Date, now: Date = new Date()): string {
  const d = asDate(at);
  if (sameLocalDay(d, now)) return formatClockTime(d);
  if (d.getFullYear() === now.getFullYear()) return formatMoment(d, { time: false });
  return formatDay(d);
}

// "2025-12-16": the local calendar day as the knowledge views write their dates.
export function formatIsoDay(at: number | Date): string {
  const d = asDate(at);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

// "December 2025": a month heading of a calendar day "YYYY-MM-DD" (read in UTC).
export const formatMonth = (day: string) =>
  new Date(`${day}T00:00:00Z`).toLocaleDateString(undefined, { month: "long", year: "numeric", timeZone: "UTC" });

export function formatTimeOfDay(stamp: number | Date, now: Date = new Date()): string {
  const d = asDate(stamp);
  const time = formatClockTime(d);
  if (sameLocalDay(d, now)) return time;
  return `${d.toLocaleDateString(undefined, { weekday: "short" })} ${time}`;
}

export function formatTimestamp(text: string): string {
  const ms = parseDbTimestamp(text);
  if (Number.isNaN(ms)) return text;
  return formatMoment(ms);
}

export function formatDuration(ms: number): string {
  const m = Math.round(ms / 60000);
  if (m < 1) return "under a minute";
  if (m < 60) return `${m} min`;
  const h = Math.floor(m / 60);
  const rest = m % 60;
  return rest === 0 ? `${h} h` : `${h} h ${rest} min`;
}

// Sizes in steps of 1000 ("kB", "MB", "GB"), one decimal below 10: meeting files and estimates.
export function formatBytes(bytes: number): string {
  if (!(bytes > 0)) return "0 B";
  const units = ["B", "kB", "MB", "GB"];
  let v = bytes;
  let i = 0;
  while (v >= 1000 && i < units.length - 1) {
    v /= 1000;
    i++;
  }
  if (i > 0 && Math.round(v * 10) / 10 < 10) return `${v.toFixed(1)} ${units[i]}`;
  return `${Math.round(v)} ${units[i]}`;
}

export function formatBytesBinary(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return "0 bytes";
  const units = ["bytes", "KB", "MB", "GB", "TB"];
  let v = bytes;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  if (i === 0 || v >= 10) return `${Math.round(v)} ${units[i]}`;
  return `${v.toFixed(1)} ${units[i]}`;
}

// A file's size beside its name (an imported ontology file): bytes below 1024, else whole kilobytes.
export function formatFileSize(bytes: number): string {
  return bytes < 1024 ? `${bytes} B` : `${Math.round(bytes / 1024)} KB`;
}

export function keyLabel(binding: string): string {
  return binding
    .split("-")
    .filter((w) => w.length > 0)
    .map((w) => w[0].toUpperCase() + w.slice(1))
    .join(" ");
}

export function speakerLabel(speaker: string): string {
  return speaker === "them" ? "speaker" : "mic";
}

// A count and its noun, the noun in the singular for exactly one: "1 fact", "2 facts"; `shown` is the
// count as written when it is not the plain number ("1,204").
export const counted = (n: number, one: string, many: string, shown: string = String(n)) =>
  `${shown} ${n === 1 ? one : many}`;

export function joinClasses(...names: Array<string | false | null | undefined | 0>): string {
  return names.filter((n): n is string => typeof n === "string" && n.length > 0).join(" ");
}

// Bits per second of a screen recording, for the size estimates.
export const SCREEN_RECORDING_BITS_PER_SECOND = 2_500_000;

// The relative age of a notification: "just now", "3 min ago", "2 hr ago", "yesterday",
// "4 days ago", else the local day and short month.
export function relativeTime(stamp: string, now: number): string {
  let t = parseDbTimestamp(stamp);
  if (Number.isNaN(t)) t = now;
  const d = Math.max(0, now - t);
  const minute = 60_000;
  const hour = 60 * minute;
  const day = 24 * hour;
  if (d < minute) return "just now";
  if (d < hour) return `${Math.floor(d / minute)} min ago`;
  if (d < day) return `${Math.floor(d / hour)} hr ago`;
  const n = Math.floor(d / day);
  if (n === 1) return "yesterday";
  if (n < 7) return `${n} days ago`;
  return formatMoment(t, { time: false });
}
