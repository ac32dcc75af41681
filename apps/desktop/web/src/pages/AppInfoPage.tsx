// A small page that shows what `app_info` answers and which events reached this window.
import { useEffect, useState } from "react";
import { appInfo, type AppInfo } from "../api/commands";
import { listen } from "../api/transport";

const WATCHED_EVENTS = ["kivo://notification", "kivo://mic-monitor", "kivo://mic-monitor-stopped"];

export function AppInfoPage({ label }: { label: string }) {
  const [info, setInfo] = useState<AppInfo | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [events, setEvents] = useState<string[]>([]);

  useEffect(() => {
    let live = true;
    appInfo()
      .then((i) => {
        if (!live) return;
        setInfo(i);
        console.info(`kivo-page ${label} app_info version ${i.version}`);
      })
      .catch((e: unknown) => {
        console.warn("app-info failed", e);
        if (live) setFailure(String(e));
      });
    const stops = WATCHED_EVENTS.map((name) =>
      listen(name, () => {
        console.info(`kivo-page ${label} event ${name}`);
        if (live) setEvents((list) => [...list, name]);
      }),
    );
    void Promise.all(stops).then(() => console.info(`kivo-page ${label} listening`));
    return () => {
      live = false;
      for (const s of stops) void s.then((stop) => stop());
    };
  }, [label]);

  return (
    <main className="app-info" data-window={label}>
      <h1>Kivo</h1>
      {info && (
        <p>
          Version <span data-testid="version">{info.version}</span>
        </p>
      )}
      {failure && <p role="alert">{failure}</p>}
      <ul aria-label="Events">
        {events.map((e, i) => (
          <li key={i}>{e}</li>
        ))}
      </ul>
    </main>
  );
}
