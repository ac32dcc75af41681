// The main window's settings store: the last whole settings record the backend gave. A view that
// shows settings reads it through useSettings(), which asks get_settings again when the view mounts
// (one read in flight is shared by every caller); every setter whose answer is the whole record
// publishes it here, so each view shows the same values.
import { useEffect, useSyncExternalStore } from "react";
import { invoke, logFailure } from "./client";
import type { Settings } from "./commands";

export type { Settings };

let current: Settings | null = null;
let reading: Promise<Settings> | null = null;
const listeners = new Set<() => void>();

// Replaces the record (a setter's answer, or an optimistic change and its undoing).
export function publishSettings(settings: Settings | null): void {
  if (settings === current) return;
  current = settings;
  for (const l of [...listeners]) l();
}

// Reads get_settings and publishes the answer; a read already in flight is shared.
export function readSettings(): Promise<Settings> {
  if (!reading) {
    const read = invoke("get_settings").then(
      (s) => {
        reading = null;
        publishSettings(s);
        return s;
      },
      (e: unknown) => {
        reading = null;
        throw e;
      },
    );
    reading = read;
  }
  return reading;
}

export function subscribeSettings(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function settingsSnapshot(): Settings | null {
  return current;
}

// The settings as the store holds them (null before the first answer); reads them again on mount.
export function useSettings(label = "get-settings"): Settings | null {
  const settings = useSyncExternalStore(subscribeSettings, settingsSnapshot);
  useEffect(() => {
    readSettings().catch((e) => logFailure(label, e));
  }, [label]);
  return settings;
}
