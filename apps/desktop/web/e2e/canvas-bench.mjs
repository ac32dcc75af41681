// Frame time of the graph canvas with 1,000 entities in the browser tests' Chromium (WebGL through
// SwiftShader), against the real backend on a seeded data folder. Not a test: it prints the figures
// beside the reference of a 60 Hz display.
//   KIVO_BINARY=build/apps/desktop/kivo KIVO_SEED=build/apps/desktop/tests/kivo-e2e-seed node e2e/canvas-bench.mjs
import { startXvfb, launchKivo, launchChromium, openPage, ONBOARDED } from "./support.mjs";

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
  // Sweep the pointer across the stage (hover restyles every node and edge each frame) while the page
  // records the time between frames.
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
  console.log(
    `graph canvas, 1000 entities, ${gaps.length} frames: median ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms, worst ${gaps[gaps.length - 1].toFixed(1)} ms (reference: 16.7 ms per frame at 60 Hz)`,
  );
} finally {
  await browser.close();
  kivo.stop();
  await x.stop();
}
