// What one drawn view holds: the graph, its renderer and layout, and the timers and frame loops that
// animate it; and the component's properties as its handlers read them at the time.
import type Graph from "graphology";
import type Sigma from "sigma";
import type { CameraState } from "sigma/types";
import type { PictureEdge } from "../../lib/knowledge";
import type { GraphCanvasProps } from "../GraphCanvas";

export type Callbacks = { readonly current: GraphCanvasProps };

export type Built = {
  graph: Graph;
  renderer: Sigma | null;
  layout: { stop(): void; start(): void; kill(): void; isRunning(): boolean } | null;
  frame: number | null; // the derived-edge fade's frame loop
  frameUntil: number; // when that loop stops
  restyleFrame: number | null; // a hover restyle waiting for the next frame
  stopTimer: ReturnType<typeof setTimeout> | null;
  revealTimer: ReturnType<typeof setTimeout> | null;
  pulseTimer: ReturnType<typeof setInterval> | null;
  fadeFrame: number | null;
  fa2: Record<string, unknown>;
  edges: PictureEdge[];
  home: CameraState | null; // where the camera was last sent home to
};
