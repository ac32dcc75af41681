// The "Your meetings" tab: figures of the recorded meetings over a chosen date range, against the
// period of the same length before it.
import { useEffect, useState } from "react";
import { logFailure, meetingInsights } from "../../api/client";
import type { MeetingInsights } from "../../api/commands";
import { EmptyState, Select } from "../../components/ui";
import { addDays, localToday, PRESETS, presetRange } from "../../lib/insights";
import { Figures } from "./MeetingFigures";

export function useMeetingRange() {
  const today = localToday();
  const [preset, setPreset] = useState("30d");
  const [custom, setCustom] = useState({ from: addDays(today, -29), to: today });
  const range = presetRange(preset, today, custom);
  return { preset, setPreset, custom, setCustom, range, today };
}
type RangeState = ReturnType<typeof useMeetingRange>;

export function DateRangePicker({ range }: { range: RangeState }) {
  return (
    <div className="date-range">
      <Select aria-label="Date range" value={range.preset} onChange={(e) => range.setPreset(e.target.value)}>
        {PRESETS.map(([v, l]) => (
          <option key={v} value={v}>
            {l}
          </option>
        ))}
      </Select>
      {range.preset === "custom" && (
        <>
          <input
            type="date"
            className="text-input date-range__input"
            aria-label="From"
            value={range.custom.from}
            max={range.custom.to || range.today}
            onChange={(e) => range.setCustom({ ...range.custom, from: e.target.value })}
          />
          <span className="type-body">to</span>
          <input
            type="date"
            className="text-input date-range__input"
            aria-label="To"
            value={range.custom.to}
            min={range.custom.from}
            max={range.today}
            onChange={(e) => range.setCustom({ ...range.custom, to: e.target.value })}
          />
        </>
      )}
    </div>
  );
}

export function MeetingsTab({ range: state }: { range: RangeState }) {
  const range = state.range;
  const [record, setRecord] = useState<MeetingInsights | null>(null);
  const [failed, setFailed] = useState(false);
  const [loading, setLoading] = useState(false);
  const from = range?.from ?? null;
  const to = range?.to ?? null;
  const valid = range !== null;
  useEffect(() => {
    if (!valid || to === null) return;
    let live = true;
    setLoading(true);
    meetingInsights(from, to)
      .then(
        (r) => {
          if (!live) return;
          setRecord(r);
          setFailed(false);
        },
        (e) => {
          logFailure("meeting-insights", e);
          if (live) setFailed(true);
        },
      )
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [valid, from, to]);
  if (!range) return <p className="type-body">Choose both dates, with the start first.</p>;
  if (failed) return <EmptyState headline="Your meetings could not be read" description="Try again in a moment." />;
  if (!record) return <p className="type-body insights__waiting">Counting…</p>;
  if (record.totals.meetings === 0)
    return range.from === null ? (
      <EmptyState icon="record" headline="No meetings recorded yet" description="Record one from the Meeting screen." />
    ) : (
      <EmptyState headline="Nothing in this range" description="Try a longer range." />
    );
  return (
    <div className={`insights-meetings ${loading ? "insights-meetings--busy" : ""}`} aria-busy={loading}>
      <Figures record={record} range={range} />
    </div>
  );
}
