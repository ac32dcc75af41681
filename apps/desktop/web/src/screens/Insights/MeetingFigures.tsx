// The figures of the "Your meetings" tab: the totals as tiles, the time, people, sources and topics
// as bar charts, the person's action items, and the meetings as a table.
import { useMemo } from "react";
import type { MeetingInsights } from "../../api/commands";
import { BarRow, Columns } from "../../components/charts";
import { Badge, Card, Gauge, StatTile } from "../../components/ui";
import { navigate } from "../../frame/useRoute";
import { formatDuration, formatTimestamp, speakerLabel } from "../../lib/format";
import {
  bucketDescription,
  grouped,
  percent,
  plural,
  shareChange,
  signed,
  talkShare,
  timeBuckets,
  WEEKDAYS_LONG,
  type Range,
} from "../../lib/insights";
import { meetingTitle } from "../../lib/meeting";
import { openLink } from "../../lib/route";

const meetingsWord = (n: number) => plural(n, "meeting", "meetings");

function MeetingTiles({ record }: { record: MeetingInsights }) {
  const t = record.totals;
  const share = talkShare(t);
  const change = shareChange(t, record.previous);
  const words = t.words_you + t.words_them;
  const mean = t.meetings > 0 ? t.length_ms / t.meetings : 0;
  return (
    <div className="insights-grid">
      <StatTile value={grouped(t.meetings)} label={t.meetings === 1 ? "meeting" : "meetings"}>
        <p className="type-body insights__note">
          {formatDuration(t.length_ms)} in total · {formatDuration(mean)} on average
          {t.busiest_weekday !== null && t.meetings > 1 ? ` · most on ${WEEKDAYS_LONG[t.busiest_weekday]}s` : ""}
        </p>
      </StatTile>
      <StatTile value={share === null ? "—" : percent(share)} label="your talk share">
        <Gauge
          value={share ?? 0}
          label={share === null ? "—" : percent(share)}
          className={share === null ? "gauge--disabled" : undefined}
          valueText={
            share === null
              ? "Nothing transcribed in this range"
              : `${percent(share)} of transcribed time was the ${speakerLabel("you")} channel`
          }
        />
        {change !== null && (
          <p className="type-body insights__note">
            {change === 0 ? "Same as the period before" : `${signed(change)} points vs the period before`}
          </p>
        )}
      </StatTile>
      <StatTile value={grouped(words)} label="words transcribed">
        <BarRow
          value={words > 0 ? t.words_you / words : 0}
          count={`${grouped(t.words_you)} mic`}
          tone={t.words_you >= t.words_them ? "strong" : "medium"}
          disabled={words === 0}
        />
        <BarRow
          value={words > 0 ? t.words_them / words : 0}
          count={`${grouped(t.words_them)} speaker`}
          tone={t.words_you >= t.words_them ? "medium" : "strong"}
          disabled={words === 0}
        />
      </StatTile>
      <StatTile value={grouped(t.action_items)} label={t.action_items === 1 ? "action item" : "action items"}>
        <p className="type-body insights__note">
          {t.notes_ready === 0
            ? "No outlines yet"
            : `${t.action_items_you} for you · ${t.action_items - t.action_items_you} for others · ${t.open_questions} open ${t.open_questions === 1 ? "question" : "questions"}`}
        </p>
      </StatTile>
    </div>
  );
}

