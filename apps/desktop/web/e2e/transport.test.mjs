// Debian's Chromium against the real backend through the test transport: the React page works,
// a bad argument comes back with the exact rejection text, and a socket without its window's token
// or from a foreign origin is refused and runs nothing.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startXvfb, launchKivo, launchChromium } from "./support.mjs";
import { ONBOARDED } from "./support.mjs";

let x, kivo, browser, tokens;

before(async () => {
  x = await startXvfb();
  kivo = launchKivo({
    display: x.display,
    // The microphone monitor below opens the simulated microphone (no sound server runs here).
    args: ["--test-transport", "--simulated-devices"],
    files: { "config.toml": ONBOARDED },
    seed: ["history=3", "meetings=1", "chats=1"],
  });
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

// The same with a message text the page builds itself (large or malformed ones): `build` is the
// body of a function of no arguments that answers the text. Answers the reply or the close.
async function sendBuilt(page, url, build) {
  return page.evaluate(
    async ({ url, build }) => {
      const text = new Function(build)();
      const ws = new WebSocket(url);
      return await new Promise((resolve) => {
        ws.onopen = () => ws.send(text);
        ws.onmessage = (e) => {
          resolve({ reply: JSON.parse(e.data) });
          ws.close();
        };
        ws.onclose = (e) => resolve({ closed: e.code, reason: e.reason });
      });
    },
    { url, build },
  );
}

function socketOf(label) {
  return `ws://127.0.0.1:${tokens.port}/ipc?window=${label}&token=${tokens.windows[label]}`;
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
    error:
      "invalid args `id` for command `mark_notification_read`: command mark_notification_read missing required key id",
  });
  const wrongType = await callFrom(page, url, { id: 8, cmd: "nudge_meeting_badge", args: { dx: "left", dy: 0 } });
  assert.equal(wrongType.reply.ok, false);
  assert.match(wrongType.reply.error, /^invalid args `dx` for command `nudge_meeting_badge`: /);
  // The badge's window may not call what the main window may.
  const badge = `ws://127.0.0.1:${tokens.port}/ipc?window=recorder&token=${tokens.windows.recorder}`;
  const refused = await callFrom(page, badge, { id: 9, cmd: "quit", args: {} });
  assert.deepEqual(refused.reply, {
    id: 9,
    ok: false,
    error: "the command quit is not allowed in the window recorder",
  });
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
  const res = await page
    .evaluate(async (port) => (await fetch(`http://localhost:${port}/index.html`)).status, tokens.port)
    .catch(() => "refused");
  assert.notEqual(res, 200);
  await foreign.close();
  await page.close();
});

test("the overlay's and the badge's pages are refused what their windows may not call, the main page is served", async () => {
  const page = await browser.context.newPage();
  await page.goto(`${tokens.origin}/hud.html?token=${tokens.windows.hud}`);
  const refusedEverywhere = [
    ["list_history", { limit: 10 }],
    ["clear_history", {}],
    ["purge_meetings", {}],
    ["delete_all_chats", {}],
    ["graph_delete_all", {}],
    ["ontology_delete_entity_type", { type: 1 }],
    ["ontology_unadopt", { batch: 1 }],
  ];
  for (const label of ["hud", "recorder"]) {
    for (const [cmd, args] of refusedEverywhere) {
      const r = await callFrom(page, socketOf(label), { id: 3, cmd, args });
      assert.deepEqual(r.reply, {
        id: 3,
        ok: false,
        error: `the command ${cmd} is not allowed in the window ${label}`,
      });
    }
  }
  // The badge's own command is served from its window.
  const state = await callFrom(page, socketOf("recorder"), { id: 4, cmd: "meeting_state", args: {} });
  assert.equal(state.reply.ok, true);
  // Nothing was removed: the main page lists the seeded history whole.
  const listed = await callFrom(page, socketOf("main"), { id: 5, cmd: "list_history", args: { limit: 10 } });
  assert.equal(listed.reply.ok, true, JSON.stringify(listed.reply));
  assert.equal(JSON.stringify(listed.reply.value).match(/Dictation number/g).length, 3);
  // A page naming a window the program does not have is refused at the socket.
  const ghost = await callFrom(page, `ws://127.0.0.1:${tokens.port}/ipc?window=settings&token=${tokens.windows.main}`, {
    id: 6,
    cmd: "app_info",
    args: {},
  });
  assert.equal(ghost.reply, undefined);
  await page.close();
});

