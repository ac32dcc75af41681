import Graph from "graphology";
import forceAtlas2 from "graphology-layout-forceatlas2";
import { afterEach, expect, test, vi } from "vitest";
import { forceSettings, startOnCircle } from "../src/knowledge/canvas/force";
import type { SettleProgress, SettleRequest } from "../src/knowledge/canvas/settle";

// A view-like multigraph: a chain, a few hubs, parallel edges and a weighted edge.
function sample() {
  const g = new Graph({ multi: true, type: "directed" });
  for (let i = 0; i < 40; i++) g.addNode(`n${i}`, { size: 5 + (i % 4), x: 0, y: 0 });
  for (let i = 1; i < 40; i++) g.addDirectedEdge(`n${i}`, `n${Math.floor(i / 3)}`);
  g.addDirectedEdge("n5", "n6");
  g.addDirectedEdge("n5", "n6");
  g.addDirectedEdge("n7", "n30", { weight: 3 });
  const settings = forceSettings(g);
  startOnCircle(g, settings);
  return { g, settings };
}

const positions = (g: Graph) => g.mapNodes((_, a) => [a.x as number, a.y as number]);

// The same iterations run by the library in one go, from the same start.
function inOneGo(iterations: number) {
  const { g, settings } = sample();
  forceAtlas2.assign(g, { iterations, settings });
  return positions(g);
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
});

test("the settling worker sends the positions after every batch and ends where the same iterations run in one go end", async () => {
  const sent: SettleProgress[] = [];
  const scope: { onmessage?: (e: { data: SettleRequest }) => void; postMessage(p: SettleProgress): void } = {
    postMessage: (p) => sent.push(p),
  };
  vi.stubGlobal("self", scope);
  await import("../src/knowledge/canvas/settleWorker");
  const { assignLayoutChanges, graphToByteArrays } = await import("graphology-layout-forceatlas2/helpers.js");
  const defaults = (await import("graphology-layout-forceatlas2/defaults.js")).default;
  const { g, settings } = sample();
  const { nodes, edges } = graphToByteArrays(g, (_, a) => (typeof a.weight === "number" ? a.weight : 1));
  scope.onmessage!({ data: { nodes, edges, settings: { ...defaults, ...settings }, iterations: 23, batch: 5 } });
  expect(sent.map((p) => p.done)).toEqual([false, false, false, false, true]);
  assignLayoutChanges(g, sent[4].nodes, null);
  expect(positions(g)).toEqual(inOneGo(23));
  // Every batch moved the picture on.
  expect(new Set(sent.map((p) => p.nodes.join())).size).toBe(5);
});

test("without a worker the settling run goes on the page's frames, to the same end, and says when it is done", async () => {
  vi.stubGlobal("Worker", undefined);
  const frames: FrameRequestCallback[] = [];
  vi.stubGlobal("requestAnimationFrame", (f: FrameRequestCallback) => frames.push(f));
  vi.stubGlobal("cancelAnimationFrame", () => undefined);
  const { settle } = await import("../src/knowledge/canvas/settle");
  const { g, settings } = sample();
  let done = 0;
  settle(g, settings, () => done++, 23);
  let ran = 0;
  while (frames.length > 0) {
    expect(done).toBe(0);
    frames.shift()!(0);
    ran++;
  }
  expect([done, ran]).toEqual([1, 5]);
  expect(positions(g)).toEqual(inOneGo(23));
});
