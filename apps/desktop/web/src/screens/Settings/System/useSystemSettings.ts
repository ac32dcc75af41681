// The System pane's stored options (the app's own, the meeting recorder's and the graph's), taken
// from the settings store and written one change at a time; a change that is not saved marks its field.
import { graphApi, invoke, logFailure } from "../../../api/client";
import type { GraphOptions, MeetingOptions, Settings, SystemOptionsArg } from "../../../api/commands";
import { publishSettings, useSettings } from "../../../api/settingsStore";
import type { FieldErrors } from "../common";

// The backend reads a field left out as its default, not as the stored value: the pane sends them all.
export type SystemOptions = Required<SystemOptionsArg>;
export type { GraphOptions, MeetingOptions };

const SYSTEM_DEFAULTS: SystemOptions = {
  launch_at_login: false,
  hud_enabled: true,
  notifications_enabled: true,
  inject_on_pause: true,
  injection: "send-input",
};

const systemOf = (s: Settings): SystemOptions => ({
  launch_at_login: s.launch_at_login,
  hud_enabled: s.hud_enabled,
  notifications_enabled: s.notifications_enabled,
  inject_on_pause: s.inject_on_pause,
  injection: s.injection,
});

export function useSystemSettings(fields: FieldErrors, onFixed: () => void) {
  const settings = useSettings();
  const system: SystemOptions = settings ? systemOf(settings) : SYSTEM_DEFAULTS;
  const meeting: MeetingOptions | null = settings?.meeting ?? null;
  const graph: GraphOptions | null = settings?.graph ?? null;

  const changeSystem = (field: keyof SystemOptions, value: unknown) => {
    fields.clear();
    invoke("set_system_options", { options: { ...system, [field]: value } as SystemOptions }).then(
      (s) => {
        publishSettings(s);
        onFixed();
      },
      (e) => {
        logFailure("set-system-options", e);
        fields.notSaved(field);
      },
    );
  };
  const changeMeeting = (field: string, options: MeetingOptions) => {
    fields.clear();
    return invoke("set_meeting_options", { options }).then(
      (s) => {
        publishSettings(s);
        return true;
      },
      (e) => {
        logFailure("set-meeting-options", e);
        fields.notSaved(field);
        return false;
      },
    );
  };
  const changeGraph = (field: string, patch: Partial<GraphOptions>) => {
    if (!graph) return;
    fields.clear();
    graphApi.setOptions({ ...graph, ...patch }).then(
      (s) => publishSettings(s),
      (e) => {
        logFailure("set-graph-options", e);
        fields.notSaved(field);
      },
    );
  };
  return { system, meeting, graph, changeSystem, changeMeeting, changeGraph };
}
