// What each known application is for and how it spells identifiers, with a reset (a shipped one) or
// a remove (one added by the person).
import { Button, Field, Select } from "../../../components/ui";
import type { CodeApp, CodeAppItem } from "../../../api/commands";
import { Group } from "../common";
import { CLASSES, STYLES, type AppClass, type Style } from "./texts";

export function ApplicationsGroup({
  apps,
  off,
  onRetry,
  override,
  forget,
}: {
  apps: CodeAppItem[] | "failed" | null;
  off: boolean;
  onRetry: () => void;
  override: (app: CodeAppItem, patch: Partial<CodeApp>) => void;
  forget: (app: CodeAppItem) => void;
}) {
  return (
    <Group title="Applications" note="Anything not listed is treated as plain text.">
      {apps === null ? (
        <p className="type-body pane-notice">Reading the list…</p>
      ) : apps === "failed" ? (
        <p className="type-body pane-notice">
          The list could not be read.{" "}
          <Button size="small" onClick={onRetry}>
            Try again
          </Button>
        </p>
      ) : (
        apps.map((a) => (
          <Field
            key={a.app}
            label={<code className="mono">{a.app}</code>}
            hint={a.shipped ? (a.overridden ? "Changed from the default." : undefined) : "Added by you."}
            disabled={off}
          >
            <div className="pane-actions">
              <Select
                aria-label={`What ${a.app} is for`}
                value={a.class}
                disabled={off}
                onChange={(e) => override(a, { class: e.target.value as AppClass })}
              >
                {CLASSES.map(([v, l]) => (
                  <option key={v} value={v}>
                    {l}
                  </option>
                ))}
              </Select>
              <Select
                aria-label={`How ${a.app} spells identifiers`}
                value={a.style ?? ""}
                disabled={off || a.class === "prose"}
                onChange={(e) => override(a, { style: e.target.value === "" ? null : (e.target.value as Style) })}
              >
                <option value="">Default casing</option>
                {STYLES.map(([v, l]) => (
                  <option key={v} value={v}>
                    {l}
                  </option>
                ))}
              </Select>
              <Button
                size="small"
                variant="ghost"
                aria-label={`${a.shipped ? "Reset" : "Remove"} ${a.app}`}
                disabled={off || !a.overridden}
                onClick={() => forget(a)}
              >
                {a.shipped ? "Reset" : "Remove"}
              </Button>
            </div>
          </Field>
        ))
      )}
    </Group>
  );
}
