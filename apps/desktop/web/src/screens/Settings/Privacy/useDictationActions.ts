// What the dictations section does: the switches and keeping times it changes (each followed by
// what the change deleted), and its deletions (the recordings, the learned words, every dictation).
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
import { formatBytesBinary } from "../../../lib/format";
import type { Notice } from "../common";
import { useDeletion } from "./deletion";
import { useRead } from "./usePrivacyData";
import { DICTATION_LABELS, plural } from "./texts";

export type DictationsProps = {
  settings: Settings | null;
  setSettings: (s: Settings | null) => void;
  totals: HistoryStats | null;
  readTotals: () => Promise<HistoryStats | null>;
  setNotice: (n: Notice) => void;
  onFixed: () => void;
};

const failure = (setNotice: (n: Notice) => void) => (label: string) => (e: unknown) => {
  logFailure(label, e);
  setNotice({ ok: false, message: errorText(e, String(e)) });
};

export function useDictationKeeping({
  settings,
  setSettings,
  totals,
  readTotals,
  setNotice,
  onFixed,
}: DictationsProps) {
  const fail = failure(setNotice);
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
  return { setContext, keepDictations, keepRecordings };
}

export function useDictationDeletes({ readTotals, setNotice }: Pick<DictationsProps, "readTotals" | "setNotice">) {
  const fail = failure(setNotice);
  const [profile, , readProfile] = useRead(() => invokeCommand("voice_profile"), "voice-profile", null);
  const [{ confirm, busy }, dispatch] = useDeletion<"recordings" | "profile" | "dictations">();

  // Each runs once its question is answered, which closes the question.
  const purgeAudio = () => {
    dispatch({ type: "closed" });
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
    dispatch({ type: "closed" });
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
  return { profile, confirm, busy, dispatch, purgeAudio, deleteProfile, deleteDictations };
}
