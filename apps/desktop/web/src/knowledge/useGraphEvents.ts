// Graph change notices for a component's lifetime, batched: one callback per 300 ms burst with the
// kinds seen in it. The latest callback is used without subscribing again; a new list of kinds
// renews the subscription.
import { useEffect, useRef } from "react";
import { subscribeWhileMounted } from "../api/client";
import { GraphEventBatch } from "../lib/graph";

export function useGraphEvents(kinds: readonly string[], callback: (kinds: Set<string>) => void) {
  const latest = useRef(callback);
  latest.current = callback;
  const key = kinds.join(",");
  useEffect(() => {
    const batch = new GraphEventBatch(
      key.split(","),
      (k) => latest.current(k),
      (fn, ms) => {
        const t = setTimeout(fn, ms);
        return () => clearTimeout(t);
      },
    );
    const stop = subscribeWhileMounted("kivo://graph", (p) => batch.notice(p), "graph-events");
    return () => {
      stop();
      batch.dispose();
    };
  }, [key]);
}
