// Theme changes recolour the picture without moving a node: the system's scheme, the page's
// data-theme, or the stored theme changed in another window.
import { useEffect, type RefObject } from "react";
import { edgeColour, nodeColours, type CanvasState } from "../canvasStyle";
import type { Built } from "./built";
import { readTheme } from "./theme";

export function useThemeRecolour(state: RefObject<CanvasState>, built: RefObject<Built | null>) {
  useEffect(() => {
    let pending = 0;
    const recolour = () => {
      cancelAnimationFrame(pending);
      pending = requestAnimationFrame(() => {
        const s = state.current;
        s.theme = readTheme();
        const b = built.current;
        if (!b) return;
        b.graph.forEachNode((n, a) => b.graph.mergeNodeAttributes(n, nodeColours(s.theme, a.catIndex as number)));
        b.graph.forEachEdge((e, a) => b.graph.setEdgeAttribute(e, "color", edgeColour(s.theme, a as never)));
        if (b.renderer) {
          b.renderer.setSetting("labelColor", { color: s.theme.labelFg });
          b.renderer.setSetting("edgeLabelColor", { color: s.theme.labelMeta });
          b.renderer.setSetting("labelFont", s.theme.font);
          b.renderer.setSetting("edgeLabelFont", s.theme.font);
          b.renderer.refresh();
        }
      });
    };
    const media = window.matchMedia("(prefers-color-scheme: dark)");
    media.addEventListener("change", recolour);
    const observer = new MutationObserver(recolour);
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
    const storage = (e: StorageEvent) => (e.key === null || e.key === "kivo.theme") && recolour();
    window.addEventListener("storage", storage);
    return () => {
      cancelAnimationFrame(pending);
      media.removeEventListener("change", recolour);
      observer.disconnect();
      window.removeEventListener("storage", storage);
    };
  }, [state, built]);
}
