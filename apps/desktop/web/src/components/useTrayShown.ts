// Whether the desktop shows Kivo's tray icon, asked once per page: without a tray host nothing on
// the pages sends the person to the tray. Until the answer comes, and when it fails, the tray is
// taken as shown.
import { useEffect, useState } from "react";
import { invokeCommand, logFailure } from "../api/client";

let asked: Promise<boolean> | null = null;

export function useTrayShown(): boolean {
  const [shown, setShown] = useState(true);
  useEffect(() => {
    let live = true;
    asked ??= invokeCommand("app_info").then(
      (i) => i?.tray_shown !== false,
      (e) => {
        logFailure("app-info-tray", e);
        return true;
      },
    );
    void asked.then((s) => live && setShown(s));
    return () => {
      live = false;
    };
  }, []);
  return shown;
}