function MeetingShares({ record, range }: { record: MeetingInsights; range: Range }) {
  const t = record.totals;
  const buckets = useMemo(() => timeBuckets(range.from, range.to, record.days), [range.from, range.to, record.days]);
  const { attendees, apps, topics } = record;
  const topAttendee = Math.max(0, ...attendees.map((a) => a.length_ms));
  const topApp = Math.max(0, ...apps.map((a) => a.length_ms));
  const topTopic = Math.max(0, ...topics.map((a) => a.meetings));
  return (
    <>
      <Card title="Time in meetings" meta={meetingsWord(t.meetings)} className="insights-span2">
        <Columns
          columns={buckets.buckets.map((b) => ({ key: b.key, label: b.label, value: b.length_ms, b }))}
          formatColumn={(c) => bucketDescription(c.b)}
        />
      </Card>
      <Card title="Who you meet with" meta={plural(attendees.length, "name", "names")} className="insights-span2">
        {attendees.length === 0 ? (
          <p className="type-body">No calendar names.</p>
        ) : (
          attendees.map((a, i) => (
            <BarRow
              key={a.name}
              value={topAttendee > 0 ? a.length_ms / topAttendee : 0}
              percentLabel={formatDuration(a.length_ms)}
              count={`${a.name} · ${meetingsWord(a.meetings)}`}
              tone={i === 0 ? "strong" : "medium"}
            />
          ))
        )}
      </Card>
      <Card title="Where you meet" meta={plural(apps.length, "source", "sources")} className="insights-span2">
        {apps.map((a, i) => (
          <BarRow
            key={a.app ?? "(hand)"}
            value={topApp > 0 ? a.length_ms / topApp : 0}
            percentLabel={formatDuration(a.length_ms)}
            count={`${a.app ?? "Started by hand"} · ${meetingsWord(a.meetings)}`}
            tone={i === 0 ? "strong" : "medium"}
          />
        ))}
      </Card>
      <Card title="What you talk about" meta={plural(t.notes_ready, "outline", "outlines")} className="insights-span2">
        {topics.length === 0 ? (
          <p className="type-body">{t.notes_ready === 0 ? "No outlines yet." : "No topics named."}</p>
        ) : (
          topics.map((tp, i) => (
            <BarRow
              key={tp.topic}
              value={topTopic > 0 ? tp.meetings / topTopic : 0}
              percentLabel={meetingsWord(tp.meetings)}
              count={tp.topic}
              tone={i === 0 ? "strong" : "medium"}
            />
          ))
        )}
      </Card>
    </>
  );
}

function MeetingActionItems({ record, open }: { record: MeetingInsights; open: (id: number) => void }) {
  const t = record.totals;
  const items = record.action_items;
  return (
    <Card title="Your action items" meta={`${items.length} for you`} className="insights-full">
      {items.length === 0 ? (
        <p className="type-body">{t.notes_ready === 0 ? "No outlines yet." : "Nothing for you."}</p>
      ) : (
        <ol className="insights-actions">
          {items.map((a, i) => (
            <li key={i}>
              <button type="button" className="insights-actions__item" onClick={() => open(a.meeting_id)}>
                <span className="type-label">{a.task}</span>
                {a.due && <span className="type-body"> due {a.due}</span>}
                <span className="type-body insights__note">
                  {meetingTitle(a.meeting_title)} · {formatTimestamp(a.started_at)}
                </span>
              </button>
            </li>
          ))}
        </ol>
      )}
    </Card>
  );
}

function MeetingTable({ meetings, open }: { meetings: MeetingInsights["meetings"]; open: (id: number) => void }) {
  return (
    <Card
      title="Meetings"
      meta={meetings.length >= 200 ? "Newest 200" : meetingsWord(meetings.length)}
      className="insights-full"
    >
      <div className="insights-table__head type-micro" aria-hidden="true">
        <span>Title</span>
        <span>When</span>
        <span>Length</span>
        <span>You spoke</span>
        <span>Words</span>
        <span>Actions</span>
        <span>Outline</span>
      </div>
      {meetings.map((m) => {
        const s = talkShare(m);
        const name = `${meetingTitle(m.title)}, ${formatTimestamp(m.started_at)}, ${formatDuration(m.length_ms)}, you spoke ${s === null ? "—" : percent(s)}, ${m.words} words, ${m.action_items} action items, outline ${m.notes_ready ? "ready" : "not generated"}`;
        return (
          <button key={m.id} type="button" className="insights-table__row" aria-label={name} onClick={() => open(m.id)}>
            <span className="type-label">
              {meetingTitle(m.title)}
              {m.state === "failed" && (
                <Badge tone="danger" className="meeting-list__badge">
                  Interrupted
                </Badge>
              )}
            </span>
            <span className="type-body">{formatTimestamp(m.started_at)}</span>
            <span className="type-body">{formatDuration(m.length_ms)}</span>
            <span className="type-body">{s === null ? "—" : percent(s)}</span>
            <span className="type-body tabular">{grouped(m.words)}</span>
            <span className="type-body tabular">{m.action_items}</span>
            <span className="type-body">{m.notes_ready ? "✓" : "—"}</span>
          </button>
        );
      })}
    </Card>
  );
}

export function Figures({ record, range }: { record: MeetingInsights; range: Range }) {
  const open = (id: number) => navigate(openLink("meeting", id));
  return (
    <>
      <MeetingTiles record={record} />
      <div className="insights-grid">
        <MeetingShares record={record} range={range} />
        <MeetingActionItems record={record} open={open} />
        <MeetingTable meetings={record.meetings} open={open} />
      </div>
    </>
  );
}
