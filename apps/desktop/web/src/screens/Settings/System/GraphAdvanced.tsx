// The knowledge graph's Advanced part: when it runs, transcripts, inference, the vocabulary, the
// embedding model and a rebuild.
import { graphApi } from "../../../api/client";
import { Badge, Button, Field, Select, Toggle } from "../../../components/ui";
import { formatBytesBinary } from "../../../lib/format";
import { NoticeLine, withStored, type FieldErrors } from "../common";
import { modelStatusText, storedWhen, type ModelStatus } from "./texts";
import type { useGraphJob } from "./useGraphJob";
import type { GraphOptions } from "./useSystemSettings";

type GraphJob = ReturnType<typeof useGraphJob>;

export function GraphAdvanced({
  graph,
  errorOf,
  onChange,
  state: { job, model, notices },
  jobCall,
  modelCall,
  enabled,
  running,
  onRebuild,
}: {
  graph: GraphOptions | null;
  errorOf: FieldErrors["errorOf"];
  onChange: (field: string, patch: Partial<GraphOptions>) => void;
  state: GraphJob["state"];
  jobCall: GraphJob["jobCall"];
  modelCall: GraphJob["modelCall"];
  enabled: boolean;
  running: boolean;
  onRebuild: () => void;
}) {
  return (
    <div className="disclosure__body">
      <Field label="Run after new material arrives" error={errorOf("auto_extract")}>
        <Toggle
          checked={!!graph?.auto_extract}
          disabled={!graph}
          onCheckedChange={(v) => onChange("auto_extract", { auto_extract: v })}
        />
      </Field>
      <Field
        label="Read transcripts too"
        hint="About an hour of model time per meeting hour without a GPU."
        error={errorOf("read_transcripts")}
      >
        <Toggle
          checked={!!graph?.read_transcripts}
          disabled={!graph}
          onCheckedChange={(v) => onChange("read_transcripts", { read_transcripts: v })}
        />
      </Field>
      <Field label="Check the graph every" error={errorOf("inference_minutes")}>
        <Select
          value={String(graph?.inference_minutes ?? 0)}
          disabled={!graph}
          onChange={(e) => onChange("inference_minutes", { inference_minutes: Number(e.target.value) })}
        >
          {withStored<number>(
            [
              [0, "Off"],
              [30, "30 min"],
              [60, "1 hour"],
              [180, "3 hours"],
            ],
            graph?.inference_minutes,
            (v) => `${v} min`,
          ).map(([v, l]) => (
            <option key={v} value={String(v)}>
              {l}
            </option>
          ))}
        </Select>
      </Field>
      <Field
        label="Run inference now"
        hint={
          job?.last_reasoning_at
            ? `Last run ${storedWhen(job.last_reasoning_at)}.`
            : "Finds facts that follow from the ones stored."
        }
      >
        <Button
          disabled={!enabled || running}
          onClick={() => jobCall("run-graph-reasoning", graphApi.runReasoning, "inference", "Inference started.")}
        >
          Run now
        </Button>
      </Field>
      <NoticeLine notice={notices.inference} />
      <Field label="Grow the vocabulary from text" error={errorOf("auto_extend_ontology")}>
        <Toggle
          checked={!!graph?.auto_extend_ontology}
          disabled={!graph}
          onCheckedChange={(v) => onChange("auto_extend_ontology", { auto_extend_ontology: v })}
        />
      </Field>
      <Field label={model?.label || "Embedding model"} hint={modelStatusText(model)}>
        <EmbeddingModelActions model={model} call={modelCall} />
      </Field>
      <Field label="Read everything again" hint="Merges and fact decisions are lost. The ontology stays.">
        <Button disabled={!enabled || running} onClick={onRebuild}>
          Rebuild…
        </Button>
      </Field>
    </div>
  );
}

function EmbeddingModelActions({
  model,
  call,
}: {
  model: ModelStatus | null;
  call: (label: string, f: () => Promise<ModelStatus>, ok?: string) => void;
}) {
  const busy = !!model && ["checking", "downloading", "verifying"].includes(model.phase);
  return (
    <div className="pane-actions">
      {!model ? (
        <Button variant="primary" disabled>
          Install
        </Button>
      ) : model.phase === "installed" ? (
        <>
          <Badge tone="accent">Ready</Badge>
          <Button onClick={() => call("graph-model-remove", graphApi.removeModel, "The embedding model was removed.")}>
            Remove
          </Button>
        </>
      ) : busy ? (
        <Button onClick={() => call("graph-model-cancel", graphApi.cancelModelInstall)}>Cancel</Button>
      ) : model.phase === "failed" ? (
        <>
          <Badge tone="danger">Failed</Badge>
          <Button onClick={() => call("graph-model-install", graphApi.installModel)}>Try again</Button>
        </>
      ) : (
        <Button variant="primary" onClick={() => call("graph-model-install", graphApi.installModel)}>
          Install {formatBytesBinary(model.bytes)}
        </Button>
      )}
    </div>
  );
}
