// The Settings dialog: the five panes in a navigation column, the setup items of the shown pane
// above it, and the pane itself.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { invokeCommand, logFailure, type SetupItem } from "../../api/client";
import { Icon } from "../../components/Icon";
import { Banner, Modal } from "../../components/ui";
import type { PaneId } from "../../lib/route";
import { GeneralPane } from "./General";
import { ModelPane } from "./Model";
import { PrivacyPane } from "./Privacy";
import { SystemPane } from "./System";
import { VibePane } from "./Vibe";

export const SETTINGS_PANES: Array<{ id: PaneId; label: string; icon: string }> = [
  { id: "general", label: "General", icon: "sliders" },
  { id: "system", label: "System", icon: "monitor" },
  { id: "vibe-coding", label: "Vibe coding", icon: "hash" },
  { id: "model", label: "Model", icon: "chip" },
  { id: "privacy", label: "Data and Privacy", icon: "shield" },
];

export type PaneProps = { onFixed: () => void };

export function SettingsDialog({
  pane,
  items,
  onFixed,
  onClose,
  onPane,
}: {
  pane: PaneId;
  items: SetupItem[];
  onFixed: () => void;
  onClose: () => void;
  onPane: (p: PaneId) => void;
}) {
  const [version, setVersion] = useState<string | null>(null);
  const rows = useRef<Array<HTMLButtonElement | null>>([]);
  useEffect(() => {
    invokeCommand("app_info").then(
      (i) => setVersion(i?.version ?? null),
      (e) => logFailure("app-info", e),
    );
    const at = SETTINGS_PANES.findIndex((p) => p.id === pane);
    requestAnimationFrame(() => rows.current[at >= 0 ? at : 0]?.focus());
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the first focus goes to the pane the dialog opened on, once
  }, []);
  const onKey = (e: KeyboardEvent) => {
    const i = rows.current.findIndex((r) => r === document.activeElement);
    const n = SETTINGS_PANES.length;
    let to: number | null = null;
    if (e.key === "ArrowDown") to = (i + 1) % n;
    else if (e.key === "ArrowUp") to = (i - 1 + n) % n;
    else if (e.key === "Home") to = 0;
    else if (e.key === "End") to = n - 1;
    if (to === null) return;
    e.preventDefault();
    rows.current[to]?.focus();
  };
  const current = SETTINGS_PANES.find((p) => p.id === pane) ?? SETTINGS_PANES[0];
  const paneItems = items.filter((i) => i.pane === current.id);
  // Each pane opens at its top, not at the offset the previous one was scrolled to.
  const paneBox = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    paneBox.current?.scrollTo(0, 0);
  }, [current.id]);
  return (
    <Modal open title="Settings" titleHidden size="wide" onClose={onClose} footer={null} className="settings">
      <div className="settings__grid">
        <nav className="settings__nav" aria-label="Settings panes" onKeyDown={onKey}>
          <p className="type-micro settings__heading">Settings</p>
          <ul>
            {SETTINGS_PANES.map((p, i) => {
              const count = items.filter((it) => it.pane === p.id).length;
              return (
                <li key={p.id}>
                  <button
                    ref={(el) => {
                      rows.current[i] = el;
                    }}
                    type="button"
                    className="nav-row type-label"
                    aria-current={p.id === current.id ? "page" : undefined}
                    onClick={() => onPane(p.id)}
                  >
                    <Icon name={p.icon} />
                    <span className="nav-row__label">{p.label}</span>
                    {count > 0 && (
                      <span className="nav-row__count type-micro tabular">
                        {count}
                        <span className="sr-only"> needing attention</span>
                      </span>
                    )}
                  </button>
                </li>
              );
            })}
          </ul>
          <div className="settings__foot type-body">
            {version && <span>Kivo v{version}</span>}
            <span className="settings__local" title="Runs entirely on this machine. Nothing is uploaded.">
              <Icon name="cloud-off" size={16} />
              <span className="sr-only">Runs entirely on this machine. Nothing is uploaded.</span>
            </span>
          </div>
        </nav>
        <section ref={paneBox} className="settings__pane" aria-label={current.label}>
          <h2 className="type-title">{current.label}</h2>
          {paneItems.map((item) => (
            <Banner key={item.id} tone={item.severity === "blocking" ? "danger" : "warn"} className="settings__item">
              {item.message}
            </Banner>
          ))}
          <PaneBody key={current.id} pane={current.id} onFixed={onFixed} />
        </section>
      </div>
    </Modal>
  );
}

function PaneBody({ pane, onFixed }: { pane: PaneId; onFixed: () => void }) {
  switch (pane) {
    case "system":
      return <SystemPane onFixed={onFixed} />;
    case "vibe-coding":
      return <VibePane onFixed={onFixed} />;
    case "model":
      return <ModelPane onFixed={onFixed} />;
    case "privacy":
      return <PrivacyPane onFixed={onFixed} />;
    default:
      return <GeneralPane onFixed={onFixed} />;
  }
}
