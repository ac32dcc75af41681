// The time scrubber: bars of dated facts, a cursor to see the graph as it stood on a day, and playback.
import { useEffect, useMemo, useRef, useState } from "react";
import { SegmentedControl } from "../../components/ui";
import { Icon } from "../../components/Icon";
import { DAY_MS, scrubBars, unitLabel, type GraphView, type ScrubUnit } from "../../lib/knowledge";

export function TimeScrubber({
  edges,
  timeT,
  onTime,
  playing,
  onPlaying,
}: {
  edges: GraphView["edges"];
  timeT: number | null;
  onTime: (t: number | null) => void;
  playing: boolean;
  onPlaying: (p: boolean) => void;
}) {
  const [unit, setUnit] = useState<ScrubUnit>("year");
  const [hover, setHover] = useState(false);
  // A highlight that sweeps once across the track when playback reaches the end (a new key each time).
  const [sweep, setSweep] = useState(0);
  const [now] = useState(() => Date.now());
  const { start, bars } = useMemo(() => scrubBars(edges, unit, now), [edges, unit, now]);
  const max = Math.max(1, ...bars.map((b) => b.count));
  const cursor = useRef(timeT);
  cursor.current = timeT;
  const frame = useRef(0);
  useEffect(() => {
    if (!playing) return;
    let t = cursor.current === null || cursor.current >= now - 0.02 * (now - start) ? start : cursor.current;
    let last = performance.now();
    let handed = 0;
    onTime(Math.round(t));
    const step = (ms: number) => {
      if (cursor.current !== null && Math.abs(cursor.current - Math.round(t)) > 1) t = cursor.current;
      t += ((now - start) / 18000) * (ms - last);
      last = ms;
      if (t >= now) {
        onPlaying(false);
        onTime(null);
        setSweep((k) => k + 1);
        return;
      }
      if (ms - handed >= 33) {
        handed = ms;
        onTime(Math.round(t));
      }
      frame.current = requestAnimationFrame(step);
    };
    frame.current = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame.current);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only starting and stopping playback restarts the loop
  }, [playing]);
  const gap = bars.length > 120 ? 0 : bars.length > 40 ? 1 : 2;
  const width = Math.min(780, Math.max(660, 380 + 2 * bars.length));
  const jump = timeT === null ? "all" : Math.abs(now - timeT) <= DAY_MS ? "now" : "";
  const label = timeT === null ? "All time" : unitLabel(timeT, unit);
  const snap = (t: number) => Math.min(now, start + Math.round((t - start) / DAY_MS) * DAY_MS);
  return (
    <div
      className={`k-scrubber${playing ? " k-scrubber--playing" : ""}`}
      role="group"
      aria-label="Time"
      style={{ width: `min(${width}px, calc(100% - var(--space-1, 4px)))` }}
    >
      <SegmentedControl
        aria-label="Step"
        title="How fine the bars and the label are"
        size="compact"
        items={[
          { value: "year", label: "Yr" },
          { value: "month", label: "Mo" },
          { value: "day", label: "Dy" },
        ]}
        value={unit}
        onValueChange={(v) => setUnit(v as ScrubUnit)}
      />
      <button
        type="button"
        className="k-icon-button"
        aria-label={playing ? "Pause" : "Play"}
        title={playing ? "Pause" : "Play"}
        onClick={() => onPlaying(!playing)}
      >
        <Icon name={playing ? "pause" : "play"} size={16} />
      </button>
      <div className="k-scrubber__span">
        <span className="k-scrubber__year type-label tabular">
          {bars.length > 0 ? new Date(bars[0].start).getUTCFullYear() : ""}
        </span>
        <div className="k-scrubber__track" onPointerEnter={() => setHover(true)} onPointerLeave={() => setHover(false)}>
          <div className="k-scrubber__bars" style={{ gap: `${gap}px` }} aria-hidden="true">
            {bars.map((b) => {
              const future = timeT !== null && b.start > timeT;
              const hot = (playing || hover) && timeT !== null && b.start <= timeT;
              return (
                <span
                  key={b.start}
                  className={`k-scrubber__bar${hot ? " k-scrubber__bar--hot" : future ? " k-scrubber__bar--future" : ""}`}
                  style={{ height: `${Math.max(10, (b.count / max) * 100)}%` }}
                  title={`${b.label} · ${b.count}${b.merged > 1 ? ` · ${b.merged} merged` : ""}`}
                />
              );
            })}
          </div>
          {sweep > 0 && (
            <span key={sweep} className="k-scrubber__sweep" aria-hidden="true" onAnimationEnd={() => setSweep(0)} />
          )}
          <input
            type="range"
            aria-label="Date"
            min={start}
            max={now}
            step={DAY_MS}
            value={timeT ?? now}
            onChange={(e) => onTime(snap(Number(e.target.value)))}
          />
        </div>
        <span className="k-scrubber__year type-label tabular">{new Date(now).getUTCFullYear()}</span>
      </div>
      <span className="k-scrubber__label type-label tabular" data-testid="scrub-label">
        {label}
      </span>
      <SegmentedControl
        aria-label="Jump"
        size="compact"
        items={[
          { value: "all", label: "All time" },
          { value: "now", label: "Now" },
        ]}
        value={jump}
        onValueChange={(v) => {
          onPlaying(false);
          onTime(v === "all" ? null : Date.now());
        }}
      />
    </div>
  );
}
