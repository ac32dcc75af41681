// The recording notice (first run and review), the screen-recording notice and the device chooser.
import { useCallback, useEffect, useState, type ReactNode } from "react";
import { errorText, logFailure, meetingApi } from "../../api/client";
import type { ConsentView, MicrophoneInfo, OutputDeviceInfo } from "../../api/commands";
import type { MeetingProblem } from "../../api/meetingStore";
import { Banner, Button, Checkbox, Modal, RadioOption } from "../../components/ui";
import { useTrayShown } from "../../components/useTrayShown";
import { formatBytes, formatTimestamp, SCREEN_RECORDING_BITS_PER_SECOND } from "../../lib/format";
import { problemStopsRecording, problemTitle as problemTitleOf } from "../../lib/meeting";

const sentenceOf = (m: string) => (m ? m.charAt(0).toUpperCase() + m.slice(1) : m);

export type Consent = ConsentView;

const Lead = ({ lead, children }: { lead: ReactNode; children: ReactNode }) => (
  <p className="type-body meeting-notice__para">
    <strong>{lead}</strong> {children}
  </p>
);

export function consentRecordLine(c: Consent | null): string {
  if (!c) return "Nothing is on file for this install. The notice above has not been accepted yet.";
  let s = `Accepted on ${formatTimestamp(c.acknowledged_at)}, in Kivo ${c.app_version}, at wording version ${c.text_version}. `;
  s +=
    c.screen_text_version === null
      ? "The separate screen-recording notice has not been accepted."
      : `The separate screen-recording notice was accepted too, at wording version ${c.screen_text_version}.`;
  if (!c.current)
    s +=
      " The wording has changed since, so what is above is the current notice rather than the one accepted, and you will be asked again before the next recording.";
  return s;
}

export function RecordingNoticeDialog({
  open,
  mode,
  record,
  onConfirm,
  onClose,
}: {
  open: boolean;
  mode: "first-run" | "review";
  record?: Consent | null;
  onConfirm?: () => void;
  onClose: () => void;
}) {
  const [ticked, setTicked] = useState(false);
  const trayShown = useTrayShown();
  const close = () => {
    setTicked(false);
    onClose();
  };
  const review = mode === "review";
  return (
    <Modal
      open={open}
      size="medium"
      title={review ? "The recording notice" : "Before you record"}
      onClose={close}
      onConfirm={
        review
          ? undefined
          : () => {
              setTicked(false);
              onConfirm?.();
            }
      }
      confirmLabel="I understand"
      confirmDisabled={!ticked}
      footer={
        review ? (
          <Button variant="primary" onClick={close}>
            Close
          </Button>
        ) : undefined
      }
    >
      <Lead lead="Both sides of the audio.">
        Kivo records your microphone and everything this computer plays — the other people on the call, and also music,
        notifications and any other tab or app making sound. Both are transcribed, and both are written to this machine.
      </Lead>
      <Lead lead="The screen, only if you switch it on.">
        Screen recording is off unless you turn it on for that particular recording. When it is on, Kivo records your
        whole primary display for the length of the meeting — every window, message and notification that appears on it,
        not only the call.
      </Lead>
      <Lead lead="Recording is regulated, and the rules differ by where everyone is.">
        Some places require every participant to agree, not just you. In some places recording someone without telling
        them is a criminal matter rather than a policy question. Recording a screen during a call can carry the same
        exposure and sometimes more, because of what else is on the screen.
      </Lead>
      <Lead lead="Telling the participants is yours to do.">
        Kivo will not announce itself. It starts on its own only if you switch on call detection in Settings, and even
        then every recording shows{" "}
        {trayShown ? "in the tray and the notification centre" : "in the notification centre"}, and a recording of the
        screen also shows the recording badge.
      </Lead>
      <Lead lead="Nothing leaves this machine.">
        There is no account and no server, and there is no control anywhere in Kivo that sends a recording, a transcript
        or a video anywhere.
      </Lead>
      {review ? (
        <p className="type-body meeting-notice__record">{consentRecordLine(record ?? null)}</p>
      ) : (
        <Checkbox checked={ticked} onChange={(e) => setTicked(e.target.checked)}>
          I understand that I am responsible for telling everyone on the call that it is being recorded.
        </Checkbox>
      )}
      <p className="type-body meeting-notice__foot">This is a plain-language notice, not legal advice.</p>
    </Modal>
  );
}

