// The stored meetings for the list face, read on opening, on demand, and again when a recording ends.
import { useCallback, useEffect, useRef, useState } from "react";
import { logFailure, meetingApi } from "../../api/client";
import type { MeetingRow } from "../../lib/meeting";

export function useMeetingRows(liveId: number | null) {
  const [rows, setRows] = useState<MeetingRow[] | null>(null);
  const [rowsFailed, setRowsFailed] = useState(false);
  const mounted = useRef(true);

  const reloadRows = useCallback(() => {
    meetingApi.list(null, null).then(
      (r) => {
        if (!mounted.current) return;
        setRowsFailed(false);
        setRows(r);
      },
      (e) => {
        logFailure("list-meetings", e);
        if (!mounted.current) return;
        setRowsFailed(true);
        setRows([]);
      },
    );
  }, []);

  useEffect(() => {
    mounted.current = true;
    reloadRows();
    return () => {
      mounted.current = false;
    };
  }, [reloadRows]);

  // A recording that ends brings the list back up to date.
  const lastLive = useRef(liveId);
  useEffect(() => {
    if (lastLive.current !== null && liveId === null) reloadRows();
    lastLive.current = liveId;
  }, [liveId, reloadRows]);

  return { rows, rowsFailed, reloadRows };
}
