// The layout's settling run off the page's thread: a fixed number of ForceAtlas2 iterations over the
// matrices it is sent, the positions sent back after every batch and once more at the end.
import iterate from "graphology-layout-forceatlas2/iterate.js";
import type { SettleRequest, SettleProgress } from "./settle";

self.onmessage = (e: MessageEvent<SettleRequest>) => {
  const { nodes, edges, settings, iterations, batch } = e.data;
  for (let done = 0; done < iterations;) {
    const n = Math.min(batch, iterations - done);
    for (let i = 0; i < n; i++) iterate(settings, nodes, edges);
    done += n;
    const progress: SettleProgress = { nodes: nodes.slice(), done: done === iterations };
    self.postMessage(progress, { transfer: [progress.nodes.buffer] });
  }
};
