// A class's dot in its colour and shape.
import { classColour } from "../../lib/graph";

export function ClassDot({ color, shape }: { color: number; shape?: string | null }) {
  return (
    <span
      className={`k-dot${shape === "circle" ? "" : " k-dot--square"}`}
      style={{ background: classColour(color) }}
      aria-hidden="true"
    />
  );
}
