// A panel that grows out of its trigger and shrinks back into it. The handle from `usePopover`
// carries the open state and the element references; the trigger wires its own press to `toggle`.
import {
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
  type RefObject,
} from "react";
import { joinClasses } from "../lib/format";

export type PopoverOrigin = "top left" | "top right" | "bottom left";
type Phase = "closed" | "open" | "closing";

export type PopoverHandle = {
  origin: PopoverOrigin;
  isOpen: boolean;
  phase: Phase;
  open: () => void;
  close: () => void;
  toggle: () => void;
  anchorRef: RefObject<HTMLSpanElement | null>;
  panelRef: RefObject<HTMLDivElement | null>;
  panelId: string;
  // internal: the panel reports the end of its closing motion
  settle: () => void;
};

const OPEN_MS = 260;
const CLOSE_MS = 190;
const OPEN_EASE = "cubic-bezier(0.16, 1, 0.3, 1)";
const CLOSE_EASE = "cubic-bezier(0.5, 0, 0.9, 0.4)";

const reducedMotion = () => typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;

export function usePopover(origin: PopoverOrigin = "top left"): PopoverHandle {
  const [phase, setPhase] = useState<Phase>("closed");
  const anchorRef = useRef<HTMLSpanElement>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  const panelId = useId();
  const open = useCallback(() => setPhase("open"), []);
  const close = useCallback(() => setPhase((p) => (p === "open" ? (reducedMotion() ? "closed" : "closing") : p)), []);
  const toggle = useCallback(
    () => setPhase((p) => (p === "open" ? (reducedMotion() ? "closed" : "closing") : "open")),
    [],
  );
  const settle = useCallback(() => setPhase((p) => (p === "closing" ? "closed" : p)), []);
  return useMemo(
    () => ({ origin, isOpen: phase === "open", phase, open, close, toggle, anchorRef, panelRef, panelId, settle }),
    [origin, phase, open, close, toggle, panelId, settle],
  );
}

// The scale that makes the panel the trigger's size, taken about the panel's origin corner.
function triggerScale(anchor: HTMLElement, panel: HTMLElement) {
  const a = anchor.getBoundingClientRect();
  const p = panel.getBoundingClientRect();
  const sx = p.width > 0 ? Math.min(1, a.width / p.width) : 1;
  const sy = p.height > 0 ? Math.min(1, a.height / p.height) : 1;
  return `scale(${sx}, ${sy})`;
}

export function Popover({
  popover,
  trigger,
  label,
  children,
  className,
}: {
  popover: PopoverHandle;
  trigger: ReactNode;
  label: string;
  children?: ReactNode;
  className?: string;
}) {
  const { phase, origin, anchorRef, panelRef, panelId, close, settle } = popover;
  const motion = useRef<Animation | null>(null);

  // Opening grows the panel out of the trigger; closing shrinks it back before it goes.
  useLayoutEffect(() => {
    const panel = panelRef.current;
    const anchor = anchorRef.current;
    if (!panel || !anchor) return;
    motion.current?.cancel();
    motion.current = null;
    if (phase === "open") {
      if (reducedMotion() || typeof panel.animate !== "function") return;
      motion.current = panel.animate(
        [
          { transform: triggerScale(anchor, panel), borderRadius: "999px", opacity: 0.35 },
          { transform: "scale(1)", borderRadius: "12px", opacity: 1 },
        ],
        { duration: OPEN_MS, easing: OPEN_EASE },
      );
    } else if (phase === "closing") {
      if (reducedMotion() || typeof panel.animate !== "function") {
        settle();
        return;
      }
      const a = panel.animate(
        [
          { transform: "scale(1)", borderRadius: "12px", opacity: 1 },
          { transform: triggerScale(anchor, panel), borderRadius: "999px", opacity: 0.3 },
        ],
        {
          duration: CLOSE_MS,
          easing: CLOSE_EASE,
          fill: "forwards",
        },
      );
      motion.current = a;
      a.onfinish = () => settle();
    }
  }, [phase, anchorRef, panelRef, settle]);

  // A press outside the trigger and the panel, or Escape, closes it.
  useEffect(() => {
    if (phase !== "open") return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (anchorRef.current?.contains(t) || panelRef.current?.contains(t)) return;
      close();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      // Escape closes this panel only, not a dialog it sits in.
      e.preventDefault();
      e.stopPropagation();
      close();
      const focusable = anchorRef.current?.querySelector<HTMLElement>("button, [href], input, [tabindex]");
      focusable?.focus();
    };
    document.addEventListener("mousedown", onDown, true);
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("mousedown", onDown, true);
      document.removeEventListener("keydown", onKey, true);
    };
  }, [phase, close, anchorRef, panelRef]);

  useEffect(() => () => motion.current?.cancel(), []);

  const place = origin.replace(" ", "-");
  return (
    <span ref={anchorRef} className={joinClasses("popover", className)}>
      {trigger}
      {phase !== "closed" && (
        <div
          ref={panelRef}
          id={panelId}
          role="dialog"
          aria-label={label}
          className={joinClasses("popover__panel", `popover__panel--${place}`)}
          data-phase={phase}
        >
          {children}
        </div>
      )}
    </span>
  );
}
