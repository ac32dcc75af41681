// The Chat screen in Debian's Chromium against the real backend through the test transport: the
// welcome and its install line (this build cannot install the language model), saved chats in the
// rail, renaming, a chat deleted elsewhere, and deletion after confirmation; then, on a small
// random-weights model served on the loopback interface and installed from the composer, a question
// over this week answered token by token, copied, and a refused question back in the composer.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import {
  ONBOARDED,
  startXvfb,
  launchKivo,
  launchChromium,
  openPage,
  unnamedControls,
  callElsewhere,
  makeLanguageModel,
  until,
  openWithLanguageModel,
  OUTPUT_DIR,
} from "./support.mjs";

let x, browser;

before(async () => {
  x = await startXvfb();
  browser = await launchChromium();
});

after(async () => {
  if (browser) await browser.close();
  if (x) await x.stop();
});

test("chat: welcome, the rail of saved chats, rename, a chat deleted elsewhere, delete", async (t) => {
  const kivo = launchKivo({
    display: x.display,
    args: ["--test-transport", "--simulated-devices"],
    seed: ["chats=2"],
    files: { "config.toml": ONBOARDED },
  });
  t.after(() => kivo.stop());
  const tokens = await kivo.tokens();
  const { page, problems } = await openPage(browser, tokens, "main", "#/chat");
  await page.setViewportSize({ width: 1342, height: 846 });
  t.after(() => page.close());

  await page.getByRole("heading", { name: /^What do you want to know/ }).waitFor();
  await page.getByText("Granite 4.2 3B is not installed.").waitFor();
  await page.getByRole("button", { name: "Download 2.1 GB" }).waitFor();
  // Without the model there is no composer and no suggestions.
  assert.equal(await page.getByRole("textbox", { name: "Your question" }).count(), 0);
  assert.equal(await page.getByRole("button", { name: "Summarise my latest meeting" }).count(), 0);
  await page.screenshot({ path: join(OUTPUT_DIR, "chat-welcome.png") });
  // The notes model's download goes to its pinned address, and the tests reach no server but their
  // own, so it fails: the composer says so in words and offers to try again, instead of showing the
  // offer unchanged.
  await page.getByRole("button", { name: "Download 2.1 GB" }).click();
  const refused = page.locator(".chat-composer__install").getByRole("alert");
  await refused.waitFor();
  assert.doesNotMatch(await refused.textContent(), /sha256|_|127\.0\.0\.1/);
  assert.match(await refused.textContent(), /could not reach the download server/);
  await page.locator(".chat-composer__install").getByRole("button", { name: "Try again" }).waitFor();
  await page.screenshot({ path: join(OUTPUT_DIR, "chat-download-refused.png") });

  // A chat made elsewhere shows in the rail once the list is read again; an empty chat opens on the
  // welcome, a chat with messages on its thread.
  const made = await callElsewhere(page, tokens, "create_chat", { sources: [] });
  assert.equal(made.ok, true, JSON.stringify(made));
  await page.reload();
  const rail = page.getByRole("navigation", { name: "Chats" });
  await rail.getByRole("heading", { name: "Today" }).waitFor();
  assert.equal(await rail.locator(".chat-rail__open").count(), 3, "two seeded chats and the new one");
  await rail.getByRole("button", { name: "Delete New chat" }).first().waitFor();

  await rail.locator(".chat-rail__open").last().click();
  await page.waitForFunction(() => /^#\/chat\?open=\d+$/.test(location.hash));
  const opened = Number(await page.evaluate(() => new URLSearchParams(location.hash.split("?")[1]).get("open")));
  const thread = page.locator(".chat-thread");
  await thread.getByText("What did we decide?").waitFor();
  // The answer: one paragraph, an ordered list of two items and an unordered list of one.
  const answer = thread.locator(".chat-answer").first();
  assert.equal(await answer.locator("p").count(), 1);
  assert.deepEqual(await answer.locator("ol > li").allTextContents(), ["The budget holds", "The room is booked"]);
  assert.deepEqual(await answer.locator("ul > li").allTextContents(), ["Send the deck"]);
  await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: tokens.origin });
  await thread.getByRole("button", { name: "Copy" }).click();
  await thread.getByRole("button", { name: "Copied" }).waitFor();
  assert.match(
    await page.evaluate(() => navigator.clipboard.readText()),
    /^Here is what chat \d found:\n1\. The budget holds/,
  );

  // Rename: blanks send nothing, a title is kept and listed.
  await page.locator(".chat-head__title").click();
  const field = page.getByRole("textbox", { name: "Chat title" });
  await field.fill("   ");
  await field.press("Enter");
  assert.equal(await page.locator(".chat-head__title").textContent(), "New chat");
  await page.locator(".chat-head__title").click();
  await field.fill("Budget questions");
  await field.press("Enter");
  await rail.getByRole("button", { name: "Budget questions", exact: true }).waitFor();
  assert.equal(
    await rail.getByRole("button", { name: "Budget questions", exact: true }).getAttribute("aria-current"),
    "page",
  );
  await page.screenshot({ path: join(OUTPUT_DIR, "chat-open.png") });
  assert.deepEqual(await unnamedControls(page), []);

  // Deleted elsewhere: reopening it sends the page to the plain chat page.
  assert.equal((await callElsewhere(page, tokens, "delete_chat", { id: opened })).ok, true);
  await page.evaluate(() => (location.hash = "#/chat"));
  await page.evaluate((id) => (location.hash = `#/chat?open=${id}`), opened);
  await page.waitForFunction(() => location.hash === "#/chat");

  // Delete the other one from the rail after confirmation.
  await page.reload();
  await page.waitForFunction(() => document.querySelectorAll(".chat-rail__open").length === 2);
  await rail.getByRole("button", { name: "Delete New chat" }).first().click();
  const confirm = page.getByRole("dialog", { name: "Delete this chat?" });
  await confirm.getByText("“New chat”").waitFor();
  await confirm.getByRole("button", { name: "Delete" }).click();
  await page.waitForFunction(() => document.querySelectorAll(".chat-rail__open").length === 1);
  assert.deepEqual(problems, []);
});

