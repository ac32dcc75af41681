// A purge of the meetings' video, audio or everything, and the storage figures it changes.
import { errorText, logFailure, meetingApi } from "../../../api/client";
import type { MeetingStorageTotals } from "../../../api/commands";
import { formatBytes } from "../../../lib/format";
import type { Notice } from "../common";
import { useDeletion } from "./deletion";
import { useRead } from "./usePrivacyData";
import { plural } from "./texts";

export type Scope = "video" | "audio" | "all";

export function useMeetingPurge(setNotice: (n: Notice) => void, readConsent: () => void) {
  const [meetingTotals, setMeetingTotals] = useRead(meetingApi.stats, "meeting-stats", null);
  const [{ confirm, busy }, dispatch] = useDeletion<`meetings-${Scope}` | "meetings">();

  // The video and audio questions close as their purge starts; the question before deleting every
  // meeting stays open, saying "Deleting…", until the purge ends.
  const purgeMeetings = (scope: Scope) => {
    setNotice(null);
    if (scope !== "all") dispatch({ type: "closed" });
    dispatch({ type: "started", what: `meetings-${scope}` });
    const size = (t: MeetingStorageTotals | null) =>
      !t
        ? 0
        : scope === "video"
          ? t.video_bytes
          : scope === "audio"
            ? t.audio_bytes
            : t.audio_bytes + t.video_bytes + t.transcript_bytes;
    const before = meetingTotals;
    meetingApi.purge(scope).then(
      (after) => {
        dispatch({ type: "ended" });
        setMeetingTotals(after);
        const freed = Math.max(0, size(before) - size(after));
        if (scope === "all") {
          readConsent();
          const deleted = before && after ? Math.max(0, before.meetings - after.meetings) : 0;
          setNotice({
            ok: true,
            message:
              deleted > 0
                ? `Deleted ${plural(deleted, "meeting", "meetings")}${freed > 0 ? ` and freed ${formatBytes(freed)}` : ""}.`
                : "Nothing was deleted.",
          });
        } else setNotice({ ok: true, message: freed > 0 ? `Freed ${formatBytes(freed)}.` : "Nothing was deleted." });
      },
      (e) => {
        dispatch({ type: "ended" });
        logFailure("purge-meetings", e);
        setNotice({ ok: false, message: errorText(e, String(e)) });
      },
    );
  };

  const meetingBusy = busy?.startsWith("meetings-") ?? false;
  return { meetingTotals, confirm, busy, dispatch, meetingBusy, purgeMeetings };
}
