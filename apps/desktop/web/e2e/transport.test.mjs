// Debian's Chromium against the real backend through the test transport: the React page works,
// a bad argument comes back with the exact rejection text, and a socket without its window's token
// or from a foreign origin is refused and runs nothing.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { startXvfb, launchKivo, launchChromium, until } from "./support.mjs";
import { ONBOARDED } from "./support.mjs";

let x, kivo, browser, tokens;

before(async () => {
  x = await startXvfb();
  kivo = launchKivo({ display: x.display, args: ["--test-transport"], files: { "config.toml": ONBOARDED } });
  tokens = await kivo.tokens();
  browser = await launchChromium();
});

after(async () => {
  if (browser) await browser.close();
  if (kivo) await kivo.stop();
  if (x) await x.stop();
});

// Opens a socket from the page and sends one request; answers the reply, or how the socket ended.
async function callFrom(page, url, request) {
  return page.evaluate(
    async ({ url, request }) => {
      const ws = new WebSocket(url);
      return await new Promise((resolve) => {
        ws.onopen = () => ws.send(JSON.stringify(request));
        ws.onmessage = (e) => resolve({ reply: JSON.parse(e.data) });
        ws.onclose = (e) => resolve({ closed: e.code });
        ws.onerror = () => resolve({ refused: true });
      });
    },
    { url, request },
  );
}

function log() {
  const dir = join(kivo.dataDir, "logs");
  return readdirSync(dir)
    .map((f) => readFileSync(join(dir, f), "utf8"))
    .join("");
}

test("the main page's About dialog shows what app_info answers", async () => {
  const page = await browser.context.newPage();
  await page.goto(`${tokens.origin}/index.html?token=${tokens.windows.main}`);
  await page.getByRole("button", { name: "Kivo menu" }).click();
  await page.getByRole("menuitem", { name: "About" }).click();
  await page.getByText("Version 0.1.0 · beta").waitFor();
  await page.close();
});

test("a bad argument comes back with the exact rejection text", async () => {
  const page = await browser.context.newPage();
  await page.goto(`${tokens.origin}/index.html?token=${tokens.windows.main}`);
  const url = `ws://127.0.0.1:${tokens.port}/ipc?window=main&token=${tokens.windows.main}`;
  const missing = await callFrom(page, url, { id: 7, cmd: "mark_notification_read", args: {} });
  assert.deepEqual(missing.reply, {
    id: 7,
    ok: false,
    error: "invalid args `id` for command `mark_notification_read`: command mark_notification_read missing required key id",
  });
  const wrongType = await callFrom(page, url, { id: 8, cmd: "nudge_meeting_badge", args: { dx: "left", dy: 0 } });
  assert.equal(wrongType.reply.ok, false);
  assert.match(wrongType.reply.error, /^invalid args `dx` for command `nudge_meeting_badge`: /);
  // The badge's window may not call what the main window may.
  const badge = `ws://127.0.0.1:${tokens.port}/ipc?window=recorder&token=${tokens.windows.recorder}`;
  const refused = await callFrom(page, badge, { id: 9, cmd: "quit", args: {} });
  assert.deepEqual(refused.reply, { id: 9, ok: false, error: "the command quit is not allowed in the window recorder" });
  await page.close();
});

test("a socket without its window's token or from a foreign origin runs nothing", async () => {
  const page = await browser.context.newPage();
  await page.goto(`${tokens.origin}/index.html?token=${tokens.windows.main}`);
  const base = `ws://127.0.0.1:${tokens.port}/ipc`;
  const start = { id: 1, cmd: "start_mic_monitor", args: { device: null } };
  for (const url of [
    `${base}?window=main`,
    `${base}?window=main&token=${tokens.windows.hud}`,
    `${base}?window=main&token=${tokens.windows.main.slice(0, -1)}${tokens.windows.main.endsWith("0") ? "1" : "0"}`,
    `${base}?window=other&token=${tokens.windows.main}`,
  ]) {
    const r = await callFrom(page, url, start);
    assert.equal(r.reply, undefined, `${url} was answered`);
  }
  // The right token from a page of another origin.
  const foreign = await browser.context.newPage();
  await foreign.route("http://foreign.test/**", (route) =>
    route.fulfill({ status: 200, contentType: "text/html", body: "<!DOCTYPE html><title>elsewhere</title>" }),
  );
  await foreign.goto("http://foreign.test/");
  const r = await callFrom(foreign, `${base}?window=main&token=${tokens.windows.main}`, start);
  assert.equal(r.reply, undefined, "a foreign page was answered");
  // None of them started anything: the first monitor this launch starts is the one asked for now.
  const ok = await callFrom(page, `${base}?window=main&token=${tokens.windows.main}`, start);
  assert.deepEqual(ok.reply, { id: 1, ok: true, value: 1 });
  // A request naming another host is not served either.
  const res = await page.evaluate(async (port) => (await fetch(`http://localhost:${port}/index.html`)).status, tokens.port).catch(() => "refused");
  assert.notEqual(res, 200);
  await foreign.close();
  await page.close();
});
