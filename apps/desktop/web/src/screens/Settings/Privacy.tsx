// The Data and Privacy pane: what is kept on this computer, how long, and deleting it.
import { useCallback, useEffect, useState } from "react";
import { chatApi, errorText, graphJobApi, invokeCommand, logFailure, meetingApi, purgeDictationAudio, setDictationAudioRetention, setHistoryRetention, clearHistory, historyStats, subscribeWhileMounted } from "../../api/client";
import { Button, Field, Modal, Select, Toggle } from "../../components/ui";
import { formatBytes, formatBytesBinary } from "../../lib/format";
import { RecordingNoticeDialog } from "../Meeting/dialogs";
import { Facts, Group, NOT_SAVED, NoticeLine, withStored, type Notice } from "./common";
import type { PaneProps } from "./SettingsDialog";

/* eslint-disable @typescript-eslint/no-explicit-any -- the backend's records arrive as untyped JSON and are read field by field */
const DICTATION_LABELS: Record<string, string> = { "7d": "7 days", "30d": "30 days", "90d": "90 days", forever: "Forever", never: "Never store" };
const RECORDING_LABELS: Record<string, string> = { "7d": "7 days", "30d": "30 days", "90d": "90 days", forever: "As long as the dictation", never: "Do not record" };
const MEETING_LABELS: Record<string, string> = { "7d": "7 days", "30d": "30 days", "90d": "90 days", forever: "Forever", never: "Until the meeting ends" };
const ORDER = ["7d", "30d", "90d", "forever", "never"];

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
const choices = (labels: Record<string, string>, stored: string | undefined, keys = ORDER) =>
  withStored<string>(
    keys.map((k) => [k, labels[k]]),
    stored,
    (v) => labels[v] ?? v,
  );

export function meetingKeepHint(value: string | undefined, fallback: string, kind: string) {
  if (value === undefined) return fallback;
  if (value === "never") return "Deleted when the meeting ends.";
  if (value === "forever") return "Kept until you delete them.";
  return `Older ${kind} are deleted.`;
}

function consentSentence(c: any): string {
  if (c === undefined) return "—";
  if (c === null) return "Not accepted yet. You will see it before your first recording.";
  const t = Date.parse(String(c.acknowledged_at).replace(" ", "T") + "Z");
  const date = Number.isNaN(t) ? String(c.acknowledged_at) : new Date(t).toLocaleDateString(undefined, { day: "numeric", month: "short", year: "numeric" });
  return c.current ? `Accepted ${date}.` : `Accepted ${date}, but the wording has changed, so you will see it again.`;
}

