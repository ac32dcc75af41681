// The graph's extraction job and its embedding model as the backend reports them, with the notices
// the pane's actions leave: the graph's line, the inference line, and the rebuild dialog.
import { useEffect, useReducer } from "react";
import { errorText, graphApi, logFailure, normalizeGraphIds, subscribeWhileMounted } from "../../../api/client";
import type { Notice } from "../common";
import { jobErrorText, type JobStatus, type ModelStatus } from "./texts";

export type NoticeLineName = "graph" | "inference";
export type GraphJobState = {
  job: JobStatus | null;
  model: ModelStatus | null;
  notices: Record<NoticeLineName, Notice>;
  rebuild: "closed" | "open" | "running";
};
export type GraphJobAction =
  | { type: "jobStatus"; status: JobStatus }
  | { type: "modelStatus"; status: ModelStatus }
  | { type: "asked"; line: NoticeLineName }
  | { type: "answered"; line: NoticeLineName; notice: Notice }
  | { type: "rebuildOpened" }
  | { type: "rebuildClosed" }
  | { type: "rebuildStarted" }
  | { type: "rebuildEnded"; status?: JobStatus; notice: Notice };

export const graphJobStart: GraphJobState = {
  job: null,
  model: null,
  notices: { graph: null, inference: null },
  rebuild: "closed",
};

export function graphJobReducer(state: GraphJobState, action: GraphJobAction): GraphJobState {
  switch (action.type) {
    case "jobStatus":
      return { ...state, job: action.status };
    case "modelStatus":
      return { ...state, model: action.status };
    case "asked":
      return { ...state, notices: { ...state.notices, [action.line]: null } };
    case "answered":
      return { ...state, notices: { ...state.notices, [action.line]: action.notice } };
    case "rebuildOpened":
      return { ...state, rebuild: "open" };
    case "rebuildClosed":
      return { ...state, rebuild: "closed" };
    case "rebuildStarted":
      return { ...state, rebuild: "running", notices: { ...state.notices, graph: null } };
    case "rebuildEnded":
      return {
        ...state,
        job: action.status ?? state.job,
        rebuild: "closed",
        notices: { ...state.notices, graph: action.notice },
      };
  }
}

export function useGraphJob() {
  const [state, dispatch] = useReducer(graphJobReducer, graphJobStart);

  useEffect(() => {
    graphApi.status().then(
      (s) => dispatch({ type: "jobStatus", status: s }),
      (e) => logFailure("graph-status", e),
    );
    graphApi.modelStatus().then(
      (s) => dispatch({ type: "modelStatus", status: s }),
      (e) => logFailure("graph-model-status", e),
    );
    const stops = [
      subscribeWhileMounted(
        "kivo://graph",
        (p) => {
          // The event carries the status as the wire has it: its identifiers become texts as a graph
          // call's answer's do.
          if ("status" in p) dispatch({ type: "jobStatus", status: normalizeGraphIds(p.status) as JobStatus });
        },
        "graph-events",
      ),
      subscribeWhileMounted(
        "kivo://graph-model",
        (status) => dispatch({ type: "modelStatus", status }),
        "graph-model-events",
      ),
    ];
    return () => stops.forEach((s) => s());
  }, []);

  // A job command: its answer is the job's new status; a refusal is told on the given line.
  const jobCall = (label: string, f: () => Promise<JobStatus>, line: NoticeLineName = "graph", ok?: string) => {
    dispatch({ type: "asked", line });
    f().then(
      (s) => {
        dispatch({ type: "jobStatus", status: s });
        if (ok) dispatch({ type: "answered", line, notice: { ok: true, message: ok } });
      },
      (e) => {
        logFailure(label, e);
        dispatch({ type: "answered", line, notice: { ok: false, message: jobErrorText(e) } });
      },
    );
  };
  // A model command: its answer is the model's new status.
  const modelCall = (label: string, f: () => Promise<ModelStatus>, ok?: string) => {
    dispatch({ type: "asked", line: "graph" });
    f().then(
      (s) => {
        dispatch({ type: "modelStatus", status: s });
        if (ok) dispatch({ type: "answered", line: "graph", notice: { ok: true, message: ok } });
      },
      (e) => {
        logFailure(label, e);
        const t = errorText(e, String(e));
        const message =
          label === "graph-model-remove" && t.includes("busy")
            ? "The graph is being read. Try again when it is done."
            : t;
        dispatch({ type: "answered", line: "graph", notice: { ok: false, message } });
      },
    );
  };
  const rebuild = () => {
    dispatch({ type: "rebuildStarted" });
    graphApi.rebuild().then(
      (s) =>
        dispatch({
          type: "rebuildEnded",
          status: s,
          notice: { ok: true, message: "Rebuilding. Every source is read again." },
        }),
      (e) => {
        logFailure("rebuild-graph", e);
        dispatch({ type: "rebuildEnded", notice: { ok: false, message: jobErrorText(e) } });
      },
    );
  };
  return { state, dispatch, jobCall, modelCall, rebuild };
}
