// Escape closes the entity panel, unless something in front of it (a dialog, the edit form, the
// search's list) takes the key first; focus that was in the panel goes back to the search box.
import { useEffect } from "react";

export function usePanelEscape(selected: string | null, deselect: () => void) {
  useEffect(() => {
    if (selected === null) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented || document.querySelector("dialog[open]")) return;
      const inPanel = document.activeElement?.closest(".k-panel") != null;
      deselect();
      if (inPanel) document.querySelector<HTMLInputElement>(".k-search input")?.focus();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [selected, deselect]);
}