export function PrivacyPane({ onFixed }: PaneProps) {
  const [settings, setSettings] = useState<any>(null);
  const [totals, setTotals] = useState<any>(null);
  const [paths, setPaths] = useState<any>(null);
  const [profile, setProfile] = useState<any>(null);
  const [meetingTotals, setMeetingTotals] = useState<any>(null);
  const [consent, setConsent] = useState<any>(undefined);
  const [chats, setChats] = useState<number | null>(null);
  const [graph, setGraph] = useState<any>(null);
  const [notice, setNotice] = useState<Notice>(null);
  const [meetingNotice, setMeetingNotice] = useState<Notice>(null);
  const [graphNotice, setGraphNotice] = useState<Notice>(null);
  const [confirm, setConfirm] = useState<"dictations" | "meetings" | "chats" | "graph" | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [readingNotice, setReadingNotice] = useState(false);

  const readTotals = useCallback(() => historyStats().then((t) => (setTotals(t), t as any), (e) => logFailure("history-stats", e)), []);
  const readProfile = () => invokeCommand("voice_profile").then(setProfile, (e) => logFailure("voice-profile", e));
  const readSettings = () => invokeCommand("get_settings").then(setSettings, (e) => logFailure("get-settings", e));
  const readConsent = () => meetingApi.consent().then(setConsent, (e) => logFailure("meeting-consent", e));
  const readChats = () => chatApi.count().then((n) => setChats(n as number), (e) => logFailure("chat-count", e));

  useEffect(() => {
    readSettings();
    invokeCommand("data_paths").then(setPaths, (e) => logFailure("data-paths", e));
    readTotals();
    readProfile();
    meetingApi.stats().then(setMeetingTotals, (e) => logFailure("meeting-stats", e));
    readConsent();
    readChats();
    graphJobApi.counts().then(setGraph, (e) => logFailure("graph-counts", e));
    return subscribeWhileMounted("kivo://history", () => void readTotals(), "history-events");
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the totals are read once when the pane opens, then on every history event
  }, []);

  const fail = (label: string, set = setNotice) => (e: unknown) => {
    logFailure(label, e);
    set({ ok: false, message: errorText(e, String(e)) });
  };

  const setContext = (enabled: boolean) => {
    setNotice(null);
    const old = settings;
    setSettings({ ...settings, context_awareness: enabled });
    invokeCommand("set_context_awareness", { enabled }).then(
      (s) => {
        setSettings(s);
        onFixed();
      },
      (e) => {
        setSettings(old);
        fail("set-context-awareness")(e);
      },
    );
  };
  const keepDictations = (value: string) => {
    setNotice(null);
    const before = totals?.dictations;
    setHistoryRetention(value).then((s: any) => {
      setSettings(s);
      void readTotals().then((t: any) => {
        const removed = Math.max(0, (before ?? 0) - (t?.dictations ?? before ?? 0));
        if (removed > 0) {
          const label = DICTATION_LABELS[s.history_retention] ?? s.history_retention;
          setNotice({ ok: true, message: `Kept ${label}. ${removed} older ${removed === 1 ? "dictation was" : "dictations were"} deleted.` });
        }
      });
    }, fail("set-history-retention"));
  };
  const keepRecordings = (value: string) => {
    setNotice(null);
    const before = totals?.dictation_audio_bytes ?? 0;
    setDictationAudioRetention(value).then((s: any) => {
      setSettings(s);
      void readTotals().then((t: any) => {
        const freed = before - (t?.dictation_audio_bytes ?? before);
        if (freed > 0) setNotice({ ok: true, message: `Deleted ${formatBytesBinary(freed)} of recordings.` });
      });
    }, fail("set-dictation-audio-retention"));
  };
  const purgeAudio = () => {
    setNotice(null);
    purgeDictationAudio().then((freed: any) => {
      void readTotals();
      setNotice({
        ok: true,
        message: freed > 0 ? `Deleted every recording and freed ${formatBytesBinary(freed)}. Your transcripts are untouched.` : "There were no recordings to delete.",
      });
    }, fail("purge-dictation-audio"));
  };
  const deleteProfile = () => {
    setBusy("profile");
    invokeCommand<number>("clear_voice_profile").then(
      (n) => {
        setBusy(null);
        setNotice({ ok: true, message: n > 0 ? `Deleted ${n} rows. Learning starts again with your next dictation.` : "There was nothing stored to delete." });
        readProfile();
      },
      (e) => {
        setBusy(null);
        logFailure("clear-voice-profile", e);
        setNotice({ ok: false, message: "The profile could not be deleted, so nothing was changed." });
      },
    );
  };
  const deleteDictations = () => {
    setBusy("dictations");
    setNotice(null);
    clearHistory().then(
      (r: any) => {
        setBusy(null);
        setConfirm(null);
        void readTotals();
        const freed = r.bytes_before - r.bytes_after + r.audio_bytes;
        const count = plural(r.removed, "dictation", "dictations");
        setNotice({ ok: true, message: freed > 0 ? `Deleted ${count} and every recording, freeing ${formatBytesBinary(freed)}.` : `Deleted ${count}.` });
      },
      (e) => {
        setBusy(null);
        setConfirm(null);
        fail("clear-history")(e);
      },
    );
  };
  const changeMeeting = (patch: Record<string, unknown>) => {
    if (!settings?.meeting) return;
    setMeetingNotice(null);
    const options = { ...settings.meeting, ...patch };
    setSettings({ ...settings, meeting: options });
    invokeCommand("set_meeting_options", { options }).then(setSettings, (e) => {
      logFailure("set-meeting-options", e);
      readSettings();
      setMeetingNotice({ ok: false, message: NOT_SAVED });
    });
  };
  const purgeMeetings = (scope: "video" | "audio" | "all") => {
    setMeetingNotice(null);
    setBusy(`meetings-${scope}`);
    const size = (t: any) => (!t ? 0 : scope === "video" ? t.video_bytes : scope === "audio" ? t.audio_bytes : t.audio_bytes + t.video_bytes + t.transcript_bytes);
    const before = meetingTotals;
    meetingApi.purge(scope).then(
      (after: any) => {
        setBusy(null);
        setConfirm(null);
        setMeetingTotals(after);
        const freed = Math.max(0, size(before) - size(after));
        if (scope === "all") {
          readConsent();
          const deleted = before && after ? Math.max(0, before.meetings - after.meetings) : 0;
          setMeetingNotice({
            ok: true,
            message: deleted > 0 ? `Deleted ${plural(deleted, "meeting", "meetings")}${freed > 0 ? ` and freed ${formatBytes(freed)}` : ""}.` : "Nothing was deleted.",
          });
        } else setMeetingNotice({ ok: true, message: freed > 0 ? `Freed ${formatBytes(freed)}.` : "Nothing was deleted." });
      },
      (e) => {
        setBusy(null);
        setConfirm(null);
        fail("purge-meetings", setMeetingNotice)(e);
      },
    );
  };
  const deleteChats = () => {
    setBusy("chats");
    chatApi.removeAll().then(
      (n: any) => {
        setBusy(null);
        setConfirm(null);
        setNotice({ ok: true, message: n > 0 ? `Deleted ${plural(n, "chat", "chats")}. The material they read is untouched.` : "There were no chats to delete." });
        readChats();
      },
      (e) => {
        setBusy(null);
        logFailure("delete-all-chats", e);
        setNotice({ ok: false, message: "The chats could not be deleted." });
      },
    );
  };
  const deleteGraph = () => {
    setBusy("graph");
    setGraphNotice(null);
    const before = graph;
    graphJobApi.purge("all").then(
      (after: any) => {
        setBusy(null);
        setConfirm(null);
        setGraph(after);
        const e = Math.max(0, (before?.entities ?? 0) - (after?.entities ?? 0));
        const f = Math.max(0, (before?.facts ?? 0) - (after?.facts ?? 0));
        setGraphNotice({
          ok: true,
          message: e === 0 && f === 0 ? "Nothing was deleted." : `Deleted ${plural(e, "entity", "entities")} and ${plural(f, "fact", "facts")}.`,
        });
      },
      (err) => {
        setBusy(null);
        setConfirm(null);
        fail("purge-graph", setGraphNotice)(err);
      },
    );
  };

  const audioOn = !!settings && settings.dictation_audio_retention !== "never";
  const m = settings?.meeting;
  const meetingBusy = busy?.startsWith("meetings-") ?? false;
  const mono = (t: string | undefined) => (t ? <span className="mono">{t}</span> : "—");

  return (
    <div className="pane">
      <p className="type-body pane-lead">Everything here stays on this computer. There is no server to send it to.</p>
      <Group>
        <Field label="Context awareness" hint="Record which application you dictated into." disabled={!settings}>
          <Toggle checked={!!settings?.context_awareness} disabled={!settings} onCheckedChange={setContext} />
        </Field>
        <Field
          label="Keep dictations for"
          hint={settings?.history_retention === "never" ? "Nothing is written down." : settings?.history_retention === "forever" ? "Kept until you delete them." : "Older dictations are deleted."}
          disabled={!settings}
        >
          <Select value={settings?.history_retention ?? "30d"} onChange={(e) => keepDictations(e.target.value)}>
            {choices(DICTATION_LABELS, settings?.history_retention).map(([v, l]) => (
              <option key={v} value={v}>
                {l}
              </option>
            ))}
          </Select>
        </Field>
        <Field label="Keep a recording of each dictation" hint="Lets you play a dictation back. Your voice stays on this computer." disabled={!settings}>
          <Toggle checked={audioOn} disabled={!settings} onCheckedChange={(on) => keepRecordings(on ? "7d" : "never")} />
        </Field>
        <Field
          label="Keep recordings for"
          hint={totals ? `${formatBytesBinary(totals.dictation_audio_bytes)} on this computer right now.` : "Recordings are deleted before the transcripts they belong to."}
          disabled={!settings || !audioOn}
        >
          <Select value={settings?.dictation_audio_retention ?? "never"} onChange={(e) => keepRecordings(e.target.value)}>
            {choices(RECORDING_LABELS, settings?.dictation_audio_retention, ["7d", "30d", "90d", "forever"]).map(([v, l]) => (
              <option key={v} value={v}>
                {l}
              </option>
            ))}
          </Select>
        </Field>
        <Field label="Delete all recordings" hint="Removes every saved recording. Your transcripts stay in the list.">
          <Button disabled={!totals || !(totals.dictation_audio_bytes > 0)} onClick={purgeAudio}>
            Delete recordings
          </Button>
        </Field>
        <Field label="Delete learned words" hint={profile ? `${plural(profile.stats.terms, "term", "terms")} across ${plural(profile.stats.classes, "kind", "kinds")} of application.` : "The words you often say."}>
          <Button disabled={!profile || profile.stats.terms === 0 || busy === "profile"} onClick={deleteProfile}>
            {busy === "profile" ? "Deleting…" : "Delete profile"}
          </Button>
        </Field>
        <Field label="Delete all dictations" hint={totals ? `${totals.dictations} stored right now.` : "Empties the history list."}>
          <Button disabled={!totals || totals.dictations === 0} onClick={() => setConfirm("dictations")}>
            Delete all…
          </Button>
        </Field>
      </Group>
      <NoticeLine notice={notice} />
      <Group title="Meetings">
        <Field label="Keep Mic and Speaker separately" disabled={!m}>
          <Toggle checked={!!m?.keep_audio} disabled={!m} onCheckedChange={(v) => changeMeeting({ keep_audio: v })} />
        </Field>
        <Field label="Keep recordings" hint={meetingKeepHint(m?.audio_retention, "How long a recording survives.", "recordings")} disabled={!m}>
          <Select value={m?.audio_retention ?? "30d"} onChange={(e) => changeMeeting({ audio_retention: e.target.value, video_retention: e.target.value })}>
            {choices(MEETING_LABELS, m?.audio_retention).map(([v, l]) => (
              <option key={v} value={v}>
                {l}
              </option>
            ))}
          </Select>
        </Field>
        <Field label="Keep transcripts for" hint={meetingKeepHint(m?.transcript_retention, "How long the words of a meeting survive.", "transcripts")} disabled={!m}>
          <Select value={m?.transcript_retention ?? "forever"} onChange={(e) => changeMeeting({ transcript_retention: e.target.value })}>
            {choices(MEETING_LABELS, m?.transcript_retention, ["7d", "30d", "90d", "forever"]).map(([v, l]) => (
              <option key={v} value={v}>
                {l}
              </option>
            ))}
          </Select>
        </Field>
        <Field label="Delete screen recordings" hint={meetingTotals ? `${formatBytes(meetingTotals.video_bytes)} of video. The transcripts stay.` : "Removes the video and keeps the transcript."}>
          <Button disabled={!meetingTotals || !(meetingTotals.video_bytes > 0) || meetingBusy} onClick={() => purgeMeetings("video")}>
            {busy === "meetings-video" ? "Deleting…" : "Delete recordings"}
          </Button>
        </Field>
        <Field label="Delete meeting audio" hint={meetingTotals ? `${formatBytes(meetingTotals.audio_bytes)} of audio. The transcripts stay.` : "Removes the recordings and keeps the transcript."}>
          <Button disabled={!meetingTotals || !(meetingTotals.audio_bytes > 0) || meetingBusy} onClick={() => purgeMeetings("audio")}>
            {busy === "meetings-audio" ? "Deleting…" : "Delete audio"}
          </Button>
        </Field>
        <Field label="Delete all meetings" hint={meetingTotals ? `${meetingTotals.meetings} stored right now.` : "Empties the meeting list."}>
          <Button disabled={!meetingTotals || meetingTotals.meetings === 0 || meetingBusy} onClick={() => setConfirm("meetings")}>
            Delete all…
          </Button>
        </Field>
        <Facts
          items={[
            ["Disk used by meetings", meetingTotals ? formatBytes(meetingTotals.audio_bytes + meetingTotals.video_bytes + meetingTotals.transcript_bytes) : "—"],
            ["Meeting audio", meetingTotals ? formatBytes(meetingTotals.audio_bytes) : "—"],
            ["Screen recordings", meetingTotals ? formatBytes(meetingTotals.video_bytes) : "—"],
            ["Transcripts", meetingTotals ? formatBytes(meetingTotals.transcript_bytes) : "—"],
            ["Meetings", meetingTotals ? String(meetingTotals.meetings) : "—"],
            [
              "Recording notice",
              <>
                {consentSentence(consent)}{" "}
                <Button size="small" variant="secondary" disabled={consent === undefined} onClick={() => setReadingNotice(true)}>
                  Read the notice
                </Button>
              </>,
            ],
          ]}
        />
      </Group>
      <NoticeLine notice={meetingNotice} />
      <RecordingNoticeDialog open={readingNotice} mode="review" record={consent ?? null} onClose={() => setReadingNotice(false)} />
      <Group title="Chats">
        <Field label="Delete all chats" hint={chats === null ? "Removes every chat and its answers." : `${chats} stored right now.`}>
          <Button disabled={chats === null || chats === 0 || busy === "chats"} onClick={() => setConfirm("chats")}>
            Delete all…
          </Button>
        </Field>
      </Group>
      <Group title="Knowledge graph">
        <Field label="Delete the graph" hint={graph ? `${plural(graph.entities, "entity", "entities")} and ${plural(graph.facts, "fact", "facts")} right now.` : "Removes every entity, fact and decision."}>
          <Button disabled={!graph || (graph.entities === 0 && graph.facts === 0) || busy === "graph"} onClick={() => setConfirm("graph")}>
            Delete all…
          </Button>
        </Field>
        <Facts
          items={[
            ["Entities", graph ? String(graph.entities) : "—"],
            ["Facts", graph ? String(graph.facts) : "—"],
            ["Derived facts", graph ? String(graph.derived) : "—"],
            ["Passages read", graph ? String(graph.chunks) : "—"],
          ]}
        />
      </Group>
      <NoticeLine notice={graphNotice} />
      <Group title="Files on this machine" note="Edit the settings file while the app is closed. It applies at the next launch.">
        <Facts
          items={[
            ["Meeting recordings", mono(paths?.meetings)],
            ["Dictation recordings", mono(paths?.dictations)],
            ["Recordings size", totals ? formatBytesBinary(totals.dictation_audio_bytes) : "—"],
            ["Database", mono(paths?.database)],
            ["Database size", totals ? formatBytesBinary(totals.database_bytes) : "—"],
            ["Settings", mono(paths?.config)],
            ["Logs", mono(paths?.logs)],
          ]}
        />
      </Group>
      <Modal
        open={confirm === "dictations"}
        title="Delete every dictation?"
        onClose={() => setConfirm(null)}
        onConfirm={deleteDictations}
        confirmLabel={busy === "dictations" ? "Deleting…" : "Delete everything"}
        confirmDisabled={busy === "dictations"}
      >
        <p className="type-body">
          {totals ? `Deletes all ${plural(totals.dictations, "dictation", "dictations")} and compacts the file, so the text leaves the disk.` : "Deletes every dictation."}
        </p>
        <p className="type-body">This cannot be undone. Your dictionary, snippets and settings are untouched.</p>
      </Modal>
      <Modal
        open={confirm === "meetings"}
        title="Delete every meeting?"
        onClose={() => setConfirm(null)}
        onConfirm={() => purgeMeetings("all")}
        confirmLabel={busy === "meetings-all" ? "Deleting…" : "Delete everything"}
        confirmDisabled={meetingBusy}
      >
        <p className="type-body">
          {meetingTotals
            ? `Deletes all ${plural(meetingTotals.meetings, "meeting", "meetings")}, with their transcripts, their audio and their screen recordings.`
            : "Deletes every meeting."}
        </p>
        <p className="type-body">This cannot be undone. Dictations, dictionary and snippets stay.</p>
      </Modal>
      <Modal
        open={confirm === "chats"}
        title="Delete every chat?"
        onClose={() => setConfirm(null)}
        onConfirm={deleteChats}
        confirmLabel={busy === "chats" ? "Deleting…" : "Delete all chats"}
        confirmDisabled={busy === "chats"}
      >
        <p className="type-body">{chats === null ? "Deletes every chat and its answers." : `Deletes all ${plural(chats, "chat", "chats")} and their answers.`}</p>
        <p className="type-body">This cannot be undone. Dictations, meetings and notes stay.</p>
      </Modal>
      <Modal
        open={confirm === "graph"}
        title="Delete the knowledge graph?"
        onClose={() => setConfirm(null)}
        onConfirm={deleteGraph}
        confirmLabel={busy === "graph" ? "Deleting…" : "Delete"}
        confirmDisabled={busy === "graph"}
      >
        <p className="type-body">Deletes every entity, fact and review decision.</p>
        <p className="type-body">Recordings, notes and dictations stay.</p>
      </Modal>
    </div>
  );
}
