// What a dictation's row does: play its recording, copy its text, and delete it after asking.
import { useEffect, useRef, useState } from "react";
import { deleteHistoryEntry, dictationMediaUrl, logFailure } from "../../api/client";
import type { HistoryEntry } from "../../api/commands";
import { useKeptFocus } from "../../components/useKeptFocus";
import { navigate } from "../../frame/useRoute";
import { pageLink } from "../../lib/route";
import { deletionFailureText } from "./texts";

const COPIED_MS = 1200;

// One recording plays at a time, through the screen's one audio element; its row's button again
// stops it.
export function usePlayback() {
  const [playing, setPlaying] = useState<number | null>(null);
  const audioRef = useRef<HTMLAudioElement>(null);

  const play = (entry: HistoryEntry) => {
    const audio = audioRef.current;
    if (!audio || !entry.audio_file) return;
    if (playing === entry.id) {
      audio.pause();
      setPlaying(null);
      return;
    }
    audio.pause();
    dictationMediaUrl(entry.audio_file).then(
      (url) => {
        audio.src = url;
        setPlaying(entry.id);
        audio.play().catch((e: unknown) => {
          logFailure("play-dictation", e);
          setPlaying(null);
        });
      },
      (e) => {
        logFailure("play-dictation", e);
        setPlaying(null);
      },
    );
  };

  return { audioRef, playing, play, stopped: () => setPlaying(null) };
}

// The copied row says so for a moment; a clipboard that refuses is told once, until the next copy.
export function useCopyText() {
  const [copied, setCopied] = useState<number | null>(null);
  const [clipboardRefused, setClipboardRefused] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    },
    [],
  );

  const copy = (entry: HistoryEntry) => {
    setClipboardRefused(false);
    if (!navigator.clipboard?.writeText) {
      setClipboardRefused(true);
      return;
    }
    navigator.clipboard.writeText(entry.text).then(
      () => {
        setCopied(entry.id);
        if (copiedTimer.current) clearTimeout(copiedTimer.current);
        copiedTimer.current = setTimeout(() => setCopied(null), COPIED_MS);
      },
      () => setClipboardRefused(true),
    );
  };

  return { copied, clipboardRefused, copy };
}

// Delete asks first, as every screen that deletes does: a slip (or a double click while the next
// row moves up under the pointer) removes nothing. `open` is the dictation read whole, if any.
export function useDeletion({
  open,
  onRemoved,
}: {
  open: number | undefined;
  onRemoved: (entry: HistoryEntry, counted: boolean) => void;
}) {
  const [notDeleted, setNotDeleted] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<HistoryEntry | null>(null);
  const kept = useKeptFocus(".dictation__row", ".dictation__list");

  const ask = (entry: HistoryEntry) => {
    kept.keep();
    setConfirming(entry);
  };

  const cancel = () => {
    kept.forget();
    setConfirming(null);
  };

  const remove = (entry: HistoryEntry) => {
    setConfirming(null);
    setNotDeleted(null);
    deleteHistoryEntry(entry.id).then(
      (removed) => {
        if (open === entry.id) navigate(pageLink("dictation"));
        onRemoved(entry, removed === true);
      },
      (e) => {
        logFailure("delete-history-entry", e);
        kept.forget();
        setNotDeleted(deletionFailureText(e));
      },
    );
  };

  return { confirming, notDeleted, ask, cancel, remove };
}
