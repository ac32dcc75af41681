// The knowledge graph: on or off, what it reads, the extraction job, and under Advanced the
// schedule, inference, the embedding model and a rebuild.
import { useState } from "react";
import { graphApi } from "../../../api/client";
import { Badge, Button, Field, Modal, Select, Toggle } from "../../../components/ui";
import { formatBytesBinary } from "../../../lib/format";
import { Group, NoticeLine, withStored, type FieldErrors } from "../common";
import { IDLE, jobStatusText, modelStatusText, storedWhen, type ModelStatus } from "./texts";
import { useGraphJob } from "./useGraphJob";
import type { GraphOptions } from "./useSystemSettings";

type Props = {
  graph: GraphOptions | null;
  fields: FieldErrors;
  onChange: (field: string, patch: Partial<GraphOptions>) => void;
};

const SOURCES: Array<["read_notes" | "read_dictations" | "read_outlines", string]> = [
  ["read_notes", "Notes"],
  ["read_dictations", "Dictations"],
  ["read_outlines", "Meeting outlines"],
];

export function GraphSection({ graph, fields, onChange }: Props) {
  const { errorOf } = fields;
  const { state, dispatch, jobCall, modelCall, rebuild } = useGraphJob();
  const { job, model, notices } = state;
  const [advanced, setAdvanced] = useState(false);
  const running = !!job && !IDLE.includes(job.phase);
  const enabled = !!graph?.enabled;

  return (
    <>
      <Group title="Knowledge graph">
        <Field
          label="Build a knowledge graph"
          hint={
            model && model.llm_installed === false
              ? "Install the notes model first."
              : "Reads what is on disk, then new material."
          }
          error={errorOf("enabled")}
        >
          <Toggle
            checked={enabled}
            disabled={!graph || model?.llm_installed === false}
            onCheckedChange={(v) => onChange("enabled", { enabled: v })}
          />
        </Field>
        <Field
          label="Read"
          hint="Outlines carry a meeting. Reading transcripts is under Advanced."
          error={errorOf("read")}
        >
          <div role="group" aria-label="What the graph reads" className="segmented">
            {SOURCES.map(([key, label]) => (
              <button
                key={key}
                type="button"
                className="segmented__item type-label"
                aria-pressed={!!graph?.[key]}
                disabled={!graph}
                onClick={() => onChange("read", { [key]: !graph?.[key] })}
              >
                {label}
              </button>
            ))}
          </div>
        </Field>
        <Field label="Extract now" hint={jobStatusText(job) || "Reads what has arrived since the last run."}>
          {running ? (
            <Button onClick={() => jobCall("cancel-graph-job", graphApi.cancelJob)}>Cancel</Button>
          ) : (
            <Button disabled={!enabled} onClick={() => jobCall("extract-graph-now", graphApi.extractNow)}>
              Extract now
            </Button>
          )}
        </Field>
        {!!job && job.stale_chunks > 0 && (
          <Field
            label={`${job.stale_chunks} ${job.stale_chunks === 1 ? "chunk" : "chunks"} read with an older ontology`}
          >
            <Button
              size="small"
              disabled={!enabled || running}
              onClick={() => jobCall("extract-graph-now", graphApi.extractNow)}
            >
              Re-extract
            </Button>
          </Field>
        )}
        <NoticeLine notice={notices.graph} />
        <button
          type="button"
          className="disclosure type-label"
          aria-expanded={advanced}
          onClick={() => setAdvanced(!advanced)}
        >
          <span className="disclosure__mark" aria-hidden="true">
            ›
          </span>
          Advanced
        </button>
        {advanced && (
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
              <Button disabled={!enabled || running} onClick={() => dispatch({ type: "rebuildOpened" })}>
                Rebuild…
              </Button>
            </Field>
          </div>
        )}
      </Group>
      <Modal
        open={state.rebuild !== "closed"}
        title="Read everything again?"
        onClose={() => dispatch({ type: "rebuildClosed" })}
        onConfirm={rebuild}
        confirmLabel={state.rebuild === "running" ? "Rebuilding…" : "Rebuild"}
        confirmDisabled={state.rebuild === "running"}
      >
        <p className="type-body">Every entity and fact is removed and read again.</p>
        <p className="type-body">Merges and fact decisions are lost. The ontology stays.</p>
      </Modal>
    </>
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
