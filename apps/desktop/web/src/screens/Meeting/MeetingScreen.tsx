// The Meeting screen: the live face while a recording runs, else the start controls over the list
// of stored meetings, or the detail face of one of them.
import { useCallback, useEffect, useState, useSyncExternalStore } from "react";
import { meetingSnapshot, subscribeMeetingStore } from "../../api/meetingStore";
import { openLink, pageLink } from "../../lib/route";
import { navigate } from "../../frame/useRoute";
import { RecordingNoticeDialog, ScreenNoticeDialog, useDevices } from "./dialogs";
import { IdleFace, useUpcomingEvent } from "./IdleFace";
import { LiveFace } from "./LiveFace";
import { MeetingDetail } from "./MeetingDetail";
import { useMeetingRows } from "./useMeetingRows";
import { useMeetingStart } from "./useMeetingStart";
import "./meeting.css";

export { MeetingLevelMeter } from "./LiveFace";

type Face = { kind: "list" } | { kind: "detail"; id: number; segment: number | null };

export function MeetingScreen({ open }: { open?: number }) {
  const store = useSyncExternalStore(subscribeMeetingStore, meetingSnapshot);
  const [face, setFace] = useState<Face>(() =>
    open !== undefined ? { kind: "detail", id: open, segment: null } : { kind: "list" },
  );
  const devices = useDevices();
  const { rows, rowsFailed, reloadRows } = useMeetingRows(store.state.live?.id ?? null);
  const showList = useCallback(() => setFace({ kind: "list" }), []);
  const starting = useMeetingStart(showList);
  const upcoming = useUpcomingEvent();

  // The route's `open` decides between the list and a detail face.
  useEffect(() => {
    setFace((f) => {
      if (open === undefined) return f.kind === "list" ? f : { kind: "list" };
      if (f.kind === "detail" && f.id === open) return f;
      return { kind: "detail", id: open, segment: null };
    });
  }, [open]);

  const openMeeting = (id: number, segment: number | null) => {
    setFace({ kind: "detail", id, segment });
    navigate(openLink("meeting", id));
  };
  const back = () => {
    setFace({ kind: "list" });
    if (open !== undefined) navigate(pageLink("meeting"));
    reloadRows();
  };

  let content;
  if (store.state.live) content = <LiveFace store={store} live={store.state.live} onStopped={reloadRows} />;
  else if (face.kind === "detail")
    content = (
      <MeetingDetail
        id={face.id}
        focusSegment={face.segment}
        onBack={back}
        onDeleted={back}
        onTitleSaved={reloadRows}
      />
    );
  else
    content = (
      <IdleFace
        store={store}
        starting={starting}
        devices={devices}
        upcoming={upcoming}
        rows={rows}
        rowsFailed={rowsFailed}
        onOpen={openMeeting}
        onRowsChanged={reloadRows}
      />
    );
  return (
    <>
      {content}
      <RecordingNoticeDialog
        open={starting.notice !== null}
        mode="first-run"
        onConfirm={starting.acceptNotice}
        onClose={() => starting.setNotice(null)}
      />
      <ScreenNoticeDialog
        open={starting.screenNotice}
        onConfirm={starting.acceptScreen}
        onClose={() => starting.setScreenNotice(false)}
      />
    </>
  );
}
