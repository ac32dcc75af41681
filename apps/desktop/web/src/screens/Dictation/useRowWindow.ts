// The rendered window of a long list of fixed-height rows: the rows in view of the scrolling panel,
// with a margin either side, worked out again on every scroll and resize.
import { useCallback, useEffect, useState, type RefObject } from "react";

export const ROW_HEIGHT = 53;
export const OVERSCAN = 6;

export function scrollParent(el: HTMLElement | null): HTMLElement | null {
  for (let p = el?.parentElement ?? null; p; p = p.parentElement) {
    const o = getComputedStyle(p).overflowY;
    if (o === "auto" || o === "scroll") return p;
  }
  return null;
}

// `reached` hears the last row of every new window, so that more rows can be read before the
// window runs past those loaded; it must keep its identity across renders.
export function useRowWindow(listRef: RefObject<HTMLUListElement | null>, reached: (last: number) => void) {
  const [windowRange, setWindowRange] = useState({ first: 0, last: 0 });

  const recompute = useCallback(() => {
    const list = listRef.current;
    if (!list) return;
    const scroller = scrollParent(list);
    const top = scroller ? scroller.getBoundingClientRect().top : 0;
    const height = scroller ? scroller.clientHeight : window.innerHeight;
    const d = top - list.getBoundingClientRect().top;
    const first = Math.max(0, Math.floor(d / ROW_HEIGHT) - OVERSCAN);
    const last = Math.max(first, Math.ceil((d + height) / ROW_HEIGHT) + OVERSCAN);
    setWindowRange((w) => (w.first === first && w.last === last ? w : { first, last }));
    reached(last);
  }, [listRef, reached]);

  useEffect(() => {
    window.addEventListener("scroll", recompute, true);
    window.addEventListener("resize", recompute);
    return () => {
      window.removeEventListener("scroll", recompute, true);
      window.removeEventListener("resize", recompute);
    };
  }, [recompute]);

  return { ...windowRange, recompute };
}
