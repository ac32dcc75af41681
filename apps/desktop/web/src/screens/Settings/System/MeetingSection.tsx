// The meeting recorder: what a detected call does, the calendar feeds, and the work after a meeting.
import { useEffect, useReducer, useRef, useState } from "react";
import { errorText, logFailure, meetingApi } from "../../../api/client";
import { Button, Field, Select, TextInput, Toggle } from "../../../components/ui";
import { formatTimeOfDay } from "../../../lib/format";
import { Group, NoticeLine, withStored, type FieldErrors, type Notice } from "../common";
import { calendarText, eventsText, maskedFeedAddress, type CalendarStatus } from "./texts";
import type { MeetingOptions } from "./useSystemSettings";

// The backend keeps at most this many calendar feeds.
const MAX_CALENDAR_FEEDS = 20;

type Props = {
  meeting: MeetingOptions | null;
  fields: FieldErrors;
  onChange: (field: string, options: MeetingOptions) => Promise<boolean>;
};

export function MeetingSection({ meeting, fields, onChange }: Props) {
  const { errorOf } = fields;
  return (
    <Group title="Meeting recorder">
      <Field
        label="When a call is detected"
        hint="Teams, Zoom and other call apps playing audio."
        error={errorOf("detect_calls")}
        disabled={!meeting}
      >
        <Select
          value={meeting?.detect_calls ?? "off"}
          onChange={(e) => meeting && void onChange("detect_calls", { ...meeting, detect_calls: e.target.value })}
        >
          {withStored(
            [
              ["off", "Never"],
              ["notify", "Ask me first"],
              ["record", "Start recording"],
            ],
            meeting?.detect_calls,
          ).map(([v, l]) => (
            <option key={v} value={v}>
              {l}
            </option>
          ))}
        </Select>
      </Field>
      <Field
        label="Calendar"
        hint={`ICS address from Google Calendar or Outlook. Up to ${MAX_CALENDAR_FEEDS} calendars${meeting ? ` (${meeting.calendar_feeds.length} added)` : ""}.`}
        error={errorOf("calendar")}
        disabled={!meeting}
      >
        <CalendarFeeds meeting={meeting} onChange={onChange} />
      </Field>
      <Field
        label="Stop when the call ends"
        hint="Only for a recording Kivo started itself."
        error={errorOf("auto_stop")}
      >
        <Toggle
          checked={meeting ? !!meeting.auto_stop : true}
          disabled={!meeting || meeting.detect_calls !== "record"}
          onCheckedChange={(v) => meeting && void onChange("auto_stop", { ...meeting, auto_stop: v })}
        />
      </Field>
      {(
        [
          ["polish_auto", "Make transcript readable"],
          ["notes_auto", "Write meeting outline"],
          ["allow_software_video_encoder", "Record the screen without a hardware encoder"],
        ] as const
      ).map(([key, label]) => (
        <Field key={key} label={label} error={errorOf(key)}>
          <Toggle
            checked={!!meeting?.[key]}
            disabled={!meeting}
            onCheckedChange={(v) => meeting && void onChange(key, { ...meeting, [key]: v })}
          />
        </Field>
      ))}
    </Group>
  );
}

// The address being typed, whether it is being checked, and what the last add or refusal said.
type FeedState = { feed: string; checking: boolean; notice: Notice };
type FeedAction =
  | { type: "typed"; feed: string }
  | { type: "refused"; message: string }
  | { type: "checking" }
  | { type: "added"; message: string }
  | { type: "checkFailed"; message: string }
  | { type: "removed" };

export function feedReducer(state: FeedState, action: FeedAction): FeedState {
  switch (action.type) {
    case "typed":
      return { ...state, feed: action.feed, notice: null };
    case "refused":
      return { ...state, notice: { ok: false, message: action.message } };
    case "checking":
      return { ...state, checking: true, notice: null };
    case "added":
      return { feed: "", checking: false, notice: { ok: true, message: action.message } };
    case "checkFailed":
      return { ...state, checking: false, notice: { ok: false, message: action.message } };
    case "removed":
      return { ...state, notice: null };
  }
}

