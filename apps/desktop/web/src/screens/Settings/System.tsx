// The System pane: launch at login, the overlay, how text is delivered, notifications, the meeting
// recorder with its calendar feeds, and the knowledge graph with its jobs and embedding model.
import { useEffect, useRef, useState } from "react";
import { errorText, graphJobApi, invokeCommand, logFailure, meetingApi, subscribeWhileMounted } from "../../api/client";
import { Badge, Button, Field, Modal, Select, TextInput, Toggle } from "../../components/ui";
import { formatBytesBinary, formatTimeOfDay } from "../../lib/format";
import { etaText } from "../../lib/graph";
import { Group, NOT_SAVED, NoticeLine, withStored, type Notice } from "./common";
import type { PaneProps } from "./SettingsDialog";
import { errorSentence } from "../../lib/errors";

export { etaText };

/* eslint-disable @typescript-eslint/no-explicit-any -- the backend's records arrive as untyped JSON and are read field by field */
type SystemOptions = { launch_at_login: boolean; hud_enabled: boolean; notifications_enabled: boolean; inject_on_pause: boolean; injection: string };
type MeetingOptions = Record<string, any> & { detect_calls: string; calendar_feeds: string[] };
type GraphOptions = Record<string, any> & { enabled: boolean; inference_minutes: number };
type JobStatus = {
  phase: string;
  done: number;
  total: number;
  pending_sources: number;
  waiting_for: string | null;
  eta_secs: number | null;
  last_run_at: string | null;
  last_reasoning_at: string | null;
  stale_chunks: number;
  message: string | null;
};
type ModelStatus = { phase: string; installed: boolean; label: string | null; bytes: number; received: number; total: number; llm_installed: boolean; message: string | null };

const SYSTEM_DEFAULTS: SystemOptions = { launch_at_login: false, hud_enabled: true, notifications_enabled: true, inject_on_pause: true, injection: "send-input" };
const IDLE = ["idle", "ready", "failed", "cancelled"];
// The backend keeps at most this many calendar feeds.
const MAX_CALENDAR_FEEDS = 20;

export function storedWhen(text: string): string {
  const iso = text.includes("T") || text.endsWith("Z") ? text : `${text.replace(" ", "T")}Z`;
  const t = Date.parse(iso);
  if (Number.isNaN(t)) return text;
  return new Date(t).toLocaleString(undefined, { day: "numeric", month: "short", hour: "numeric", minute: "2-digit" });
}

export function jobStatusText(s: JobStatus | null): string {
  if (!s) return "";
  if (s.waiting_for === "recording") return "Paused while a recording runs.";
  if (s.waiting_for === "outline") return "Paused while an outline is written.";
  if (s.waiting_for === "chat") return "Paused while Chat answers.";
  const more = s.pending_sources > 0 ? ` ${s.pending_sources} more waiting.` : "";
  switch (s.phase) {
    case "queued":
      return "Waiting to start.";
    case "loading":
      return "Loading the models. About ten seconds.";
    case "embedding":
      return `Embedding part ${s.done} of ${s.total}.${more}`;
    case "extracting":
      return `Reading part ${s.done} of ${s.total}.${etaText(s.eta_secs)}${more}`;
    case "resolving":
      return "Matching names.";
    case "adjudicating":
      return "Checking for duplicates.";
    case "typing":
      return "Deciding types.";
    case "growing":
      return "Growing the vocabulary.";
    case "reasoning":
      return "Running inference.";
    case "ready":
      return s.last_run_at ? `Last run ${storedWhen(s.last_run_at)}.` : "";
    case "failed":
      return errorSentence(s.message, "The last run failed.");
    case "cancelled":
      return "Cancelled.";
    default:
      return "";
  }
}

export function jobErrorText(e: unknown): string {
  const t = typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
  if (t.includes("model-missing")) return "Install the notes model first.";
  if (t.includes("embed-missing")) return "Install the embedding model first.";
  if (t.includes("disabled")) return "Switch the graph on first.";
  if (t.includes("busy")) return "A job is already running.";
  return t;
}

function modelStatusText(s: ModelStatus | null): string {
  if (!s || s.phase === "checking") return "Checking what is on disk.";
  const texts: Record<string, string> = {
    missing: "Not installed. The graph is off until it is.",
    downloading: "Downloading. Cancelling keeps what has arrived.",
    verifying: "Checking the download against its SHA-256 pin.",
    installed: "Installed.",
  };
  if (s.phase === "failed") return errorSentence(s.message, "The download failed.");
  return texts[s.phase] ?? "Unrecognised state. The log has the detail.";
}

