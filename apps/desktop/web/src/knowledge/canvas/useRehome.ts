// When what the controls over the canvas cover changes (the legend wraps onto another row, the
// window is resized, the entity panel opens or closes), a camera still at home goes to the new home;
// one the person moved stays.
import { useEffect, type RefObject } from "react";
import type { Built, Callbacks } from "./built";
import { atHome, goHome, type Clear } from "./home";

export function useRehome(
  container: RefObject<HTMLDivElement | null>,
  built: RefObject<Built | null>,
  callbacks: Callbacks,
  clear: Clear,
) {
  useEffect(() => {
    const el = container.current;
    if (!el) return;
    // A resize clears the canvases, and a camera set to where it already stands draws nothing: the
    // picture is drawn again on the next frame whatever the camera does (without it the nodes and
    // edges stayed blank in WebKit once the top bar's "Stabilizing…" line went).
    const rehome = () => {
      const b = built.current;
      const renderer = b?.renderer;
      if (!b || !renderer) return;
      renderer.resize();
      renderer.scheduleRender();
      if (b.home && !atHome(renderer.getCamera().getState(), b.home)) return;
      b.home = goHome(renderer, callbacks.current.clear, false);
    };
    rehome();
    const observer = new ResizeObserver(rehome);
    observer.observe(el);
    return () => observer.disconnect();
  }, [container, built, callbacks, clear.top, clear.left, clear.bottom, clear.right]);
}
