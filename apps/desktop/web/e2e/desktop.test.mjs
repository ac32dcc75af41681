// The real `kivo` binary on a private Xvfb: its main window shows a page that is not blank, every
// page mounts in its window, and one command from a page of the test transport is served.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import {
  startXvfb,
  launchKivo,
  launchChromium,
  screenshot,
  pixelFigures,
  windowsByName,
  until,
  OUTPUT_DIR,
} from "./support.mjs";

test("the desktop windows show their pages and serve a command", async () => {
  const x = await startXvfb();
  // The microphone monitor opens the simulated microphone (no sound server runs here).
  const kivo = launchKivo({ display: x.display, args: ["--page-console", "--test-transport", "--simulated-devices"] });
  let browser;
  try {
    for (const page of ["index.html", "hud.html", "recorder.html"])
      await kivo.waitForLine(new RegExp(`kivo-page ${page.replace(".", "\\.")} mounted$`), 90000);
    // A first start opens the main window; it is the 1040 x 680 page window.
    const main = await until(
      () => (windowsByName(x.display).Kivo ?? []).find((w) => w.width === 1040),
      60000,
      "the main window",
    );
    assert.equal(main.height, 680);
    // The frame paints once its first reads are answered: wait for a picture that is not flat.
    let figures = { colours: 0, differing: 0 };
    await until(
      () => {
        figures = pixelFigures(screenshot(x.display, join(OUTPUT_DIR, "desktop-main-window.png"), main.id));
        return figures.colours > 8 && figures.differing > 200;
      },
      60000,
      "the main window to paint its page",
    ).catch(() => undefined);
    assert.ok(figures.colours > 8, `the main window shows more than a flat colour (${figures.colours} colours)`);
    assert.ok(figures.differing > 200, `the page draws text (${figures.differing} pixels differ from the corner)`);

    // One command: the main page (through the test transport) starts the microphone monitor.
    const tokens = await kivo.tokens();
    browser = await launchChromium();
    const page = await browser.context.newPage();
    await page.goto(`${tokens.origin}/index.html?token=${tokens.windows.main}`);
    const reply = await page.evaluate(async (token) => {
      const ws = new WebSocket(`ws://${location.host}/ipc?window=main&token=${token}`);
      await new Promise((resolve, reject) => {
        ws.onopen = resolve;
        ws.onerror = reject;
      });
      return await new Promise((resolve) => {
        ws.onmessage = (e) => {
          const m = JSON.parse(e.data);
          if (m.id === 1) resolve(m);
        };
        ws.send(JSON.stringify({ id: 1, cmd: "start_mic_monitor", args: { device: null } }));
      });
    }, tokens.windows.main);
    assert.equal(reply.ok, true, JSON.stringify(reply));
  } finally {
    if (browser) await browser.close();
    await kivo.stop();
    await x.stop();
  }
});
