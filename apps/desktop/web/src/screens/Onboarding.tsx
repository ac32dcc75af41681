// The first-start flow.
import type { MutableRefObject } from "react";

export function Onboarding(_props: {
  onBinding: (b: string) => void;
  setForwardKey: (f: boolean) => void;
  heldListener: MutableRefObject<((held: boolean) => void) | null>;
  onComplete: () => void;
}) {
  return null;
}
