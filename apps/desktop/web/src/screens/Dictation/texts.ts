// The words of the Dictation screen that are worked out: a row's line, the count over the list, the
// totals' comparisons and a refused delete told as a sentence.
import { errorText } from "../../api/client";
import { formatMoment, formatNearDate, parseDbTimestamp } from "../../lib/format";

export const UNLOCK_WORDS = 2000;

// What the person reads when a delete is refused: the program's own sentence (which says what was
// kept), as a sentence.
export function deletionFailureText(error: unknown): string {
  const why = errorText(error, "the dictation could not be deleted").trim();
  const sentence = why.charAt(0).toUpperCase() + why.slice(1);
  return /[.!?]$/.test(sentence) ? sentence : `${sentence}.`;
}

export function rowLabel(text: string): string {
  if (text.length <= 80) return text;
  return `${text.slice(0, 79).trimEnd()}…`;
}

export function remainingText(r: number): string {
  if (r < 1000) return r.toLocaleString();
  const k = Math.round((r / 1000) * 10) / 10;
  return `${Number.isInteger(k) ? k.toFixed(0) : k.toFixed(1)}K`;
}

export function wpmDelta(wpm: number | null, trailing: number | null): { text: string; title: string } | null {
  if (wpm === null || trailing === null || !(trailing > 0)) return null;
  const p = Math.floor(((wpm - trailing) / trailing) * 100 + 0.5);
  return {
    text: p > 0 ? `+${p}% vs 30d` : `${p}% vs 30d`,
    title: `${Math.round(wpm)} words per minute all time, against ${Math.round(trailing)} over the last thirty days.`,
  };
}

export function countText(total: number, searching: boolean): string {
  const one = total === 1;
  return `${total.toLocaleString()} ${searching ? (one ? "match" : "matches") : one ? "dictation" : "dictations"}`;
}

export function rowDate(stamp: string, now: Date): { short: string; full: string } {
  const t = parseDbTimestamp(stamp);
  if (Number.isNaN(t)) return { short: stamp, full: stamp };
  return { short: formatNearDate(t, now), full: formatMoment(t, { year: true }) };
}
