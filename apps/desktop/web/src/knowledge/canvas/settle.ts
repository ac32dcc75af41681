// Settling a new layout: the same fixed number of ForceAtlas2 iterations however busy the machine is,
// run in a worker (on the page's frames, a batch a frame, when no worker can be made), the positions
// drawn as they come. A run stopped after a time would leave a different picture on a busy machine than
// on a quiet one.
import type Graph from "graphology";
import defaults from "graphology-layout-forceatlas2/defaults.js";
import { assignLayoutChanges, graphToByteArrays } from "graphology-layout-forceatlas2/helpers.js";
import iterate from "graphology-layout-forceatlas2/iterate.js";
import { SETTLE_ITERATIONS } from "./force";
import SettleWorker from "./settleWorker?worker&inline";
// Iterations between two pictures of the run.
const BATCH = 5;

export type SettleRequest = {
  nodes: Float32Array;
  edges: Float32Array;
  settings: Record<string, unknown>;
  iterations: number;
  batch: number;
};
export type SettleProgress = { nodes: Float32Array; done: boolean };
export type Settling = { stop(): void };

// An edge's weight as the layout reads it: its `weight` attribute when that is a number, else 1.
const edgeWeight = (_: string, a: Record<string, unknown>) =>
  typeof a.weight === "number" && !Number.isNaN(a.weight) ? a.weight : 1;

function onFrames(graph: Graph, settings: Record<string, unknown>, iterations: number, onDone: () => void): Settling {
  const { nodes, edges } = graphToByteArrays(graph, edgeWeight);
  let done = 0;
  const tick = () => {
    const n = Math.min(BATCH, iterations - done);
    for (let i = 0; i < n; i++) iterate(settings, nodes, edges);
    done += n;
    assignLayoutChanges(graph, nodes, null);
    if (done < iterations) frame = requestAnimationFrame(tick);
    else onDone();
  };
  let frame = requestAnimationFrame(tick);
  return { stop: () => cancelAnimationFrame(frame) };
}

// Runs `iterations` of ForceAtlas2 with `settings` from the graph's positions, writing the positions
// into the graph as they come; `onDone` is called after the last, not when stopped.
export function settle(
  graph: Graph,
  settings: Record<string, unknown>,
  onDone: () => void,
  iterations = SETTLE_ITERATIONS,
): Settling {
  const all = { ...defaults, ...settings };
  let worker: Worker;
  try {
    worker = new SettleWorker();
  } catch {
    console.warn("fa2-worker failed, using main thread");
    return onFrames(graph, all, iterations, onDone);
  }
  let fallback: Settling | null = null;
  let stopped = false;
  worker.onmessage = (e: MessageEvent<SettleProgress>) => {
    if (stopped) return;
    assignLayoutChanges(graph, e.data.nodes, null);
    if (e.data.done) {
      worker.terminate();
      onDone();
    }
  };
  // A worker that could be made but not started (its script refused) settles on the frames instead.
  worker.onerror = () => {
    worker.terminate();
    if (stopped || fallback) return;
    console.warn("fa2-worker failed, using main thread");
    fallback = onFrames(graph, all, iterations, onDone);
  };
  const { nodes, edges } = graphToByteArrays(graph, edgeWeight);
  const request: SettleRequest = { nodes, edges, settings: all, iterations, batch: BATCH };
  worker.postMessage(request, [nodes.buffer, edges.buffer]);
  return {
    stop() {
      stopped = true;
      worker.terminate();
      fallback?.stop();
    },
  };
}
