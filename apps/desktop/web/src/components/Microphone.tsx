// The microphone picker dialog and the fourteen-bar level meter, shared by onboarding and Settings.
import { Button, Modal, RadioOption } from "./ui";
import { levelBarScales } from "../lib/models";

export type MicrophoneOption = { id: string; label: string; note?: string };

export function MicrophonePicker({
  open,
  onClose,
  microphones,
  failed,
  chosen,
  onChoose,
  error,
}: {
  open: boolean;
  onClose: () => void;
  microphones: MicrophoneOption[] | null;
  failed: boolean;
  chosen: string | null;
  onChoose: (id: string | null) => void;
  error?: string | null;
}) {
  const choose = (id: string | null) => {
    onClose();
    onChoose(id);
  };
  const option = (id: string | null, label: string, note?: string) => (
    <RadioOption
      key={id ?? "default"}
      name="microphone"
      label={label}
      note={note}
      checked={chosen === id}
      onChoose={() => choose(id)}
    />
  );
  return (
    <Modal
      open={open}
      title="Microphone"
      size="medium"
      onClose={onClose}
      footer={
        <div className="mic-picker__footer">
          <Button onClick={() => choose(null)}>Use the system default</Button>
          <Button variant="primary" onClick={onClose}>
            Done
          </Button>
        </div>
      }
    >
      <p className="type-body mic-picker__subtitle">Used for dictation and meetings. A change applies at once.</p>
      <div role="radiogroup" aria-label="Microphone" className="mic-picker__list">
        {option(null, "Follow the system default", "Uses whichever microphone the system is set to.")}
        {failed ? (
          <p className="type-body">Could not read the list of microphones from the system.</p>
        ) : microphones === null ? (
          <p className="type-body">Looking for microphones…</p>
        ) : microphones.length === 0 ? (
          <p className="type-body">The system sees no microphone on this computer.</p>
        ) : (
          microphones.map((m) => option(m.id, m.label, m.note))
        )}
      </div>
      {error && (
        <p role="alert" className="type-body mic-picker__error">
          {error}
        </p>
      )}
    </Modal>
  );
}

export function LevelBars({ rms, active }: { rms: number; active: boolean }) {
  return (
    <div className="level-bars" aria-hidden="true">
      {levelBarScales(rms, active).map((s, i) => (
        <span key={i} className="level-bars__bar">
          <span className="level-bars__fill" style={{ transform: `scaleY(${s})` }} />
        </span>
      ))}
    </div>
  );
}
