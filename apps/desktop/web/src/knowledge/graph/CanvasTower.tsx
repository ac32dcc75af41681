// The tower of canvas controls: derived edges with the inference panel, the layout and the camera.
import { useEffect, useState } from "react";
import { graphApi, logFailure } from "../../api/client";
import type { GraphSettingsView } from "../../api/commands";
import { Button, Popover, usePopover } from "../../components/ui";
import { Icon } from "../../components/Icon";
import { inferenceResultText, lastRunText } from "../../lib/knowledge";
import type { GraphCanvasHandle, LayoutKind } from "../GraphCanvas";

export function CanvasTower({
  derivedCount,
  showDerived,
  onShowDerived,
  layout,
  onLayout,
  canvas,
  onInferred,
}: {
  derivedCount: number;
  showDerived: boolean;
  onShowDerived: (v: boolean) => void;
  layout: LayoutKind;
  onLayout: (k: LayoutKind) => void;
  canvas: React.RefObject<GraphCanvasHandle | null>;
  onInferred: () => void;
}) {
  const pop = usePopover("bottom left");
  return (
    <div className="k-tower">
      {derivedCount > 0 && (
        <Popover
          popover={pop}
          label="Inference"
          className="k-inference"
          trigger={
            <span className="k-tower__block">
              <button
                type="button"
                role="switch"
                aria-checked={showDerived}
                title={`${derivedCount} derived edges. Worked out by the engine; nobody said them.`}
                onClick={() => onShowDerived(!showDerived)}
              >
                <Icon name="sparkles" size={16} /> Derived edges
              </button>
              <span className="k-tower__rule" aria-hidden="true" />
              <button
                type="button"
                aria-label="Inference"
                title="When these edges were worked out, and run it again"
                onClick={() => pop.toggle()}
              >
                ⋯
              </button>
            </span>
          }
        >
          <InferencePanel derivedCount={derivedCount} onClose={() => pop.close()} onRan={onInferred} />
        </Popover>
      )}
      <div className="k-tower__block" role="group" aria-label="Layout">
        {(
          [
            ["force", "Force", "graph"],
            ["circular", "Circular", "layers"],
            ["pack", "Cluster", "tree"],
          ] as const
        ).map(([k, label, icon]) => (
          <button key={k} type="button" aria-pressed={layout === k} onClick={() => onLayout(k)}>
            <Icon name={icon} size={16} /> {label}
          </button>
        ))}
      </div>
      <div className="k-tower__block" role="group" aria-label="Camera">
        <button type="button" aria-label="Zoom in" title="Zoom in" onClick={() => canvas.current?.zoomIn()}>
          <Icon name="plus" size={16} />
        </button>
        <button type="button" aria-label="Zoom out" title="Zoom out" onClick={() => canvas.current?.zoomOut()}>
          −
        </button>
        <span className="k-tower__rule" aria-hidden="true" />
        <button type="button" aria-label="Fit" title="Fit the whole graph" onClick={() => canvas.current?.fit()}>
          <Icon name="frame" size={16} />
        </button>
      </div>
    </div>
  );
}

type GraphSettings = GraphSettingsView;

function InferencePanel({
  derivedCount,
  onClose,
  onRan,
}: {
  derivedCount: number;
  onClose: () => void;
  onRan: () => void;
}) {
  const [settings, setSettings] = useState<GraphSettings | null>(null);
  const [running, setRunning] = useState(false);
  const [asking, setAsking] = useState(false);
  const [result, setResult] = useState<{ text: string; warn: boolean } | null>(null);
  const read = () => graphApi.getSettings().then(setSettings, (e) => logFailure("graph-settings", e));
  useEffect(() => void read(), []);
  const on = !!settings?.materialize_inferences;
  const run = () => {
    setAsking(false);
    setRunning(true);
    graphApi
      .runInference()
      .then(
        (r) => {
          setResult({ text: inferenceResultText(r), warn: false });
          onRan();
        },
        (e) => {
          logFailure("graph-inference", e);
          setResult({ text: "Inference did not run.", warn: true });
        },
      )
      .finally(() => {
        setRunning(false);
        read();
      });
  };
  return (
    <div className="k-inference__panel">
      <div className="k-inference__head">
        <span className="type-label">Inference</span>
        <Button
          size="small"
          disabled={!on || running}
          title={on ? undefined : "Inference is off. Turn it on in Settings → System."}
          onClick={() => setAsking(true)}
        >
          {running ? "Running…" : "Run now"}
        </Button>
        <button type="button" aria-label="Close" className="k-icon-button" onClick={onClose}>
          <Icon name="close" size={14} />
        </button>
      </div>
      {asking && (
        <div className="k-inference__ask" role="alertdialog" aria-label="Work out every derived edge again?">
          <p className="type-body">Work out every derived edge again?</p>
          <Button size="small" onClick={() => setAsking(false)}>
            Cancel
          </Button>
          <Button size="small" variant="primary" onClick={run}>
            Run
          </Button>
        </div>
      )}
      <dl className="k-facts">
        <dt>Derived edges</dt>
        <dd className="tabular">{derivedCount}</dd>
        <dt>Schedule</dt>
        <dd className={on ? undefined : "k-warn"}>
          {on ? `every ${settings?.inference_interval_minutes ?? 60} min` : "off"}
        </dd>
        <dt>Last run</dt>
        <dd>{lastRunText(settings?.last_inference_at, Date.now())}</dd>
      </dl>
      {result && <p className={`type-body${result.warn ? " k-warn" : ""}`}>{result.text}</p>}
    </div>
  );
}
