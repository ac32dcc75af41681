// The push-to-talk binding ids and the keyboard codes the main window sees for them.
export const BINDING_CODES: Record<string, string> = {
  "right-ctrl": "ControlRight",
  "left-ctrl": "ControlLeft",
  "right-alt": "AltRight",
  "right-shift": "ShiftRight",
  f13: "F13",
};

// The code of a key-down: AltGr layouts report a synthetic left Control first, which counts as right Alt.
export function keyDownCode(e: { code: string; getModifierState?: (k: string) => boolean }): string {
  if (e.code === "ControlLeft" && e.getModifierState?.("AltGraph")) return "AltRight";
  return e.code;
}
