// The frame's layout metrics, measured from a rendered sample shell (again on resize and once the
// fonts are in) against the figures the frame is drawn to.
import { useEffect, useRef, useState } from "react";

const EXPECTED: Array<[string, number]> = [
  ["title bar height", 51],
  ["rail width", 212],
  ["panel fill from left", 213],
  ["panel fill from top", 52],
  ["panel margin right", 6],
  ["panel margin bottom", 6],
  ["panel inner padding", 40],
  ["panel content from left", 253],
  ["panel corner radius", 24],
];

function measure(shell: HTMLElement): Record<string, number> {
  const s = shell.getBoundingClientRect();
  const bar = shell.querySelector(".titlebar")!.getBoundingClientRect();
  const rail = shell.querySelector(".sidebar")!.getBoundingClientRect();
  const panelEl = shell.querySelector(".content-panel") as HTMLElement;
  const panel = panelEl.getBoundingClientRect();
  const cs = getComputedStyle(panelEl);
  const border = parseFloat(cs.borderLeftWidth);
  return {
    "title bar height": bar.height,
    "rail width": rail.width,
    "panel fill from left": panel.left - s.left + border,
    "panel fill from top": panel.top - s.top + parseFloat(cs.borderTopWidth),
    "panel margin right": s.right - panel.right,
    "panel margin bottom": s.bottom - panel.bottom,
    "panel inner padding": parseFloat(cs.paddingLeft),
    "panel content from left": panel.left - s.left + border + parseFloat(cs.paddingLeft),
    "panel corner radius": parseFloat(cs.borderTopLeftRadius),
  };
}

export function ShellMetrics() {
  const [figures, setFigures] = useState<Record<string, number>>({});
  const shell = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const run = () => shell.current && setFigures(measure(shell.current));
    run();
    window.addEventListener("resize", run);
    void document.fonts?.ready.then(run);
    return () => window.removeEventListener("resize", run);
  }, []);
  return (
    <>
      <div ref={shell} className="shell kit__shell" style={{ width: 1342, height: 846 }}>
        <header className="titlebar" />
        <div className="shell__row">
          <nav className="sidebar" aria-label="Sample rail" />
          <main className="content-panel">
            <p className="type-body">Content panel</p>
          </main>
        </div>
      </div>
      <table className="kit__metrics type-body tabular">
        <tbody>
          {EXPECTED.map(([name, want]) => {
            const got = Math.round((figures[name] ?? NaN) * 100) / 100;
            const diff = Math.round((got - want) * 100) / 100;
            return (
              <tr key={name}>
                <td>{name}</td>
                <td>{want}</td>
                <td>{Number.isNaN(got) ? "—" : got}</td>
                <td>{Math.abs(got - want) <= 0.5 ? "matches" : `off by ${diff}`}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </>
  );
}
