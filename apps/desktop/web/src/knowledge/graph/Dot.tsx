// A class's dot: its colour, round or square, dimmed while the class is hidden.
import { classColour } from "../../lib/graph";

export function Dot({ color, shape, dim }: { color: number; shape?: string | null; dim?: boolean }) {
  return (
    <span
      className={`k-dot${shape === "square" ? " k-dot--square" : ""}${dim ? " k-dot--dim" : ""}`}
      style={{ background: classColour(color) }}
      aria-hidden="true"
    />
  );
}
