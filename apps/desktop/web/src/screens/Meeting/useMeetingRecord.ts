// One stored meeting as the detail face reads it: its transcript, its gaps and its row (title,
// state, media), read again on demand; and the transcript view the person prefers.
import { useCallback, useEffect, useRef, useState } from "react";
import { logFailure, meetingApi } from "../../api/client";
import type { MeetingGap, TranscriptSegment } from "../../api/commands";
import { readTranscriptView, TRANSCRIPT_VIEW_KEY, type MeetingRow, type TranscriptView } from "../../lib/meeting";

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

// The title is sent when the field loses focus or Enter is pressed in it, and a title typed and not
// sent yet goes when the face shows another meeting or closes (WebKit moves no focus off the field
// when a button is clicked, so leaving through the bell's notice gives it no blur). `onTitleSaved`
// hears of each title stored, for the list to read it.
export function useMeetingRecord(id: number, onTitleSaved: () => void) {
  const [segments, setSegments] = useState<TranscriptSegment[] | null>(null);
  const [gaps, setGaps] = useState<MeetingGap[]>([]);
  const [row, setRow] = useState<MeetingRow | null>(null);
  const [title, setTypedTitle] = useState("");
  const [failed, setFailed] = useState(false);
  const [reads, setReads] = useState(0);
  const unsent = useRef<string | null>(null);
  const saved = useRef(onTitleSaved);
  useEffect(() => {
    saved.current = onTitleSaved;
  }, [onTitleSaved]);
  const send = (meeting: number, text: string) => {
    unsent.current = null;
    meetingApi.setTitle(meeting, text).then(
      () => saved.current(),
      (e) => logFailure("set-meeting-title", e),
    );
  };
  useEffect(
    () => () => {
      if (unsent.current !== null) send(id, unsent.current);
    },
    [id],
  );
  const setTitle = (text: string) => {
    unsent.current = text;
    setTypedTitle(text);
  };
  const saveTitle = () => send(id, title);
  useEffect(() => {
    let live = true;
    setSegments(null);
    setRow(null);
    setFailed(false);
    Promise.all([meetingApi.transcript(id), meetingApi.gaps(id), meetingApi.list(id + 1, 1)]).then(
      ([s, g, rows]) => {
        if (!live) return;
        setSegments(s);
        setGaps(g);
        const found = rows.find((r) => r.id === id) ?? null;
        setRow(found);
        setTypedTitle(found?.title ?? "");
      },
      (e) => {
        logFailure("meeting-detail", e);
        if (live) setFailed(true);
      },
    );
    return () => {
      live = false;
    };
  }, [id, reads]);

  const reloadSegments = useCallback(() => {
    meetingApi.transcript(id).then(
      (s) => setSegments(s),
      (e) => logFailure("meeting-transcript-reload", e),
    );
  }, [id]);
  const readAgain = () => setReads((n) => n + 1);

  return { segments, gaps, row, title, setTitle, saveTitle, failed, readAgain, reloadSegments };
}

// The view shown: the preferred one when the transcript has readable lines, else the original.
export function useTranscriptView(segments: TranscriptSegment[] | null) {
  const [preference, setPreference] = useState<TranscriptView>(() => readTranscriptView(storage()));
  const hasReadable = (segments ?? []).some((s) => s.clean_text !== null);
  const view: TranscriptView = hasReadable ? preference : "original";
  const changeView = (v: TranscriptView) => {
    setPreference(v);
    try {
      window.localStorage.setItem(TRANSCRIPT_VIEW_KEY, v);
    } catch {
      // Preferences that cannot be stored are only lost.
    }
  };
  return { view, hasReadable, changeView };
}
