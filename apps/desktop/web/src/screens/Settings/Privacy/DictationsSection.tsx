// Dictations: context awareness, how long dictations and their recordings are kept, and deleting
// recordings, the learned words or every dictation.
import {
  clearHistory,
  errorText,
  invokeCommand,
  logFailure,
  purgeDictationAudio,
  setDictationAudioRetention,
  setHistoryRetention,
} from "../../../api/client";
import type { HistoryStats, Settings } from "../../../api/commands";
import { Button, Field, Modal, Select, Toggle } from "../../../components/ui";
import { formatBytesBinary } from "../../../lib/format";
import { Group, type Notice } from "../common";
import { useDeletion } from "./deletion";
import { useRead } from "./usePrivacyData";
import { choices, DICTATION_LABELS, plural, RECORDING_LABELS } from "./texts";

type Props = {
  settings: Settings | null;
  setSettings: (s: Settings | null) => void;
  totals: HistoryStats | null;
  readTotals: () => Promise<HistoryStats | null>;
  setNotice: (n: Notice) => void;
  onFixed: () => void;
};

export function DictationsSection({ settings, setSettings, totals, readTotals, setNotice, onFixed }: Props) {
  const [profile, , readProfile] = useRead(() => invokeCommand("voice_profile"), "voice-profile", null);
  const [{ confirm, busy }, dispatch] = useDeletion<"profile" | "dictations">();

  const fail = (label: string) => (e: unknown) => {
    logFailure(label, e);
    setNotice({ ok: false, message: errorText(e, String(e)) });
  };
  const setContext = (enabled: boolean) => {
    setNotice(null);
    const old = settings;
    if (settings) setSettings({ ...settings, context_awareness: enabled });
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
    setHistoryRetention(value).then((s) => {
      setSettings(s);
      void readTotals().then((t) => {
        const removed = Math.max(0, (before ?? 0) - (t?.dictations ?? before ?? 0));
        if (removed > 0) {
          const label = DICTATION_LABELS[s.history_retention] ?? s.history_retention;
          setNotice({
            ok: true,
            message: `Kept ${label}. ${removed} older ${removed === 1 ? "dictation was" : "dictations were"} deleted.`,
          });
        }
      });
    }, fail("set-history-retention"));
  };
  const keepRecordings = (value: string) => {
    setNotice(null);
    const before = totals?.dictation_audio_bytes ?? 0;
    setDictationAudioRetention(value).then((s) => {
      setSettings(s);
      void readTotals().then((t) => {
        const freed = before - (t?.dictation_audio_bytes ?? before);
        if (freed > 0) setNotice({ ok: true, message: `Deleted ${formatBytesBinary(freed)} of recordings.` });
      });
    }, fail("set-dictation-audio-retention"));
  };
  const purgeAudio = () => {
    setNotice(null);
    purgeDictationAudio().then((freed) => {
      void readTotals();
      setNotice({
        ok: true,
        message:
          freed > 0
            ? `Deleted every recording and freed ${formatBytesBinary(freed)}. Your transcripts are untouched.`
            : "There were no recordings to delete.",
      });
    }, fail("purge-dictation-audio"));
  };
  const deleteProfile = () => {
    dispatch({ type: "started", what: "profile" });
    invokeCommand("clear_voice_profile").then(
      (n) => {
        dispatch({ type: "stopped" });
        setNotice({
          ok: true,
          message:
            n > 0
              ? `Deleted ${n} rows. Learning starts again with your next dictation.`
              : "There was nothing stored to delete.",
        });
        readProfile();
      },
      (e) => {
        dispatch({ type: "stopped" });
        logFailure("clear-voice-profile", e);
        setNotice({ ok: false, message: "The profile could not be deleted, so nothing was changed." });
      },
    );
  };
  const deleteDictations = () => {
    dispatch({ type: "started", what: "dictations" });
    setNotice(null);
    clearHistory().then(
      (r) => {
        dispatch({ type: "ended" });
        void readTotals();
        const freed = r.bytes_before - r.bytes_after + r.audio_bytes;
        const count = plural(r.removed, "dictation", "dictations");
        setNotice({
          ok: true,
          message:
            freed > 0
              ? `Deleted ${count} and every recording, freeing ${formatBytesBinary(freed)}.`
              : `Deleted ${count}.`,
        });
      },
      (e) => {
        dispatch({ type: "ended" });
        fail("clear-history")(e);
      },
    );
  };

  const audioOn = !!settings && settings.dictation_audio_retention !== "never";
  return (
    <>
      <Group>
        <Field label="Context awareness" hint="Record which application you dictated into." disabled={!settings}>
          <Toggle checked={!!settings?.context_awareness} disabled={!settings} onCheckedChange={setContext} />
        </Field>
        <Field
          label="Keep dictations for"
          hint={
            settings?.history_retention === "never"
              ? "Nothing is written down."
              : settings?.history_retention === "forever"
                ? "Kept until you delete them."
                : "Older dictations are deleted."
          }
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
        <Field
          label="Keep a recording of each dictation"
          hint="Lets you play a dictation back. Your voice stays on this computer."
          disabled={!settings}
        >
          <Toggle
            checked={audioOn}
            disabled={!settings}
            onCheckedChange={(on) => keepRecordings(on ? "7d" : "never")}
          />
        </Field>
        <Field
          label="Keep recordings for"
          hint={
            totals
              ? `${formatBytesBinary(totals.dictation_audio_bytes)} on this computer right now.`
              : "Recordings are deleted before the transcripts they belong to."
          }
          disabled={!settings || !audioOn}
        >
          <Select
            value={settings?.dictation_audio_retention ?? "never"}
            onChange={(e) => keepRecordings(e.target.value)}
          >
            {choices(RECORDING_LABELS, settings?.dictation_audio_retention, ["7d", "30d", "90d", "forever"]).map(
              ([v, l]) => (
                <option key={v} value={v}>
                  {l}
                </option>
              ),
            )}
          </Select>
        </Field>
        <Field label="Delete all recordings" hint="Removes every saved recording. Your transcripts stay in the list.">
          <Button disabled={!totals || !(totals.dictation_audio_bytes > 0)} onClick={purgeAudio}>
            Delete recordings
          </Button>
        </Field>
        <Field
          label="Delete learned words"
          hint={
            profile
              ? `${plural(profile.stats.terms, "term", "terms")} across ${plural(profile.stats.classes, "kind", "kinds")} of application.`
              : "The words you often say."
          }
        >
          <Button disabled={!profile || profile.stats.terms === 0 || busy === "profile"} onClick={deleteProfile}>
            {busy === "profile" ? "Deleting…" : "Delete profile"}
          </Button>
        </Field>
        <Field
          label="Delete all dictations"
          hint={totals ? `${totals.dictations} stored right now.` : "Empties the history list."}
        >
          <Button
            disabled={!totals || totals.dictations === 0}
            onClick={() => dispatch({ type: "asked", what: "dictations" })}
          >
            Delete all…
          </Button>
        </Field>
      </Group>
      <Modal
        open={confirm === "dictations"}
        title="Delete every dictation?"
        onClose={() => dispatch({ type: "closed" })}
        onConfirm={deleteDictations}
        confirmLabel={busy === "dictations" ? "Deleting…" : "Delete everything"}
        confirmDisabled={busy === "dictations"}
      >
        <p className="type-body">
          {totals
            ? `Deletes all ${plural(totals.dictations, "dictation", "dictations")} and compacts the file, so the text leaves the disk.`
            : "Deletes every dictation."}
        </p>
        <p className="type-body">This cannot be undone. Your dictionary, snippets and settings are untouched.</p>
      </Modal>
    </>
  );
}