// How long a model turn may take: llama.cpp's worker threads run slowly on a machine whose cores are
// all busy (a failure limit, never a pacing wait).
const TURN_MS = 240000;

// The download's reply and its events travel apart: here the reply to the install command reaches
// the page after the events that the download failed (held back until then if it comes first), as
// a busy machine may order them. The
// refusal stays on screen; the late "checking" reply does not put the download back in progress.
test("chat: a rail that cannot be read says so, and Try again reads it", async (t) => {
  const kivo = launchKivo({
    display: x.display,
    args: ["--test-transport", "--simulated-devices"],
    seed: ["chats=2"],
    files: { "config.toml": ONBOARDED },
  });
  t.after(() => kivo.stop());
  const tokens = await kivo.tokens();
  // The listing's answer is turned into a failure on its way to the page (a database that refuses a
  // read on demand is not to be had) until `window.kivoFailList` is cleared.
  const failList = () => {
    window.kivoFailList = true;
    const Real = window.WebSocket;
    window.WebSocket = class extends Real {
      send(text) {
        const m = JSON.parse(text);
        if (m.cmd === "list_chats" && window.kivoFailList) {
          const reply = JSON.stringify({ id: m.id, ok: false, error: "database is locked" });
          queueMicrotask(() => this.dispatchEvent(new MessageEvent("message", { data: reply })));
          return;
        }
        super.send(text);
      }
    };
  };
  const { page, problems } = await openPage(browser, tokens, "main", "#/chat", { fn: failList });
  t.after(() => page.close());
  const rail = page.getByRole("navigation", { name: "Chats" });
  await rail.getByText("Your chats could not be read.").waitFor();
  assert.equal(await rail.locator(".chat-rail__open").count(), 0);
  await page.evaluate(() => (window.kivoFailList = false));
  await rail.getByRole("button", { name: "Try again" }).click();
  await rail.locator(".chat-rail__open").first().waitFor();
  assert.equal(await rail.locator(".chat-rail__open").count(), 2);
  assert.equal(await rail.getByText("Your chats could not be read.").count(), 0);
  assert.deepEqual(problems, []);
});

test("chat: a download refused before its reply arrives stays refused", async (t) => {
  const kivo = launchKivo({
    display: x.display,
    args: ["--test-transport", "--simulated-devices"],
    files: { "config.toml": ONBOARDED },
  });
  t.after(() => kivo.stop());
  const tokens = await kivo.tokens();
  const page = await browser.context.newPage();
  t.after(() => page.close());
  const installIds = new Set();
  let failedSeen = false;
  let held = null;
  let replySent = false;
  await page.routeWebSocket(/\/ipc\?/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((text) => {
      const m = JSON.parse(String(text));
      if (m.cmd === "install_notes_model") installIds.add(m.id);
      server.send(text);
    });
    server.onMessage((text) => {
      const m = JSON.parse(String(text));
      if (installIds.has(m.id) && !failedSeen) {
        held = text;
        return;
      }
      ws.send(text);
      if (installIds.has(m.id)) replySent = true;
      // The download's last word: its notification comes after its final "failed".
      if (m.event === "kivo://notification" && JSON.stringify(m.payload).includes("Notes model download failed")) {
        failedSeen = true;
        if (held !== null) {
          ws.send(held);
          replySent = true;
        }
      }
    });
  });
  await page.goto(`${tokens.origin}/index.html?token=${tokens.windows.main}#/chat`);
  await page.getByRole("button", { name: "Download 2.1 GB" }).click();
  const refused = page.locator(".chat-composer__install").getByRole("alert");
  await refused.waitFor();
  // The reply went to the page after the failure (the page takes what is sent in order), and the
  // page has drawn twice since.
  await until(() => replySent, 60000, "the install reply");
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.equal(await refused.count(), 1, "the refusal is still shown");
  assert.equal(await page.getByRole("button", { name: "Cancel" }).count(), 0, "no download in progress");
  await page.locator(".chat-composer__install").getByRole("button", { name: "Try again" }).waitFor();
});