test("an envelope over its bounds is answered or closed with the bound named, from every window, and the program keeps answering", async () => {
  const page = await browser.context.newPage();
  await page.goto(`${tokens.origin}/index.html?token=${tokens.windows.main}`);
  const limit = 32 * 1024 * 1024 + 64 * 1024;
  // The overlay and the badge make small calls: their messages are held to 64 KiB.
  const smallBound = "the message was refused: the JSON text is larger than 65536 bytes";
  for (const label of ["main", "hud", "recorder"]) {
    // The nesting that once overflowed the stack.
    const deep = await sendBuilt(
      page,
      socketOf(label),
      `return '{"id":11,"cmd":"list_history","args":{"a":' + "[".repeat(49500) + "]".repeat(49500) + "}}";`,
    );
    assert.deepEqual(deep.reply, {
      id: 11,
      ok: false,
      error: label === "main" ? "the message was refused: the JSON text nests deeper than 130 levels" : smallBound,
    });
    // Exactly at the main window's size bound: read, and its argument refused by the argument reader's
    // own bound; the overlay's and the badge's are past theirs.
    const head = '{"id":12,"cmd":"ontology_import_preview","args":{"name":"p.json","text":"';
    const atLimit = await sendBuilt(
      page,
      socketOf(label),
      `const head = ${JSON.stringify(head)}, tail = '"}}'; return head + "x".repeat(${limit} - head.length - tail.length) + tail;`,
    );
    assert.equal(atLimit.reply?.id, 12, JSON.stringify(atLimit));
    assert.equal(atLimit.reply.ok, false);
    if (label === "main") assert.match(atLimit.reply.error, /larger than 33554432 bytes/);
    else assert.equal(atLimit.reply.error, smallBound);
    // One byte over: refused naming the bound. A single frame that long closes the socket with the
    // reason; the browser may send it in several frames, which this libsoup assembles without a
    // bound of its own, and then the envelope's own check answers it.
    const over = await sendBuilt(
      page,
      socketOf(label),
      `const head = ${JSON.stringify(head)}, tail = '"}}'; return head + "x".repeat(${limit + 1} - head.length - tail.length) + tail;`,
    );
    if (over.closed !== undefined)
      assert.deepEqual(over, { closed: 1009, reason: `the message is larger than the limit of ${limit} bytes` });
    else
      assert.deepEqual(over.reply, {
        id: 12,
        ok: false,
        error: label === "main" ? `the message was refused: the JSON text is larger than ${limit} bytes` : smallBound,
      });
    // Still up, for every window.
    const info = await callFrom(page, socketOf(label), { id: 13, cmd: "app_info", args: {} });
    assert.equal(info.reply.ok, true, JSON.stringify(info));
  }
  await page.close();
});

test("an ontology pack larger than a socket frame of old is imported back, and one over the pack bound is refused naming it", async () => {
  const page = await browser.context.newPage();
  await page.goto(`${tokens.origin}/index.html?token=${tokens.windows.main}`);
  const exported = await callFrom(page, socketOf("main"), { id: 21, cmd: "ontology_export_pack", args: {} });
  assert.equal(exported.reply.ok, true);
  // The pack with white space enough to pass 128 KiB, the frame size that used to be dropped.
  const text = exported.reply.value.text.replace(/^\{/, "{" + " ".repeat(200 * 1024));
  const preview = await callFrom(page, socketOf("main"), {
    id: 22,
    cmd: "ontology_import_preview",
    args: { name: "kivo-ontology.json", text },
  });
  assert.equal(preview.reply?.ok, true, JSON.stringify(preview).slice(0, 400));
  const big = text.replace(/^\{/, "{" + " ".repeat(4 * 1024 * 1024));
  const refused = await callFrom(page, socketOf("main"), {
    id: 23,
    cmd: "ontology_import_preview",
    args: { name: "big.json", text: big },
  });
  assert.equal(refused.reply.ok, false);
  assert.match(refused.reply.error, /larger than the limit of 4194304 bytes/);
  await page.close();
});