export function ScreenNoticeDialog({
  open,
  onConfirm,
  onClose,
}: {
  open: boolean;
  onConfirm: () => void;
  onClose: () => void;
}) {
  const hourly = formatBytes((SCREEN_RECORDING_BITS_PER_SECOND / 8) * 3600);
  return (
    <Modal
      open={open}
      size="medium"
      title="Recording the screen"
      onClose={onClose}
      onConfirm={onConfirm}
      confirmLabel="Record the screen"
    >
      <Lead lead="Your whole primary display.">
        Not the call window — everything on that screen for the length of the recording, including anything that appears
        over it.
      </Lead>
      <Lead lead="Kivo is in the recording too.">
        Its own window, the recording badge and the live transcript are captured exactly like any other application —
        Kivo does not hide itself, here or in anything else you share your screen to. Close or minimise it if you would
        rather it was not in the video.
      </Lead>
      <Lead lead={`About ${hourly} an hour.`}>
        Screen recordings are kept for seven days by default and then deleted. You can change that, and delete them
        sooner, in Settings.
      </Lead>
    </Modal>
  );
}

type Mic = MicrophoneInfo;
type Output = OutputDeviceInfo;

// The chooser's state, owned by each face that shows it: loaded on mount and on every opening.
export function useDevices() {
  const [open, setOpen] = useState(false);
  const [mic, setMic] = useState<string | null>(null);
  const [output, setOutput] = useState<string | null>(null);
  const [mics, setMics] = useState<Mic[] | "failed" | null>(null);
  const [outputs, setOutputs] = useState<Output[] | "failed" | null>(null);
  const [micError, setMicError] = useState<string | null>(null);
  const [outputError, setOutputError] = useState<string | null>(null);
  const load = useCallback(() => {
    meetingApi.audioChoice().then(
      (c) => {
        setMic(c.input_device);
        setOutput(c.loopback_device);
      },
      (e) => logFailure("get-settings", e),
    );
    // A list that could not be read is "failed", never an empty list: the system may well see devices.
    meetingApi.microphones().then(
      (l) => setMics(l),
      (e) => {
        logFailure("list-microphones", e);
        setMics("failed");
      },
    );
    meetingApi.outputs().then(
      (l) => setOutputs(l),
      (e) => {
        logFailure("list-outputs", e);
        setOutputs("failed");
      },
    );
  }, []);
  useEffect(load, [load]);
  const chooseMic = (id: string | null) => {
    setMicError(null);
    meetingApi.setMicrophone(id).then(setMic, (e) => {
      logFailure("set-microphone", e);
      setMicError(errorText(e, "That microphone could not be saved as your choice."));
    });
  };
  const chooseOutput = (device: string) => {
    setOutputError(null);
    meetingApi.setCallAudio(device).then(setOutput, (e) => {
      logFailure("set-call-audio", e);
      setOutputError("That output could not be saved as your choice.");
    });
  };
  return {
    open,
    show: () => {
      setOpen(true);
      load();
    },
    hide: () => setOpen(false),
    reload: load,
    mic,
    output,
    mics,
    outputs,
    micError,
    outputError,
    chooseMic,
    chooseOutput,
  };
}
export type Devices = ReturnType<typeof useDevices>;

const outputNote = (o: Output) =>
  o.is_default && o.is_default_for_calls
    ? "System default"
    : o.is_default_for_calls
      ? "System default for calls"
      : o.is_default
        ? "System default for media"
        : undefined;