test("chat on a real model: a question over this week streams its answer, is copied; a refused question goes back", async (t) => {
  // A small random-weights model: its answer is not meaningful text, but it is written token by token
  // through llama.cpp, so the test asserts how it arrives.
  const model = await makeLanguageModel({ seed: 3 });
  t.after(() => model.close());
  const { tokens, page, problems } = await openWithLanguageModel(t, {
    browser,
    display: x.display,
    model,
    fragment: "#/chat",
  });

  // The pinned file downloads from the composer's install line; the composer and suggestions follow.
  await page.getByText("Granite 4.2 3B is not installed.").waitFor();
  await page.getByRole("button", { name: `Download ${Math.round(model.size / 1024)} KB` }).click();
  const question = page.getByRole("textbox", { name: "Your question" });
  await question.waitFor({ timeout: TURN_MS });
  await page.getByRole("button", { name: "Granite 4.2 3B ▾" }).click();
  const menu = page.getByRole("menu", { name: "Model" });
  assert.match(await menu.getByRole("menuitemradio").textContent(), /^Granite 4\.2 3B Installed$/);
  await page.keyboard.press("Escape");

  // Every text the answer in progress shows, from the thinking line to the last streamed token.
  await page.evaluate(() => {
    window.__seen = [];
    new MutationObserver(() => {
      const el = document.querySelector(".chat-msg[aria-live=polite]");
      const text = el ? el.textContent : "";
      if (window.__seen[window.__seen.length - 1] !== text) window.__seen.push(text);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await page.getByRole("button", { name: "What did I decide this week?" }).click();
  await page.waitForFunction(() => /^#\/chat\?open=\d+$/.test(location.hash));
  const thread = page.locator(".chat-thread");
  await thread.locator(".chat-msg--user").filter({ hasText: "What did I decide this week?" }).waitFor();
  await page.getByRole("button", { name: "Stop" }).waitFor();
  // The composer moved into the thread takes the keyboard with it.
  await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Your question");
  const answer = thread.locator(".chat-msg--assistant:not([aria-live])");
  await answer.waitFor({ timeout: TURN_MS });
  // The thinking line first (the turn reads the latest meeting of the week), then the answer as it is
  // written, in many steps.
  const seen = (await page.evaluate(() => window.__seen)).filter((s) => s !== "");
  const thinking = ["Starting", "Loading the model", "Searching", "Reading 1 meeting", "Reading 2 meetings"];
  const firstStreamed = seen.findIndex((s) => !thinking.includes(s));
  assert.ok(firstStreamed >= 0, `an answer was streamed: ${JSON.stringify(seen)}`);
  assert.ok(
    seen.slice(firstStreamed).every((s) => !thinking.includes(s)),
    "no thinking line once the answer streams",
  );
  assert.ok(seen.length - firstStreamed >= 3, `the answer arrived in steps: ${JSON.stringify(seen)}`);
  await page.getByRole("button", { name: "Send" }).waitFor();

  // The finished answer: the stored text, the meeting it read, and Copy.
  const opened = Number(await page.evaluate(() => new URLSearchParams(location.hash.split("?")[1]).get("open")));
  const stored = (await callElsewhere(page, tokens, "get_chat", { id: opened })).value;
  const reply = stored.messages[stored.messages.length - 1];
  assert.equal(reply.role, "assistant");
  assert.equal(reply.status, "done");
  assert.ok(reply.text.length > 0);
  await answer.locator(".chat-read").getByRole("button", { name: "Meeting number 2" }).waitFor();
  await answer.getByRole("button", { name: "Copy" }).click();
  await answer.getByRole("button", { name: "Copied" }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), reply.text);
  await page.screenshot({ path: join(OUTPUT_DIR, "chat-answer.png") });
  assert.deepEqual(await unnamedControls(page), []);

  // A question the backend refuses (over 4,000 characters, set past the field's own limit) goes back
  // into the composer with the refusal's sentence; the thread keeps only what was stored.
  const long = "a".repeat(4001);
  await question.evaluate((field, text) => {
    // As a script would set it: the field's maxlength only stops typing and pasting.
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(field, text);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  }, long);
  assert.equal((await question.inputValue()).length, 4001);
  await question.press("Enter");
  await page.getByText("Over 4,000 characters.").waitFor();
  assert.equal(await question.inputValue(), long);
  await page.waitForFunction(() => document.querySelectorAll(".chat-thread .chat-msg--user").length === 1);
  await page.screenshot({ path: join(OUTPUT_DIR, "chat-refused.png") });
  assert.deepEqual(problems, []);
});
