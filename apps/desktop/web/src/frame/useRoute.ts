// The route hook: the current Route from the address fragment, re-read whenever it changes.
import { useEffect, useMemo, useRef, useSyncExternalStore } from "react";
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

function subscribe(changed: () => void) {
  window.addEventListener("hashchange", changed);
  listeners.add(changed);
  return () => {
    window.removeEventListener("hashchange", changed);
    listeners.delete(changed);
  };
}
const currentFragment = () => window.location.hash;

// The current Route and the fragment it was read from. A change of the fragment made between a
// component's first render and its subscription (a link followed while a screen is still mounting)
// is seen too: useSyncExternalStore reads the fragment again once it has subscribed.
export function useRouteWithFragment(): [Route, string] {
  const fragment = useSyncExternalStore(subscribe, currentFragment);
  const lastPage = useRef<PageId>("dictation");
  const route = useMemo(() => parseRoute(fragment, lastPage.current), [fragment]);
  useEffect(() => {
    lastPage.current = route.page;
  }, [route]);
  return [route, fragment];
}

export function useRoute(): Route {
  return useRouteWithFragment()[0];
}
