// The "Your usage" tab: speed against the last thirty days, the totals, where the words go by
// category, the streak calendar and the applications.
import { BarRow, StreakHeatmap } from "../../components/charts";
import { Icon } from "../../components/Icon";
import { Card, EmptyState, Gauge, StatTile } from "../../components/ui";
import { heatmapDate } from "../../lib/charts";
import { formatMonth } from "../../lib/format";
import { categoryLabel, grouped, plural, retentionNote, speedGauge } from "../../lib/insights";
import { ApplicationsCard } from "./ApplicationsCard";
import { CategoryIcon } from "./CategoryIcon";
import { useUsageInsights } from "./useUsageInsights";

const monthYear = formatMonth;

export function UsageTab() {
  const { record, failed, busy, assign } = useUsageInsights();
  if (failed) return <EmptyState headline="Your usage could not be read" description="Try again in a moment." />;
  if (!record) return <p className="type-body insights__waiting">Counting…</p>;
  if (record.dictations === 0)
    return (
      <EmptyState
        icon="chart"
        headline="Nothing to chart yet"
        description="Hold your push-to-talk key and say something."
      />
    );
  const gauge = speedGauge(record.wpm, record.wpm_trailing_30d);
  const categories = record.categories;
  const most = Math.max(0, ...categories.map((c) => c.words));
  const used = categories.filter((c) => c.dictations > 0).length;
  const note = retentionNote(record.retention, record.stored_dictations, record.dictations);
  return (
    <div className="insights-usage">
      <div className="insights-grid">
        <StatTile
          value={record.wpm === null ? "—" : grouped(record.wpm)}
          label={
            <>
              words per minute{" "}
              <span title="Words divided by the time you held the key." className="insights-hint">
                <Icon name="info" size={14} />
              </span>
            </>
          }
        >
          {gauge ? (
            <>
              <Gauge
                value={gauge.value}
                caption="Last 30 days"
                label={grouped(record.wpm_trailing_30d ?? 0)}
                valueText={`${grouped(record.wpm_trailing_30d ?? 0)} words per minute over the last thirty days, against ${grouped(record.wpm ?? 0)} all time`}
              />
              {gauge.note && <p className="type-body insights__note">{gauge.note}</p>}
            </>
          ) : (
            <Gauge
              value={0}
              caption="Last 30 days"
              label="—"
              valueText="No timed dictations in the last thirty days"
              className="gauge--disabled"
            />
          )}
        </StatTile>
        <StatTile value={grouped(record.words)} label="total words dictated">
          <p className="type-body insights__note">
            {record.first_day ? `Since ${monthYear(record.first_day)}` : "Since you installed Kivo"}
          </p>
        </StatTile>
        <StatTile value={grouped(record.dictations)} label="dictations" className="insights-span2">
          <p className="type-body insights__note">across {plural(record.active_days, "day", "days")}</p>
        </StatTile>
        <Card title="Where you dictate" meta={`Categories used | ${used}`} className="insights-span2">
          {categories.map((c) => (
            <BarRow
              key={c.category}
              icon={<CategoryIcon category={c.category} />}
              value={record.stored_words > 0 ? c.words / record.stored_words : 0}
              count={`${grouped(c.words)} ${categoryLabel(c.category)}`}
              tone={most > 0 && c.words === most ? "strong" : "medium"}
              disabled={c.dictations === 0}
            />
          ))}
          {note && <p className="type-body insights__note">{note}</p>}
        </Card>
        <Card
          title={`${record.day_streak} day streak`}
          meta={`Longest streak | ${plural(record.longest_streak, "day", "days")}`}
          className="insights-span2"
        >
          <StreakHeatmap
            days={record.calendar.map((d) => ({ date: d.day, value: d.words }))}
            label="Words dictated per day"
            formatCell={(v, date) =>
              v <= 0
                ? `No dictation on ${heatmapDate(date)}`
                : `${grouped(v)} ${v === 1 ? "word" : "words"} on ${heatmapDate(date)}`
            }
          />
        </Card>
      </div>
      <ApplicationsCard apps={record.apps} busy={busy} assign={assign} />
    </div>
  );
}
