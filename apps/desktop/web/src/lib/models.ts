// The model texts that onboarding, the Settings panes and the meeting views share.
import type { ModelStatus, NotesModelStatus } from "../api/commands";
import { errorSentence } from "./errors";
// The speech model's status; its `seq` is the order the backend stored it in, and a reply older
// than an event already shown is stale.
export type SpeechModelStatus = ModelStatus;

// What to show when `next` arrives while `prev` is shown: a command's reply that reaches the page
// after a newer status event does not overwrite it.
export function newerSpeechStatus(
  prev: SpeechModelStatus | null,
  next: SpeechModelStatus | null,
): SpeechModelStatus | null {
  if (prev?.seq != null && next?.seq != null && next.seq < prev.seq) return prev;
  return next;
}
export type { NotesModelStatus };

const SPEECH_SENTENCES: Record<string, string> = {
  missing: "Not installed, so dictation is off.",
  checking: "Checking what is on disk.",
  downloading: "Downloading. Cancelling keeps what has arrived.",
  verifying: "Checking the download against its SHA-256 pin.",
  unpacking: "Unpacking. On a large model this takes a few minutes.",
  loading: "Loading into memory. A few seconds.",
  ready: "Installed and loaded. Dictation is ready.",
};

// The phases in which a speech model is on its way: dictation starts by itself when they end.
export const SETTING_UP = new Set(["checking", "downloading", "verifying", "unpacking", "loading"]);

export function speechModelSentence(status: SpeechModelStatus | null | undefined): string {
  if (!status) return "Reading the model directory.";
  if (status.phase === "failed") return errorSentence(status.message, "The model is installed but would not load.");
  if (status.phase === "unsupported")
    return status.message || "This build has no speech engine, so no model can run in it.";
  return SPEECH_SENTENCES[status.phase] ?? "Unrecognised state. The log has the detail.";
}

export const speechModelBusy = (s: SpeechModelStatus | null | undefined) =>
  !!s && ["checking", "downloading", "verifying", "unpacking"].includes(s.phase);

const MODELS: Record<string, [string, string]> = {
  "sherpa-onnx-nemotron-3.5-asr-streaming-0.6b-560ms-int8-2026-06-11": ["Nemotron 3.5", "The default."],
  "sherpa-onnx-nemotron-3.5-asr-streaming-0.6b-1120ms-int8-2026-06-11": [
    "Nemotron 3.5 · 1120 ms",
    "The same model, longer chunks. A little more accurate, a little slower to update.",
  ],
  "sherpa-onnx-nemotron-speech-streaming-en-0.6b-560ms-int8-2026-04-25": [
    "Nemotron 2026-04-25",
    "English only. The build Kivo has tested longest.",
  ],
  "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8": [
    "Parakeet TDT v3",
    "The most accurate for its size. 25 European languages.",
  ],
  "sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8": ["Parakeet TDT v2", "English only. Same family as v3."],
  "sherpa-onnx-qwen3-asr-0.6B-int8-2026-03-25": ["Qwen3-ASR", "33 languages, including Hindi, Arabic and Thai."],
  "sherpa-onnx-cohere-transcribe-14-lang-int8-2026-04-01": [
    "Cohere Transcribe",
    "The most accurate, and the largest. Writes numbers as digits. Needs 2.7 GB of memory.",
  ],
};
export const NOT_INSTALLED_SUFFIX = " (not installed)";
export const modelLabel = (id: string) => MODELS[id]?.[0] ?? id;
export const modelNote = (id: string): string | undefined => MODELS[id]?.[1];
export const MODEL_IDS = Object.keys(MODELS);

// The labels that would not fit the model select with the not-installed suffix.
export function labelsTooLong(): Array<{ id: string; label: string; length: number }> {
  return MODEL_IDS.map((id) => ({
    id,
    label: modelLabel(id),
    length: (modelLabel(id) + NOT_INSTALLED_SUFFIX).length,
  })).filter((x) => x.length > 40);
}

export const RECOGNITION_MODES: Record<string, string> = {
  streaming: "Text as you speak",
  one_shot: "Text after you release",
};

const NOTES_SENTENCES: Record<string, string> = {
  missing: "Not installed. Meeting outlines, readable transcripts and Chat are off until it is.",
  checking: "Checking what is on disk.",
  downloading: "Downloading. Cancelling keeps what has arrived.",
  verifying: "Checking the download against its SHA-256 pin.",
  installed:
    "Installed. It loads while notes are being written, and stays loaded for a few minutes after a chat answer.",
};
export function notesModelSentence(status: NotesModelStatus | null | undefined): string {
  if (!status) return "Checking what is on disk.";
  if (status.phase === "failed") return errorSentence(status.message, "The download failed.");
  return NOTES_SENTENCES[status.phase] ?? "Unrecognised state. The log has the detail.";
}
export const notesModelBusy = (s: NotesModelStatus | null | undefined) =>
  !!s && ["checking", "downloading", "verifying"].includes(s.phase);
export const notesModelLabel = (s: NotesModelStatus | null | undefined) => s?.label || "Granite 4.2 3B";
export const NOTES_MODEL_BYTES = 2244012160;

// The onboarding meter: 14 bars, each needing more level than the one before.
export function levelBarScales(rms: number, active: boolean): number[] {
  const out: number[] = [];
  const db = 20 * Math.log10(Math.max(rms, 0.000001));
  const v = Math.min(1, Math.max(0, (db + 60) / 60));
  for (let i = 0; i < 14; i++) out.push(active ? 0.08 + Math.max(v - (i / 14) * 0.9, 0) * (1 - 0.08) : 0.08);
  return out;
}

// The push-to-talk keys a keyboard code binds, and the name of a code that cannot be used.
export const CODE_BINDINGS: Record<string, string> = {
  ControlRight: "right-ctrl",
  ControlLeft: "left-ctrl",
  AltRight: "right-alt",
  ShiftRight: "right-shift",
  F13: "f13",
};
export const keyCodeName = (code: string) => code.replace(/([a-z])([A-Z])/g, "$1 $2");
export function bindingForKey(e: {
  code: string;
  getModifierState?: (k: string) => boolean;
}): { binding: string } | { rejected: string } {
  const code = e.getModifierState?.("AltGraph") ? "AltRight" : e.code;
  const binding = CODE_BINDINGS[code];
  return binding ? { binding } : { rejected: `${keyCodeName(code)} cannot be used.` };
}