export function DevicesDialog({ d }: { d: Devices }) {
  const micMissing = d.mic !== null && Array.isArray(d.mics) && !d.mics.some((m) => m.id === d.mic);
  const outMissing =
    d.output !== null && d.output !== "auto" && Array.isArray(d.outputs) && !d.outputs.some((o) => o.id === d.output);
  return (
    <Modal
      open={d.open}
      size="medium"
      title="Devices"
      onClose={d.hide}
      footer={
        <Button variant="primary" onClick={d.hide}>
          Done
        </Button>
      }
    >
      <p className="type-body">A change applies now, and to your next meeting.</p>
      <h3 className="type-label devices__heading" id="devices-mic">
        Microphone
      </h3>
      <div role="radiogroup" aria-labelledby="devices-mic" className="devices__group">
        <RadioOption
          name="Microphone"
          label="System default"
          note="Uses whichever microphone the system is set to."
          checked={d.mic === null}
          onChoose={() => d.chooseMic(null)}
        />
        {micMissing && (
          <RadioOption
            name="Microphone"
            label="Not connected"
            note="Uses the system default until it is plugged in."
            checked
            onChoose={() => d.chooseMic(d.mic)}
          />
        )}
        {d.mics === null ? (
          <p className="type-body devices__note">Looking for microphones…</p>
        ) : d.mics === "failed" ? (
          <p className="type-body devices__note">
            The microphones could not be listed.{" "}
            <Button size="small" onClick={d.reload}>
              Try again
            </Button>
          </p>
        ) : d.mics.length === 0 ? (
          <p className="type-body devices__note">The system sees no microphone on this computer.</p>
        ) : (
          d.mics.map((m) => (
            <RadioOption
              key={m.id}
              name="Microphone"
              label={m.name}
              note={m.is_default ? "System default" : undefined}
              checked={d.mic === m.id}
              onChoose={() => d.chooseMic(m.id)}
            />
          ))
        )}
        {d.micError && (
          <p role="alert" className="type-body devices__error">
            {d.micError}
          </p>
        )}
      </div>
      <h3 className="type-label devices__heading" id="devices-out">
        Meeting audio
      </h3>
      <div role="radiogroup" aria-labelledby="devices-out" className="devices__group">
        <RadioOption
          name="Meeting audio"
          label="Follow the call app"
          note="Opens the output the call plays on, and moves if it changes."
          checked={d.output === "auto"}
          onChoose={() => d.chooseOutput("auto")}
        />
        {outMissing && (
          <RadioOption
            name="Meeting audio"
            label="Not connected"
            note="Uses the system default until it is plugged in."
            checked
            onChoose={() => d.chooseOutput(d.output!)}
          />
        )}
        {d.outputs === null ? (
          <p className="type-body devices__note">Looking for outputs…</p>
        ) : d.outputs === "failed" ? (
          <p className="type-body devices__note">
            The outputs could not be listed.{" "}
            <Button size="small" onClick={d.reload}>
              Try again
            </Button>
          </p>
        ) : d.outputs.length === 0 ? (
          <p className="type-body devices__note">The system sees no output on this computer.</p>
        ) : (
          d.outputs.map((o) => (
            <RadioOption
              key={o.id}
              name="Meeting audio"
              label={o.name}
              note={outputNote(o)}
              checked={d.output === o.id}
              onChoose={() => d.chooseOutput(o.id)}
            />
          ))
        )}
        {d.outputError && (
          <p role="alert" className="type-body devices__error">
            {d.outputError}
          </p>
        )}
      </div>
    </Modal>
  );
}

export function ProblemBanner({ problem, devices }: { problem: MeetingProblem; devices: Devices }) {
  if (problemStopsRecording(problem))
    return (
      <Banner tone="danger" title={problemTitleOf(problem)}>
        {sentenceOf(problem.message)}
      </Banner>
    );
  if (problem.kind === "channel-back")
    return (
      <Banner tone="info" title={problemTitleOf(problem)}>
        {problem.message}
      </Banner>
    );
  let actions: ReactNode = null;
  if (problem.kind === "wrong-output") {
    const match = problem.detail
      ? (Array.isArray(devices.outputs) ? devices.outputs : []).find((o) => o.name === problem.detail)
      : undefined;
    actions = (
      <>
        {match && (
          <Button size="small" variant="primary" onClick={() => devices.chooseOutput(match.id)}>
            Use {problem.detail}
          </Button>
        )}
        <Button size="small" variant="ghost" onClick={devices.show}>
          Devices
        </Button>
      </>
    );
  } else if (problem.kind === "silent-channel") {
    actions = (
      <Button size="small" onClick={devices.show}>
        {problem.detail === "mic" ? "Change microphone" : "Change meeting audio"}
      </Button>
    );
  }
  return (
    <Banner tone="warn" title={problemTitleOf(problem)} actions={actions}>
      {problem.message}
    </Banner>
  );
}
