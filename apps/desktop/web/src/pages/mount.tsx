// Mounts a page's single root component in strict mode, or stops with the page's fixed message.
import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";

export function mount(page: string, rootId: string, element: ReactNode) {
  const root = document.getElementById(rootId);
  if (!root) throw new Error(`${page} has no #${rootId} element`);
  createRoot(root).render(<StrictMode>{element}</StrictMode>);
  // One line for the desktop tests, which read the pages' console.
  console.info(`kivo-page ${page} mounted`);
}
