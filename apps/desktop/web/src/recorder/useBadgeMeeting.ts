// The recording the badge shows: the live meeting from its events (or the first read, when no
// event came before it), its latest problem, and the clock, ticking while it records.
import { useEffect, useRef, useState } from "react";
import { invokeCommand, logFailure, subscribeWhileMounted } from "../api/client";
import type { LiveMeetingInfo, MeetingState } from "../api/commands";
import type { MeetingProblem } from "../api/meetingStore";
import { anchorOf } from "./meetingClock";

export function useBadgeMeeting() {
  const [live, setLive] = useState<LiveMeetingInfo | null>(null);
  const [problem, setProblem] = useState<MeetingProblem | null>(null);
  const [anchor, setAnchor] = useState<{ recorded_ms: number; at: number } | null>(null);
  const [now, setNow] = useState(Date.now());
  const eventSeen = useRef(false);

  useEffect(() => {
    const apply = (snapshot: MeetingState) => {
      const l = snapshot.live;
      setLive(l);
      setAnchor(l ? anchorOf(l, Date.now()) : null);
      setNow(Date.now());
      setProblem((p) => (p && l && p.id === l.id ? p : null));
    };
    const stops = [
      subscribeWhileMounted("kivo://meeting", (s) => {
        eventSeen.current = true;
        apply(s);
      }),
      subscribeWhileMounted("kivo://meeting-problem", (p) => setProblem(p)),
    ];
    invokeCommand("meeting_state").then(
      (s) => {
        if (!eventSeen.current) apply(s);
      },
      (e) => logFailure("meeting_state", e),
    );
    return () => stops.forEach((s) => s());
  }, []);

  const phase = live?.phase ?? "";
  useEffect(() => {
    if (phase !== "recording") return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [phase]);

  return { live, problem, anchor, now, phase };
}
