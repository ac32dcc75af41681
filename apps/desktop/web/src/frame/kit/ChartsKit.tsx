// The design kit's charts on fixed sample data: bar rows, a streak heatmap and columns.
import { BarRow, Columns, StreakHeatmap } from "../../components/ui";
import { Kit } from "./Kit";

// Fixed sample data: a year of activity ending on a fixed day, a week of columns.
const SAMPLE_END = "2026-03-18";
const SAMPLE_DAYS = Array.from({ length: 300 }, (_, i) => {
  const d = new Date(Date.UTC(2026, 2, 18) - i * 86_400_000);
  return { date: d.toISOString().slice(0, 10), value: (i * 7) % 11 === 0 ? 0 : ((i * 13) % 23) + 1 };
});
const SAMPLE_COLUMNS = [
  "Mon",
  "Tue",
  "Wed",
  "Thu",
  "Fri",
  "Sat",
  "Sun",
  "Mon",
  "Tue",
  "Wed",
  "Thu",
  "Fri",
  "Sat",
  "Sun",
].map((label, i) => ({
  key: `d${i}`,
  label,
  value: [4, 9, 2, 12, 7, 0, 1, 6, 11, 3, 8, 5, 0, 2][i],
}));

export function ChartsKit() {
  return (
    <>
      <Kit caption="Bar row">
        <div className="kit__stack">
          <BarRow icon="monitor" label="Editor" value={0.62} count={412} />
          <BarRow icon="chat" label="Mail" value={0.21} count={140} tone="medium" />
          <BarRow icon="note" label="Notes" value={0.02} count={9} />
          <BarRow icon="hash" label="Terminal" value={0} count={0} percentLabel="none" disabled />
        </div>
      </Kit>
      <Kit caption="Streak heatmap">
        <StreakHeatmap days={SAMPLE_DAYS} weeks={26} endDate={SAMPLE_END} label="Sample activity" />
      </Kit>
      <Kit caption="Columns">
        <Columns
          className="kit__columns"
          columns={SAMPLE_COLUMNS}
          formatColumn={(c) => `${c.value} dictations on ${c.label}`}
        />
      </Kit>
    </>
  );
}
