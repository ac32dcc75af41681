// The list face: the start controls (devices, start, the screen checkbox), why the last start
// failed, a call that was detected, the next calendar event, and the stored meetings.
import { useEffect, useState } from "react";
import { logFailure, meetingApi } from "../../api/client";
import type { UpcomingEvent } from "../../api/commands";
import type { meetingSnapshot } from "../../api/meetingStore";
import { Banner, Button, Checkbox, HeroCard, PageHeader } from "../../components/ui";
import { formatTimeOfDay } from "../../lib/format";
import { detectedCallBody, startFailureBanner, type MeetingRow } from "../../lib/meeting";
import { DevicesDialog, ProblemBanner, useDevices } from "./dialogs";
import { MeetingList } from "./MeetingList";
import type { useMeetingStart } from "./useMeetingStart";

// The next event of the calendar feeds, if any.
export function useUpcomingEvent() {
  const [upcoming, setUpcoming] = useState<UpcomingEvent | null>(null);
  useEffect(() => {
    let mounted = true;
    meetingApi.calendarStatus().then(
      (s) => mounted && setUpcoming(s.upcoming[0] ?? null),
      (e) => logFailure("calendar-status", e),
    );
    return () => {
      mounted = false;
    };
  }, []);
  return upcoming;
}

// A call another application started, with buttons to record it or let it be.
function DetectedCallBanner({
  detected,
  onStart,
}: {
  detected: NonNullable<ReturnType<typeof meetingSnapshot>["state"]["detected"]>;
  onStart: () => void;
}) {
  return (
    <Banner
      tone="info"
      title={`Call detected in ${detected.app}`}
      actions={
        <>
          <Button size="small" variant="primary" onClick={onStart}>
            Start recording
          </Button>
          <Button
            size="small"
            variant="ghost"
            onClick={() => meetingApi.dismissDetected().catch((e) => logFailure("dismiss-detected", e))}
          >
            Dismiss
          </Button>
        </>
      }
    >
      {detectedCallBody(detected)}
    </Banner>
  );
}

export function IdleFace({
  store,
  starting,
  devices,
  upcoming,
  rows,
  rowsFailed,
  onOpen,
  onRowsChanged,
}: {
  store: ReturnType<typeof meetingSnapshot>;
  starting: ReturnType<typeof useMeetingStart>;
  devices: ReturnType<typeof useDevices>;
  upcoming: UpcomingEvent | null;
  rows: MeetingRow[] | null;
  rowsFailed: boolean;
  onOpen: (id: number, segment: number | null) => void;
  onRowsChanged: () => void;
}) {
  const { startFailure, microphoneProblem, start, screenFlag, tickScreen } = starting;
  const banner = startFailure ? startFailureBanner(startFailure, microphoneProblem) : null;
  const detected = store.state.detected;
  return (
    <div className="meeting-idle">
      <PageHeader
        title="Meeting"
        action={
          <>
            <Button variant="ghost" aria-haspopup="dialog" onClick={devices.show}>
              Devices
            </Button>
            <Button variant="primary" onClick={start}>
              Start recording
            </Button>
          </>
        }
      />
      <DevicesDialog d={devices} />
      {banner && (
        <Banner tone={banner.tone} title={banner.title ?? undefined}>
          {banner.body}
        </Banner>
      )}
      {store.problem && <ProblemBanner problem={store.problem} devices={devices} />}
      {detected && <DetectedCallBanner detected={detected} onStart={start} />}
      <HeroCard
        size="compact"
        headline="Capture both sides of the call."
        body="Kivo records and transcribes in real time."
      />
      <Checkbox checked={screenFlag} onChange={(e) => tickScreen(e.target.checked)}>
        Record the primary display as well
      </Checkbox>
      {upcoming && !detected && (
        <p className="type-body meeting-idle__next">
          Next on your calendar: {upcoming.title}, {formatTimeOfDay(upcoming.start_ms)}
        </p>
      )}
      <MeetingList rows={rows} failed={rowsFailed} onOpen={onOpen} onRowsChanged={onRowsChanged} />
    </div>
  );
}
