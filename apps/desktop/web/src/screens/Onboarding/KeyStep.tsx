// The push-to-talk key step: the key lights while it is held, and the other keys on offer can be
// chosen instead; a key with a caveat, or a keyboard hook that did not install, is told.
import { useEffect, useState } from "react";
import { invokeCommand, logFailure } from "../../api/client";
import { Banner, Button, Chip } from "../../components/ui";
import { joinClasses, keyLabel } from "../../lib/format";
import type { BindingChoices } from "../Settings/General";
import { Step } from "./Step";

// What works in a Wayland session and what does not: Kivo listens to the key and types through X, which
// reaches only the applications that run under XWayland.
export const WAYLAND_NOTE =
  "Kivo hears the push-to-talk key and types what you say only while an application that runs under XWayland has " +
  "the focus. In native Wayland windows holding the key does nothing and nothing is typed, and a screen recording " +
  "shows only XWayland applications. Meeting audio and transcripts, and everything in Kivo's own window, work as " +
  "usual. To dictate everywhere, log in to an X11 session.";

export function KeyStep({
  binding,
  held,
  onChoose,
}: {
  binding: string | null;
  held: boolean;
  onChoose: (key: string) => void;
}) {
  const [choices, setChoices] = useState<BindingChoices | null>(null);
  const [hookInstalled, setHookInstalled] = useState(true);
  const [wayland, setWayland] = useState(false);
  const [seen, setSeen] = useState(false);
  useEffect(() => {
    invokeCommand("get_binding").then(setChoices, (e) => logFailure("onboarding-get-binding", e));
    invokeCommand("app_info").then(
      (i) => {
        setHookInstalled(i?.hotkey_installed !== false);
        setWayland(i?.wayland_session === true);
      },
      (e) => logFailure("onboarding-app-info", e),
    );
  }, []);
  useEffect(() => {
    if (held) setSeen(true);
  }, [held]);
  const current = binding ?? choices?.current ?? "right-ctrl";
  const warning = choices?.options.find((o) => o.id === current)?.warning;
  return (
    <Step heading="Test your key" lede="Hold the key anywhere to dictate. Let go when you finish.">
      {!hookInstalled && (
        <Banner tone="warn" title="Kivo could not watch the keyboard">
          The keyboard hook did not install. Restart Kivo first.
        </Banner>
      )}
      {wayland && (
        <Banner tone="warn" title="This is a Wayland session">
          {WAYLAND_NOTE}
        </Banner>
      )}
      {warning && (
        <Banner tone="warn" title="About this key">
          {warning}
        </Banner>
      )}
      <div className="onboarding__card">
        <p className="type-label" role="status">
          {seen ? "That is the one. Press Next." : "Hold the key now."}
        </p>
        <div className="onboarding__keycap">
          <Chip kind="key" className={joinClasses(held && "chip--held")} data-held={held ? "true" : undefined}>
            {keyLabel(current)}
          </Chip>
        </div>
        <div className="onboarding__actions">
          {(choices?.options ?? [])
            .filter((o) => o.id !== current)
            .map((o) => (
              <Button key={o.id} onClick={() => onChoose(o.id)}>
                Use {keyLabel(o.id)}
              </Button>
            ))}
        </div>
      </div>
    </Step>
  );
}
