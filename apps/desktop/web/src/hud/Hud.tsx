// The dictation overlay: a five-bar meter, the status text and the code-mode chip, driven by the
// five dictation events. It never calls a command and never shows or hides its window.
import { useEffect, useState } from "react";
import { subscribeWhileMounted } from "../api/client";
import type { DictationProblem } from "../api/commands";
import { barScales } from "../lib/meter";

const LABELS: Record<string, string> = {
  arming: "Listening",
  listening: "Listening",
  finishing: "Transcribing",
  formatting: "Transcribing",
  injecting: "Typing",
};

export function stateLabel(state: string): string {
  return LABELS[state] ?? "Listening";
}

export function chipLabel(cls: unknown): string | null {
  if (cls === "editor" || cls === "ai-chat") return "Code";
  if (cls === "terminal") return "Terminal";
  return null;
}

export function Hud() {
  const [state, setState] = useState("idle");
  const [level, setLevel] = useState(0);
  const [problem, setProblem] = useState<DictationProblem | null>(null);
  const [partial, setPartial] = useState("");
  const [chip, setChip] = useState<string | null>(null);

  useEffect(() => {
    const stops = [
      subscribeWhileMounted("kivo://state", (p) => {
        setState(p.state);
        if (p.state === "arming") {
          setProblem(null);
          setPartial("");
          setLevel(0);
        }
        if (p.state === "idle") setChip(null);
      }),
      subscribeWhileMounted("kivo://level", (p) => setLevel(p.rms ?? 0)),
      subscribeWhileMounted("kivo://problem", (p) => setProblem(p)),
      subscribeWhileMounted("kivo://partial", (p) => setPartial(typeof p === "string" ? p : "")),
      subscribeWhileMounted("kivo://code-mode", (p) => setChip(chipLabel(p?.class))),
    ];
    return () => stops.forEach((s) => s());
  }, []);

  const active = state === "arming" || state === "listening";
  const kind = problem ? "problem" : partial !== "" ? "partial" : "label";
  const text = problem ? problem.message : partial !== "" ? partial : stateLabel(state);
  const shownChip = problem ? null : chip;
  const scales = barScales(level, active);

  return (
    <div className="hud" data-state={state} data-kind={kind}>
      {!problem && (
        <div className="meter" aria-hidden="true">
          {scales.map((s, i) => (
            <span key={i} className="meter__bar" style={{ transform: `scaleY(${s})` }} />
          ))}
        </div>
      )}
      <span className="hud__text">{text}</span>
      {shownChip && <span className="hud__chip">{shownChip}</span>}
    </div>
  );
}
