// The System pane: launch at login, the overlay, how text is delivered, notifications, the meeting
// recorder with its calendar feeds, and the knowledge graph with its jobs and embedding model.
import type { PaneProps } from "../SettingsDialog";
import { useFieldErrors } from "../common";
import { AppSection } from "./AppSection";
import { GraphSection } from "./GraphSection";
import { MeetingSection } from "./MeetingSection";
import { useSystemSettings } from "./useSystemSettings";

export { etaText, jobErrorText, jobStatusText, storedWhen } from "./texts";

export function SystemPane({ onFixed }: PaneProps) {
  const fields = useFieldErrors();
  const { system, meeting, graph, changeSystem, changeMeeting, changeGraph } = useSystemSettings(fields, onFixed);
  return (
    <div className="pane">
      <AppSection system={system} fields={fields} onChange={changeSystem} />
      <MeetingSection meeting={meeting} fields={fields} onChange={changeMeeting} />
      <GraphSection graph={graph} fields={fields} onChange={changeGraph} />
    </div>
  );
}
