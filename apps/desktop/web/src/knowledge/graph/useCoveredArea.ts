// What the controls over the canvas cover, measured again whenever the explorer or one of its
// control groups changes size: down to the lowest of the top bar's controls (the size controls'
// passing "Stabilizing…" line left out, so that the graph does not move when it goes), across to
// the right edge of the tower of canvas controls, up to the top of the time scrubber and, while the
// entity panel is open (not while it slides out), in from the right edge to the panel's left. Also the
// room the tower needs below the top bar, from the explorer's top, so that in a short window the
// legend's rows never come down over it: the view is made that tall at least.
import { useEffect, useState, type RefObject } from "react";
import type { GraphView } from "../../lib/knowledge";
import type { Clear } from "../canvas/home";

const TOWER_GAP = 8;

function coveredBy(explorer: HTMLElement): Clear & { tall: number } {
  const box = explorer.getBoundingClientRect();
  let bottom = box.top;
  for (const el of explorer.querySelectorAll(
    ".graph-explorer__top > :not(.graph-explorer__size), .graph-explorer__size > :not(.k-stabilizing)",
  ))
    bottom = Math.max(bottom, el.getBoundingClientRect().bottom);
  const tower = explorer.querySelector(".k-tower")?.getBoundingClientRect();
  const scrubber = explorer.querySelector(".k-scrubber")?.getBoundingClientRect();
  // The panel's place without the slide of its entrance (its offset within the explorer).
  const panel = explorer.querySelector<HTMLElement>(".k-panel:not(.k-panel--exiting)");
  const top = Math.round(bottom - box.top);
  return {
    top,
    left: tower ? Math.round(tower.right - box.left) : 0,
    bottom: scrubber ? Math.max(0, Math.round(box.bottom - scrubber.top)) : 0,
    right: panel && panel.offsetParent === explorer ? Math.max(0, Math.round(box.width - panel.offsetLeft)) : 0,
    tall: tower ? Math.ceil(top + TOWER_GAP + tower.height + (box.bottom - tower.bottom)) : 0,
  };
}

export function useCoveredArea(explorer: RefObject<HTMLDivElement | null>, view: GraphView | null, panelOpen: boolean) {
  const [clear, setClear] = useState<Clear>({ top: 0, left: 0, bottom: 0, right: 0 });
  const [tall, setTall] = useState(0);
  useEffect(() => {
    const el = explorer.current;
    if (!el) return;
    const measure = () => {
      const { tall: needed, ...next } = coveredBy(el);
      setClear((c) =>
        c.top === next.top && c.left === next.left && c.bottom === next.bottom && c.right === next.right ? c : next,
      );
      setTall(needed);
    };
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    for (const part of el.querySelectorAll(".graph-explorer__top, .k-tower, .k-scrubber, .k-panel"))
      observer.observe(part);
    measure();
    return () => observer.disconnect();
    // Each view brings its own controls (the legend's classes, the scrubber when it has facts), and
    // the panel comes and goes.
  }, [explorer, view, panelOpen]);
  return { clear, tall };
}
