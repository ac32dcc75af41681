// Frame time of the graph canvas with 1,000 entities in the browser tests' Chromium (WebGL through
// SwiftShader), against the real backend on a seeded data folder, while the pointer sweeps the stage
// (hover restyles every node and edge each frame). The reference is a plain sigma.js page in the same
// browser, on a graph of the same size (the entities and facts Kivo's counter says it draws, joined at
// random with a fixed seed), laid out by the canvas's force settings (with a fixed number of
// iterations near what the canvas's 2.5 s of layout reach on a quiet machine, so the reference's
// picture is the same in every run) and drawing labels by the canvas's label grid settings, so that
// both pictures have comparable edge lengths, labels and nodes under the sweep; on hover it does what
// the canvas does: the hovered node and its neighbours
// stand out, the other nodes are dimmed without labels and the other edges dimmed and thinner. The two
// alternate, round by round; the ratio of the mean frame times is printed as min/median/max, and the
// last line gives both mean frame times, the ratio and the goal of at most 1.2x. The run exits 1 when
// the median ratio is over the goal. Not a test.
//   KIVO_BINARY=build/apps/desktop/kivo KIVO_SEED=build/apps/desktop/tests/kivo-e2e-seed node e2e/canvas-bench.mjs [rounds]
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { startXvfb, launchKivo, launchChromium, openPage, ONBOARDED } from "./support.mjs";

const GOAL = 1.2;
const rounds = Number(process.argv[2] ?? 5);
const web = join(dirname(fileURLToPath(import.meta.url)), "..");

// sigma.js and graphology bundled for the reference page.
async function bundleReference() {
  const out = mkdtempSync(join(tmpdir(), "kivo-canvas-ref-"));
  await build({
    configFile: false,
    logLevel: "error",
    root: web,
    build: {
      outDir: out,
      emptyOutDir: true,
      lib: { entry: join(web, "e2e/canvas-reference.js"), formats: ["iife"], name: "ref", fileName: () => "ref.js" },
    },
  });
  return out;
}

// Frame gaps in ms while the pointer sweeps `box` (80 moves over 4 s of frames). Frames come at the
// display's 16.7 ms or stall while a hover refresh draws, so the median gap is nearly always 16.7 ms;
// the mean gap (the sampled time over the frames drawn in it) is what a refresh costs.
async function sweep(page, box) {
  await page.bringToFront();
  const sampling = page.evaluate(
    () =>
      new Promise((resolve) => {
        const gaps = [];
        let last = performance.now();
        const end = last + 4000;
        const tick = (t) => {
          gaps.push(t - last);
          last = t;
          if (t < end) requestAnimationFrame(tick);
          else resolve(gaps);
        };
        requestAnimationFrame(tick);
      }),
  );
  for (let i = 0; i < 80; i++)
    await page.mouse.move(
      box.x + (box.width * (i % 40)) / 40,
      box.y + box.height * (0.3 + (0.4 * ((i * 7) % 10)) / 10),
    );
  const gaps = (await sampling).slice(1).sort((a, b) => a - b);
  const at = (q) => gaps[Math.min(gaps.length - 1, Math.floor(q * gaps.length))];
  const mean = gaps.reduce((a, b) => a + b, 0) / gaps.length;
  return { mean, median: at(0.5), p95: at(0.95), worst: gaps[gaps.length - 1], frames: gaps.length };
}

