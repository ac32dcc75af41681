// Forwards the push-to-talk key to the backend while the main window itself has the focus (the
// system-wide hook does not see keys that go to the program's own window).
import { useEffect, useRef } from "react";
import { pushToTalkFromHub } from "../api/client";
import { BINDING_CODES, keyDownCode } from "./keys";

export function usePushToTalkForwarding(
  binding: string | null,
  forwardKey: () => boolean,
  onHeld?: (held: boolean) => void,
) {
  const forward = useRef(forwardKey);
  forward.current = forwardKey;
  const held = useRef(onHeld);
  held.current = onHeld;

  useEffect(() => {
    const code = binding ? BINDING_CODES[binding] : undefined;
    if (!code) return;
    let down = false;
    let forwarded = false;
    const send = (d: boolean) => pushToTalkFromHub(d).catch((e: unknown) => console.warn("hub push-to-talk failed", e));
    const release = () => {
      if (!down) return;
      down = false;
      if (forwarded) void send(false);
      forwarded = false;
      held.current?.(false);
    };
    const onDown = (e: KeyboardEvent) => {
      if (keyDownCode(e) !== code || down) return;
      down = true;
      forwarded = forward.current();
      if (forwarded) void send(true);
      held.current?.(true);
    };
    const onUp = (e: KeyboardEvent) => {
      if (e.code === code) release();
    };
    window.addEventListener("keydown", onDown, true);
    window.addEventListener("keyup", onUp, true);
    window.addEventListener("blur", release);
    return () => {
      window.removeEventListener("keydown", onDown, true);
      window.removeEventListener("keyup", onUp, true);
      window.removeEventListener("blur", release);
      release();
    };
  }, [binding]);
}