// The feeds' status as the backend last read them, read again a while after a change.
function useCalendarStatus() {
  const [calendar, setCalendar] = useState<CalendarStatus | null>(null);
  const timers = useRef<Array<ReturnType<typeof setTimeout>>>([]);
  const read = () =>
    meetingApi.calendarStatus().then(
      (c) => setCalendar(c),
      (e) => logFailure("calendar-status", e),
    );
  useEffect(() => {
    read();
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, []);
  const readLater = (ms: number) => timers.current.push(setTimeout(read, ms));
  return { calendar, readLater };
}

// One kept feed: its address with its secrets hidden, whole only while the person asks to see it.
function FeedRow({ address, onRemove }: { address: string; onRemove: () => void }) {
  const [shown, setShown] = useState(false);
  const masked = maskedFeedAddress(address);
  const text = shown ? address : masked;
  return (
    <li>
      <span className="selectable calendar__url" title={text}>
        {text}
      </span>
      {masked !== address && (
        <Button size="small" variant="ghost" aria-pressed={shown} onClick={() => setShown(!shown)}>
          {shown ? "Hide" : "Show"}
        </Button>
      )}
      <Button size="small" variant="ghost" aria-label={`Remove ${masked}`} onClick={onRemove}>
        Remove
      </Button>
    </li>
  );
}

function CalendarFeeds({ meeting, onChange }: { meeting: MeetingOptions | null; onChange: Props["onChange"] }) {
  const [{ feed, checking, notice }, dispatch] = useReducer(feedReducer, { feed: "", checking: false, notice: null });
  const { calendar, readLater } = useCalendarStatus();

  const addFeed = () => {
    const url = feed.trim();
    if (url === "" || !meeting || checking) return;
    if (meeting.calendar_feeds.includes(url)) {
      dispatch({ type: "refused", message: "That address is already in the list." });
      return;
    }
    if (meeting.calendar_feeds.length >= MAX_CALENDAR_FEEDS) {
      dispatch({
        type: "refused",
        message: `Kivo reads up to ${MAX_CALENDAR_FEEDS} calendars; remove one to add another.`,
      });
      return;
    }
    dispatch({ type: "checking" });
    meetingApi.testFeed(url).then(
      (r) => {
        void onChange("calendar", { ...meeting, calendar_feeds: [...meeting.calendar_feeds, url] });
        dispatch({
          type: "added",
          message: r.next
            ? `Added. ${eventsText(r.events)}. Next: ${r.next.title}, ${formatTimeOfDay(r.next.start_ms)}.`
            : `Added. ${eventsText(r.events)}, nothing coming up.`,
        });
        readLater(3000);
      },
      (e) => {
        logFailure("calendar-test-feed", e);
        dispatch({ type: "checkFailed", message: errorText(e, String(e)) });
      },
    );
  };
  const removeFeed = (url: string) => {
    if (!meeting) return;
    dispatch({ type: "removed" });
    void onChange("calendar", { ...meeting, calendar_feeds: meeting.calendar_feeds.filter((f) => f !== url) });
    readLater(1000);
  };

  return (
    <div className="calendar">
      <div className="calendar__add">
        <TextInput
          placeholder="https://…/calendar.ics"
          aria-label="Calendar feed address"
          autoComplete="off"
          spellCheck={false}
          disabled={!meeting || checking}
          value={feed}
          onChange={(e) => dispatch({ type: "typed", feed: e.target.value })}
          onKeyDown={(e) => {
            if (e.key === "Enter") addFeed();
          }}
        />
        <Button
          size="small"
          disabled={!meeting || checking || feed.trim() === "" || meeting.calendar_feeds.length >= MAX_CALENDAR_FEEDS}
          onClick={addFeed}
        >
          {checking ? "Checking…" : "Add"}
        </Button>
      </div>
      <NoticeLine notice={notice} />
      {meeting && meeting.calendar_feeds.length > 0 && (
        <ul className="calendar__feeds">
          {meeting.calendar_feeds.map((f) => (
            <FeedRow key={f} address={f} onRemove={() => removeFeed(f)} />
          ))}
          <li className="type-body calendar__status">{calendarText(calendar)}</li>
        </ul>
      )}
    </div>
  );
}
