// The app's own switches: launch at login, the overlay, how dictated text is delivered, notifications.
import { Field, Select, Toggle } from "../../../components/ui";
import { Group, type FieldErrors } from "../common";
import type { SystemOptions } from "./useSystemSettings";

type Props = {
  system: SystemOptions;
  fields: FieldErrors;
  onChange: (field: keyof SystemOptions, value: unknown) => void;
};

export function AppSection({ system, fields, onChange }: Props) {
  const { errorOf } = fields;
  return (
    <>
      <Group title="App settings">
        <Field label="Launch at login" error={errorOf("launch_at_login")}>
          <Toggle checked={system.launch_at_login} onCheckedChange={(v) => onChange("launch_at_login", v)} />
        </Field>
        <Field label="Show the dictation overlay" error={errorOf("hud_enabled")}>
          <Toggle checked={system.hud_enabled} onCheckedChange={(v) => onChange("hud_enabled", v)} />
        </Field>
      </Group>
      <Group title="Dictation" note="Pasting replaces your clipboard.">
        <Field label="Type each sentence as you pause" error={errorOf("inject_on_pause")}>
          <Toggle checked={system.inject_on_pause} onCheckedChange={(v) => onChange("inject_on_pause", v)} />
        </Field>
        <Field label="How text reaches the app" error={errorOf("injection")}>
          <Select value={system.injection} onChange={(e) => onChange("injection", e.target.value)}>
            <option value="send-input">Type it</option>
            <option value="clipboard">Paste it</option>
          </Select>
        </Field>
      </Group>
      <Group title="Notifications">
        <Field label="Show notifications in the bell" error={errorOf("notifications_enabled")}>
          <Toggle
            checked={system.notifications_enabled}
            onCheckedChange={(v) => onChange("notifications_enabled", v)}
          />
        </Field>
      </Group>
    </>
  );
}
