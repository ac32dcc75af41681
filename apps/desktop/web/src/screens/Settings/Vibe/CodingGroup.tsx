// The switches for dictating into code: code dictation itself, variables, file tags, the identifier
// style, and the folder whose names are learnt.
import { Button, Field, Select, Toggle } from "../../../components/ui";
import type { VibeOptions } from "../../../api/commands";
import { Group, NOT_SAVED } from "../common";
import { STYLES, type Style } from "./texts";

export function CodingGroup({
  vibe,
  fieldError,
  change,
  onSetUpFolder,
}: {
  vibe: VibeOptions;
  fieldError: string | null;
  change: (field: string, next: VibeOptions) => void;
  onSetUpFolder: () => void;
}) {
  const off = !vibe.enabled;
  return (
    <Group title="Dictating into code" note="Applies to your next dictation, in the applications below.">
      <Field
        label="Understand code when you dictate into an editor"
        error={fieldError === "enabled" ? NOT_SAVED : undefined}
      >
        <Toggle checked={vibe.enabled} onCheckedChange={(v) => change("enabled", { ...vibe, enabled: v })} />
      </Field>
      <Field
        label="Recognise variables"
        hint="Turns what you say into a variable name."
        error={fieldError === "identifiers" ? NOT_SAVED : undefined}
        disabled={off}
      >
        <Toggle
          checked={vibe.identifiers}
          disabled={off}
          onCheckedChange={(v) => change("identifiers", { ...vibe, identifiers: v })}
        />
      </Field>
      <Field
        label="Tag files in chat"
        hint="Writes @filename so the editor picks it up."
        error={fieldError === "file_tagging" ? NOT_SAVED : undefined}
        disabled={off}
      >
        <Toggle
          checked={vibe.file_tagging}
          disabled={off}
          onCheckedChange={(v) => change("file_tagging", { ...vibe, file_tagging: v })}
        />
      </Field>
      <Field
        label="Spell identifiers like"
        hint="Applies when you do not say the style out loud."
        error={fieldError === "default_style" ? NOT_SAVED : undefined}
        disabled={off}
      >
        <Select
          value={vibe.default_style}
          disabled={off}
          onChange={(e) => change("default_style", { ...vibe, default_style: e.target.value as Style })}
        >
          {STYLES.map(([v, l]) => (
            <option key={v} value={v}>
              {l}
            </option>
          ))}
        </Select>
      </Field>
      <Field
        label="Learn from your own code"
        hint={vibe.workspace ?? "Off. Only a short built-in word list is used."}
        disabled={off}
      >
        <Button disabled={off} onClick={onSetUpFolder}>
          {vibe.workspace ? "Change" : "Set up"}
        </Button>
      </Field>
    </Group>
  );
}