// The reference page: `nodes` nodes and `edges` edges joined at random (a fixed seed) and laid out
// with the canvas's force settings; on hover the hovered node and its neighbours highlighted, the other
// nodes dimmed without labels, the other edges dimmed and thinner.
async function openReference(browser, bundle, width, height, nodes, edges) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1342, height: 846 });
  await page.setContent(
    `<!doctype html><html><body style="margin:0"><div id="stage" style="width:${width}px;height:${height}px"></div></body></html>`,
  );
  await page.addScriptTag({ path: join(bundle, "ref.js") });
  await page.evaluate(
    ({ nodes, edges }) => {
      let seed = 7;
      const rand = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
      const graph = new window.Graph();
      for (let i = 0; i < nodes; i++)
        graph.addNode(`n${i}`, { x: 0, y: 0, size: 4 + 6 * rand(), label: `entity ${i}`, color: "#5b8def" });
      for (let made = 0; made < edges;) {
        const a = `n${Math.floor(rand() * nodes)}`,
          b = `n${Math.floor(rand() * nodes)}`;
        if (a !== b && !graph.hasEdge(a, b)) {
          graph.addEdge(a, b, { size: 1, color: "#9aa5b1" });
          made++;
        }
      }
      window.layOut(graph);
      let hovered = null;
      const renderer = new window.Sigma(graph, document.getElementById("stage"), {
        ...window.LABEL_GRID,
        nodeReducer: (node, data) => {
          if (hovered === null) return data;
          if (node === hovered) return { ...data, highlighted: true, zIndex: 2 };
          if (graph.areNeighbors(node, hovered)) return { ...data, zIndex: 1 };
          return { ...data, color: "#d5dbe1", label: "" };
        },
        edgeReducer: (edge, data) => {
          if (hovered === null) return data;
          return graph.hasExtremity(edge, hovered)
            ? { ...data, color: "#1f2933", size: 2 }
            : { ...data, color: "#e4e7eb", size: 0.7 };
        },
      });
      renderer.on("enterNode", ({ node }) => {
        hovered = node;
        renderer.refresh();
      });
      renderer.on("leaveNode", () => {
        hovered = null;
        renderer.refresh();
      });
    },
    { nodes, edges },
  );
  return { page, box: await page.locator("#stage").boundingBox() };
}

const bundle = await bundleReference();

const x = await startXvfb();
const browser = await launchChromium({ webgl: true });
const kivo = launchKivo({
  display: x.display,
  args: ["--test-transport"],
  seed: ["graph=1000"],
  files: { "config.toml": ONBOARDED },
});
try {
  const tokens = await kivo.tokens();
  const { page } = await openPage(browser, tokens, "main", "#/insights?view=knowledge");
  await page.setViewportSize({ width: 1342, height: 846 });
  for (const n of [300, 600, 1000]) {
    await page.getByRole("button", { name: "Draw more entities" }).click();
    await page.waitForFunction(
      (n) => document.querySelector("[data-testid=graph-counter]")?.textContent?.startsWith(`showing ${n} of`),
      n,
    );
  }
  await page.getByText("Stabilizing…").waitFor({ state: "hidden", timeout: 20000 });
  const box = await page.getByTestId("graph-canvas").boundingBox();
  const counter = await page.getByTestId("graph-counter").textContent();
  // "showing 1000 of N entities · E of M facts": the drawn entities and facts.
  const [nodes, edges] = [...counter.matchAll(/(\d+) of/g)].map((m) => Number(m[1]));
  const ref = await openReference(browser, bundle, box.width, box.height, nodes, edges);
  const ratios = [],
    oursMeans = [],
    theirMeans = [];
  for (let r = 1; r <= rounds; r++) {
    const ours = await sweep(page, box);
    const theirs = await sweep(ref.page, ref.box);
    ratios.push(ours.mean / theirs.mean);
    oursMeans.push(ours.mean);
    theirMeans.push(theirs.mean);
    console.log(
      `round ${r}: Kivo mean ${ours.mean.toFixed(1)} ms, median ${ours.median.toFixed(1)} ms, p95 ${ours.p95.toFixed(1)} ms, worst ${ours.worst.toFixed(1)} ms (${ours.frames} frames); sigma.js page mean ${theirs.mean.toFixed(1)} ms, median ${theirs.median.toFixed(1)} ms, p95 ${theirs.p95.toFixed(1)} ms, worst ${theirs.worst.toFixed(1)} ms (${theirs.frames} frames)`,
    );
  }
  const middle = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  ratios.sort((a, b) => a - b);
  const median = ratios[Math.floor(ratios.length / 2)];
  console.log(
    `graph canvas (${counter}; reference ${nodes} nodes, ${edges} edges), hover sweep, ${rounds} alternating rounds; ratio of the mean frame times min ${ratios[0].toFixed(2)}x, median ${median.toFixed(2)}x, max ${ratios[ratios.length - 1].toFixed(2)}x`,
  );
  console.log(
    `hover refresh mean frame time (median round): ours ${middle(oursMeans).toFixed(1)} ms, reference (plain sigma.js page) ${middle(theirMeans).toFixed(1)} ms, ratio ${median.toFixed(2)}x (median), goal at most ${GOAL}x  ${median <= GOAL ? "met" : "MISSED"}`,
  );
  if (median > GOAL) process.exitCode = 1;
} finally {
  await browser.close();
  kivo.stop();
  await x.stop();
  rmSync(bundle, { recursive: true, force: true });
}
