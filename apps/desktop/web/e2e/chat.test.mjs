// The Chat screen in Debian's Chromium against the real backend through the test transport: the
// welcome and its install line (this build cannot install the language model), saved chats in the
// rail, renaming, a chat deleted elsewhere, and deletion after confirmation.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { ONBOARDED, startXvfb, launchKivo, launchChromium, openPage, unnamedControls, callElsewhere, OUTPUT_DIR } from "./support.mjs";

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
  const kivo = launchKivo({ display: x.display, args: ["--test-transport", "--simulated-devices"], seed: ["chats=2"], files: { "config.toml": ONBOARDED } });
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
  assert.match(await page.evaluate(() => navigator.clipboard.readText()), /^Here is what chat \d found:\n1\. The budget holds/);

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
  assert.equal(await rail.getByRole("button", { name: "Budget questions", exact: true }).getAttribute("aria-current"), "page");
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
