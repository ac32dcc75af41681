// The knowledge graph: on or off, what it reads, the extraction job, and under Advanced the
// schedule, inference, the embedding model and a rebuild.
import { useState } from "react";
import { graphApi } from "../../../api/client";
import { Button, Field, Modal, Toggle } from "../../../components/ui";
import { Group, NoticeLine, type FieldErrors } from "../common";
import { GraphAdvanced } from "./GraphAdvanced";
import { IDLE, jobStatusText } from "./texts";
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
          <GraphAdvanced
            graph={graph}
            errorOf={errorOf}
            onChange={onChange}
            state={state}
            jobCall={jobCall}
            modelCall={modelCall}
            enabled={enabled}
            running={running}
            onRebuild={() => dispatch({ type: "rebuildOpened" })}
          />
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
