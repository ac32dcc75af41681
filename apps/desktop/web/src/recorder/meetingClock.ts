// The badge's clock: where a snapshot puts it, and the duration shown between snapshots.
import { parseDbTimestamp } from "../lib/format";

// Where a snapshot puts the clock: the backend's recorded figure, or the time since the recording
// started when that is further on (the recorded figure follows the transcript, which runs seconds
// behind; the meeting page shows the time since the start).
export function anchorOf(live: { recorded_ms: number; started_at?: string }, now: number) {
  const started = parseDbTimestamp(live.started_at ?? "");
  const since = Number.isNaN(started) ? 0 : now - started;
  return { recorded_ms: Math.max(live.recorded_ms, since), at: now };
}

// The shown duration: the anchor, with local time filling the seconds between snapshots.
export function shownDuration(anchor: { recorded_ms: number; at: number } | null, phase: string, now: number) {
  if (!anchor) return 0;
  if (phase !== "recording") return anchor.recorded_ms;
  return anchor.recorded_ms + Math.max(0, now - anchor.at);
}
