// The route hook: the current Route from the address fragment, re-read whenever it changes.
import { useEffect, useRef, useState } from "react";
import { parseRoute, type PageId, type Route } from "../lib/route";

const listeners = new Set<() => void>();

export function navigate(fragment: string) {
  window.location.hash = fragment;
}

export function replaceRoute(fragment: string) {
  if (window.location.hash === fragment) return;
  const url = `${window.location.pathname}${window.location.search}${fragment}`;
  window.history.replaceState(window.history.state, "", url);
  for (const l of [...listeners]) l();
}

export function useRoute(): Route {
  const lastPage = useRef<PageId>("dictation");
  const read = () => {
    const r = parseRoute(window.location.hash, lastPage.current);
    lastPage.current = r.page;
    return r;
  };
  const [route, setRoute] = useState<Route>(read);
  useEffect(() => {
    const update = () => setRoute(read());
    window.addEventListener("hashchange", update);
    listeners.add(update);
    return () => {
      window.removeEventListener("hashchange", update);
      listeners.delete(update);
    };
  }, []);
  return route;
}
