// The level of the chosen microphone while the step that tests it is shown: the program's monitor
// runs from mount to unmount (and restarts for another microphone), reporting its level and whether
// the device sends only silence, or why it stopped.
import { useEffect, useState } from "react";
import { errorText, logFailure, startMicMonitor, stopMicMonitor, subscribe } from "../../api/client";
import type { MicReading } from "../../api/commands";

export function useMicMonitor(chosen: string | null) {
  const [reading, setReading] = useState<MicReading | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let tornDown = false;
    let monitor: number | null = null;
    const stops: Array<() => void> = [];
    Promise.all([
      subscribe("kivo://mic-monitor", (p) => {
        if (tornDown) return;
        setReading(p);
        setError(null);
      }),
      subscribe("kivo://mic-monitor-stopped", (p) => {
        if (!tornDown && p?.message) setError(p.message);
      }),
    ])
      .then((fns) => {
        if (tornDown) {
          fns.forEach((f) => f());
          return;
        }
        stops.push(...fns);
        return startMicMonitor(chosen).then((id) => {
          if (tornDown) void stopMicMonitor(id).catch(() => undefined);
          else monitor = id;
        });
      })
      .catch((e) => {
        logFailure("onboarding-mic-monitor", e);
        if (!tornDown) setError(errorText(e, String(e)));
      });
    return () => {
      tornDown = true;
      stops.forEach((f) => f());
      if (monitor !== null) void stopMicMonitor(monitor).catch(() => undefined);
    };
  }, [chosen]);

  return { reading, error };
}
