// Keeps the keyboard's place when the row holding focus leaves its list (a delete, a decision):
// focus moves to the same control of the row that takes its place (the next row, else the one
// before), else to the list, else to the page's panel, instead of falling to the top of the page.
import { useCallback, useLayoutEffect, useRef } from "react";

const CONTROLS = "button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), textarea";

type Pending = { row: Element; list: HTMLElement | null; panel: HTMLElement | null; index: number; control: number };

function focusable(el: HTMLElement) {
  if (el.tabIndex < 0 && !el.hasAttribute("tabindex")) el.tabIndex = -1;
  el.focus({ preventScroll: false });
}

// The row's place, taken before it goes. `from` is the control the person used (the focused element
// by default); rows are the elements matching `rowSelector` inside the nearest `listSelector`.
export function takePlace(rowSelector: string, listSelector: string, from: Element | null): Pending | null {
  const row = from?.closest(rowSelector);
  if (!row || !from) return null;
  const list = row.parentElement?.closest<HTMLElement>(listSelector) ?? null;
  const rows = list ? [...list.querySelectorAll(rowSelector)] : [row];
  const controls = [...row.querySelectorAll(CONTROLS)];
  return {
    row,
    list,
    panel: row.closest<HTMLElement>("main"),
    index: Math.max(0, rows.indexOf(row)),
    control: Math.max(0, controls.indexOf(from)),
  };
}

// Moves focus for a place whose row is gone; answers false while the row is still there.
export function restorePlace(p: Pending, rowSelector: string): boolean {
  if (p.row.isConnected) return false;
  const rows = p.list?.isConnected ? [...p.list.querySelectorAll<HTMLElement>(rowSelector)] : [];
  const target = rows[p.index] ?? rows[p.index - 1];
  if (target) {
    const controls = [...target.querySelectorAll<HTMLElement>(CONTROLS)];
    focusable(controls[p.control] ?? controls[0] ?? target);
  } else if (p.list?.isConnected) focusable(p.list);
  else if (p.panel?.isConnected) focusable(p.panel);
  return true;
}

// `keep()` before the row may go (with the control used, or the focused element); `forget()` when
// it stays after all (a cancelled question).
export function useKeptFocus(rowSelector: string, listSelector: string) {
  const pending = useRef<Pending | null>(null);
  const keep = useCallback(
    (from?: Element | null) => {
      pending.current = takePlace(rowSelector, listSelector, from ?? document.activeElement);
    },
    [rowSelector, listSelector],
  );
  const forget = useCallback(() => {
    pending.current = null;
  }, []);
  useLayoutEffect(() => {
    if (pending.current && restorePlace(pending.current, rowSelector)) pending.current = null;
  });
  return { keep, forget };
}