const eventsText = (n: number) => `${n} ${n === 1 ? "event" : "events"} this week`;

function calendarText(c: any): string {
  if (!c) return "—";
  if (c.error) return c.error;
  if (c.fetched_at_ms === null || c.fetched_at_ms === undefined) return "Not read yet.";
  const time = new Date(c.fetched_at_ms).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
  const next = c.upcoming?.[0];
  return next ? `Read ${time}, ${eventsText(c.events)}. Next: ${next.title}, ${formatTimeOfDay(next.start_ms)}.` : `Read ${time}, ${eventsText(c.events)}.`;
}

export function SystemPane({ onFixed }: PaneProps) {
  const [system, setSystem] = useState<SystemOptions>(SYSTEM_DEFAULTS);
  const [meeting, setMeeting] = useState<MeetingOptions | null>(null);
  const [graph, setGraph] = useState<GraphOptions | null>(null);
  const [fieldError, setFieldError] = useState<{ field: string; message: string } | null>(null);
  const [calendar, setCalendar] = useState<any>(null);
  const [feed, setFeed] = useState("");
  const [calendarNotice, setCalendarNotice] = useState<Notice>(null);
  const [checking, setChecking] = useState(false);
  const [job, setJob] = useState<JobStatus | null>(null);
  const [model, setModel] = useState<ModelStatus | null>(null);
  const [graphNotice, setGraphNotice] = useState<Notice>(null);
  const [inferenceNotice, setInferenceNotice] = useState<Notice>(null);
  const [advanced, setAdvanced] = useState(false);
  const [rebuildOpen, setRebuildOpen] = useState(false);
  const [rebuilding, setRebuilding] = useState(false);
  const timers = useRef<Array<ReturnType<typeof setTimeout>>>([]);

  const readCalendar = () => meetingApi.calendarStatus().then(setCalendar, (e) => logFailure("calendar-status", e));
  const later = (ms: number, f: () => void) => timers.current.push(setTimeout(f, ms));

  useEffect(() => {
    invokeCommand<any>("get_settings").then(
      (s) => {
        setSystem({
          launch_at_login: s.launch_at_login,
          hud_enabled: s.hud_enabled,
          notifications_enabled: s.notifications_enabled,
          inject_on_pause: s.inject_on_pause,
          injection: s.injection,
        });
        setMeeting(s.meeting ?? null);
        setGraph(s.graph ?? null);
      },
      (e) => logFailure("get-settings", e),
    );
    readCalendar();
    graphJobApi.status().then((s) => setJob(s as JobStatus), (e) => logFailure("graph-status", e));
    graphJobApi.modelStatus().then((s) => setModel(s as ModelStatus), (e) => logFailure("graph-model-status", e));
    const stops = [
      subscribeWhileMounted<{ kind: string; status?: JobStatus }>("kivo://graph", (p) => {
        if (p?.kind === "extraction" && p.status) setJob(p.status);
      }, "graph-events"),
      subscribeWhileMounted<ModelStatus>("kivo://graph-model", setModel, "graph-model-events"),
    ];
    const pending = timers.current;
    return () => {
      stops.forEach((s) => s());
      pending.forEach(clearTimeout);
    };
  }, []);

  const changeSystem = (field: keyof SystemOptions, value: unknown) => {
    setFieldError(null);
    invokeCommand<any>("set_system_options", { options: { ...system, [field]: value } }).then(
      (s) => {
        setSystem({
          launch_at_login: s.launch_at_login,
          hud_enabled: s.hud_enabled,
          notifications_enabled: s.notifications_enabled,
          inject_on_pause: s.inject_on_pause,
          injection: s.injection,
        });
        onFixed();
      },
      (e) => {
        logFailure("set-system-options", e);
        setFieldError({ field, message: NOT_SAVED });
      },
    );
  };
  const changeMeeting = (field: string, options: MeetingOptions) => {
    setFieldError(null);
    return invokeCommand<any>("set_meeting_options", { options }).then(
      (s) => {
        setMeeting(s.meeting);
        return true;
      },
      (e) => {
        logFailure("set-meeting-options", e);
        setFieldError({ field, message: NOT_SAVED });
        return false;
      },
    );
  };
  const changeGraph = (field: string, patch: Partial<GraphOptions>) => {
    if (!graph) return;
    setFieldError(null);
    graphJobApi.setOptions({ ...graph, ...patch }).then(
      (s: any) => setGraph(s.graph),
      (e) => {
        logFailure("set-graph-options", e);
        setFieldError({ field, message: NOT_SAVED });
      },
    );
  };
  const errorOf = (field: string) => (fieldError?.field === field ? fieldError.message : undefined);

  const addFeed = () => {
    const url = feed.trim();
    if (url === "" || !meeting || checking) return;
    if (meeting.calendar_feeds.includes(url)) {
      setCalendarNotice({ ok: false, message: "That address is already in the list." });
      return;
    }
    if (meeting.calendar_feeds.length >= MAX_CALENDAR_FEEDS) {
      setCalendarNotice({ ok: false, message: `Kivo reads up to ${MAX_CALENDAR_FEEDS} calendars; remove one to add another.` });
      return;
    }
    setCalendarNotice(null);
    setChecking(true);
    meetingApi.testFeed(url).then(
      (r: any) => {
        setChecking(false);
        void changeMeeting("calendar", { ...meeting, calendar_feeds: [...meeting.calendar_feeds, url] });
        setFeed("");
        setCalendarNotice({
          ok: true,
          message: r.next
            ? `Added. ${eventsText(r.events)}. Next: ${r.next.title}, ${formatTimeOfDay(r.next.start_ms)}.`
            : `Added. ${eventsText(r.events)}, nothing coming up.`,
        });
        later(3000, readCalendar);
      },
      (e) => {
        logFailure("calendar-test-feed", e);
        setChecking(false);
        setCalendarNotice({ ok: false, message: errorText(e, String(e)) });
      },
    );
  };
  const removeFeed = (url: string) => {
    if (!meeting) return;
    setCalendarNotice(null);
    void changeMeeting("calendar", { ...meeting, calendar_feeds: meeting.calendar_feeds.filter((f) => f !== url) });
    later(1000, readCalendar);
  };

  const running = !!job && !IDLE.includes(job.phase);
  const enabled = !!graph?.enabled;
  const jobCall = (label: string, f: () => Promise<unknown>, setNotice = setGraphNotice, ok?: string) => {
    setNotice(null);
    f().then(
      (s) => {
        setJob(s as JobStatus);
        if (ok) setNotice({ ok: true, message: ok });
      },
      (e) => {
        logFailure(label, e);
        setNotice({ ok: false, message: jobErrorText(e) });
      },
    );
  };
  const modelCall = (label: string, f: () => Promise<unknown>, ok?: string) => {
    setGraphNotice(null);
    f().then(
      (s) => {
        setModel(s as ModelStatus);
        if (ok) setGraphNotice({ ok: true, message: ok });
      },
      (e) => {
        logFailure(label, e);
        const t = errorText(e, String(e));
        setGraphNotice({ ok: false, message: label === "graph-model-remove" && t.includes("busy") ? "The graph is being read. Try again when it is done." : t });
      },
    );
  };
  const sources: Array<[string, string]> = [
    ["read_notes", "Notes"],
    ["read_dictations", "Dictations"],
    ["read_outlines", "Meeting outlines"],
  ];
  const modelBusy = !!model && ["checking", "downloading", "verifying"].includes(model.phase);

  return (
    <div className="pane">
      <Group title="App settings">
        <Field label="Launch at login" error={errorOf("launch_at_login")}>
          <Toggle checked={system.launch_at_login} onCheckedChange={(v) => changeSystem("launch_at_login", v)} />
        </Field>
        <Field label="Show the dictation overlay" error={errorOf("hud_enabled")}>
          <Toggle checked={system.hud_enabled} onCheckedChange={(v) => changeSystem("hud_enabled", v)} />
        </Field>
      </Group>
      <Group title="Dictation" note="Pasting replaces your clipboard.">
        <Field label="Type each sentence as you pause" error={errorOf("inject_on_pause")}>
          <Toggle checked={system.inject_on_pause} onCheckedChange={(v) => changeSystem("inject_on_pause", v)} />
        </Field>
        <Field label="How text reaches the app" error={errorOf("injection")}>
          <Select value={system.injection} onChange={(e) => changeSystem("injection", e.target.value)}>
            <option value="send-input">Type it</option>
            <option value="clipboard">Paste it</option>
          </Select>
        </Field>
      </Group>
      <Group title="Notifications">
        <Field label="Show notifications in the bell" error={errorOf("notifications_enabled")}>
          <Toggle checked={system.notifications_enabled} onCheckedChange={(v) => changeSystem("notifications_enabled", v)} />
        </Field>
      </Group>
      <Group title="Meeting recorder">
        <Field label="When a call is detected" hint="Teams, Zoom and other call apps playing audio." error={errorOf("detect_calls")} disabled={!meeting}>
          <Select value={meeting?.detect_calls ?? "off"} onChange={(e) => meeting && void changeMeeting("detect_calls", { ...meeting, detect_calls: e.target.value })}>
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
          <div className="calendar">
            <div className="calendar__add">
              <TextInput
                placeholder="https://…/calendar.ics"
                aria-label="Calendar feed address"
                autoComplete="off"
                spellCheck={false}
                disabled={!meeting || checking}
                value={feed}
                onChange={(e) => {
                  setFeed(e.target.value);
                  setCalendarNotice(null);
                }}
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
            <NoticeLine notice={calendarNotice} />
            {meeting && meeting.calendar_feeds.length > 0 && (
              <ul className="calendar__feeds">
                {meeting.calendar_feeds.map((f) => (
                  <li key={f}>
                    <span className="selectable calendar__url" title={f}>
                      {f}
                    </span>
                    <Button size="small" variant="ghost" aria-label={`Remove ${f}`} onClick={() => removeFeed(f)}>
                      Remove
                    </Button>
                  </li>
                ))}
                <li className="type-body calendar__status">{calendarText(calendar)}</li>
              </ul>
            )}
          </div>
        </Field>
        <Field label="Stop when the call ends" hint="Only for a recording Kivo started itself." error={errorOf("auto_stop")}>
          <Toggle
            checked={meeting ? !!meeting.auto_stop : true}
            disabled={!meeting || meeting.detect_calls !== "record"}
            onCheckedChange={(v) => meeting && void changeMeeting("auto_stop", { ...meeting, auto_stop: v })}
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
            <Toggle checked={!!meeting?.[key]} disabled={!meeting} onCheckedChange={(v) => meeting && void changeMeeting(key, { ...meeting, [key]: v })} />
          </Field>
        ))}
      </Group>
      <Group title="Knowledge graph">
        <Field
          label="Build a knowledge graph"
          hint={model && model.llm_installed === false ? "Install the notes model first." : "Reads what is on disk, then new material."}
          error={errorOf("enabled")}
        >
          <Toggle checked={enabled} disabled={!graph || model?.llm_installed === false} onCheckedChange={(v) => changeGraph("enabled", { enabled: v })} />
        </Field>
        <Field label="Read" hint="Outlines carry a meeting. Reading transcripts is under Advanced." error={errorOf("read")}>
          <div role="group" aria-label="What the graph reads" className="segmented">
            {sources.map(([key, label]) => (
              <button
                key={key}
                type="button"
                className="segmented__item type-label"
                aria-pressed={!!graph?.[key]}
                disabled={!graph}
                onClick={() => changeGraph("read", { [key]: !graph?.[key] })}
              >
                {label}
              </button>
            ))}
          </div>
        </Field>
        <Field label="Extract now" hint={jobStatusText(job) || "Reads what has arrived since the last run."}>
          {running ? (
            <Button onClick={() => jobCall("cancel-graph-job", graphJobApi.cancelJob)}>Cancel</Button>
          ) : (
            <Button disabled={!enabled} onClick={() => jobCall("extract-graph-now", graphJobApi.extractNow)}>
              Extract now
            </Button>
          )}
        </Field>
        {!!job && job.stale_chunks > 0 && (
          <Field label={`${job.stale_chunks} ${job.stale_chunks === 1 ? "chunk" : "chunks"} read with an older ontology`}>
            <Button size="small" disabled={!enabled || running} onClick={() => jobCall("extract-graph-now", graphJobApi.extractNow)}>
              Re-extract
            </Button>
          </Field>
        )}
        <NoticeLine notice={graphNotice} />
        <button type="button" className="disclosure type-label" aria-expanded={advanced} onClick={() => setAdvanced(!advanced)}>
          <span className="disclosure__mark" aria-hidden="true">
            ›
          </span>
          Advanced
        </button>
        {advanced && (
          <div className="disclosure__body">
            <Field label="Run after new material arrives" error={errorOf("auto_extract")}>
              <Toggle checked={!!graph?.auto_extract} disabled={!graph} onCheckedChange={(v) => changeGraph("auto_extract", { auto_extract: v })} />
            </Field>
            <Field label="Read transcripts too" hint="About an hour of model time per meeting hour without a GPU." error={errorOf("read_transcripts")}>
              <Toggle checked={!!graph?.read_transcripts} disabled={!graph} onCheckedChange={(v) => changeGraph("read_transcripts", { read_transcripts: v })} />
            </Field>
            <Field label="Check the graph every" error={errorOf("inference_minutes")}>
              <Select
                value={String(graph?.inference_minutes ?? 0)}
                disabled={!graph}
                onChange={(e) => changeGraph("inference_minutes", { inference_minutes: Number(e.target.value) })}
              >
                {withStored<number>(
                  [
                    [0, "Off"],
                    [30, "30 min"],
                    [60, "1 hour"],
                    [180, "3 hours"],
                  ],
                  graph?.inference_minutes,
                  (v) => `${v} min`,
                ).map(([v, l]) => (
                  <option key={v} value={String(v)}>
                    {l}
                  </option>
                ))}
              </Select>
            </Field>
            <Field
              label="Run inference now"
              hint={job?.last_reasoning_at ? `Last run ${storedWhen(job.last_reasoning_at)}.` : "Finds facts that follow from the ones stored."}
            >
              <Button disabled={!enabled || running} onClick={() => jobCall("run-graph-reasoning", graphJobApi.runReasoning, setInferenceNotice, "Inference started.")}>
                Run now
              </Button>
            </Field>
            <NoticeLine notice={inferenceNotice} />
            <Field label="Grow the vocabulary from text" error={errorOf("auto_extend_ontology")}>
              <Toggle
                checked={!!graph?.auto_extend_ontology}
                disabled={!graph}
                onCheckedChange={(v) => changeGraph("auto_extend_ontology", { auto_extend_ontology: v })}
              />
            </Field>
            <Field label={model?.label || "Embedding model"} hint={modelStatusText(model)}>
              <div className="pane-actions">
                {!model ? (
                  <Button variant="primary" disabled>
                    Install
                  </Button>
                ) : model.phase === "installed" ? (
                  <>
                    <Badge tone="accent">Ready</Badge>
                    <Button onClick={() => modelCall("graph-model-remove", graphJobApi.removeModel, "The embedding model was removed.")}>Remove</Button>
                  </>
                ) : modelBusy ? (
                  <Button onClick={() => modelCall("graph-model-cancel", graphJobApi.cancelInstall)}>Cancel</Button>
                ) : model.phase === "failed" ? (
                  <>
                    <Badge tone="danger">Failed</Badge>
                    <Button onClick={() => modelCall("graph-model-install", graphJobApi.installModel)}>Try again</Button>
                  </>
                ) : (
                  <Button variant="primary" onClick={() => modelCall("graph-model-install", graphJobApi.installModel)}>
                    Install {formatBytesBinary(model.bytes)}
                  </Button>
                )}
              </div>
            </Field>
            <Field label="Read everything again" hint="Merges and fact decisions are lost. The ontology stays.">
              <Button disabled={!enabled || running} onClick={() => setRebuildOpen(true)}>
                Rebuild…
              </Button>
            </Field>
          </div>
        )}
      </Group>
      <Modal
        open={rebuildOpen}
        title="Read everything again?"
        onClose={() => setRebuildOpen(false)}
        onConfirm={() => {
          setRebuilding(true);
          setGraphNotice(null);
          graphJobApi.rebuild().then(
            (s) => {
              setJob(s as JobStatus);
              setGraphNotice({ ok: true, message: "Rebuilding. Every source is read again." });
              setRebuilding(false);
              setRebuildOpen(false);
            },
            (e) => {
              logFailure("rebuild-graph", e);
              setGraphNotice({ ok: false, message: jobErrorText(e) });
              setRebuilding(false);
              setRebuildOpen(false);
            },
          );
        }}
        confirmLabel={rebuilding ? "Rebuilding…" : "Rebuild"}
        confirmDisabled={rebuilding}
      >
        <p className="type-body">Every entity and fact is removed and read again.</p>
        <p className="type-body">Merges and fact decisions are lost. The ontology stays.</p>
      </Modal>
    </div>
  );
}
