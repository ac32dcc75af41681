// The Insights screen in Debian's Chromium against the real backend through the test transport, on
// dictations and meetings seeded through the store library: the usage tab with its category change
// and reset, the meetings tab over its ranges, and the voice tab.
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
  unavailableCommands,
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

const shot = (page, name) => page.screenshot({ path: join(OUTPUT_DIR, `insights-${name}.png`) });

async function insightsPage(t, fragment, seed) {
  const kivo = launchKivo({
    display: x.display,
    args: ["--test-transport", "--simulated-devices"],
    seed,
    files: { "config.toml": ONBOARDED },
  });
  t.after(() => kivo.stop());
  const tokens = await kivo.tokens();
  const { page, problems } = await openPage(browser, tokens, "main", fragment);
  await page.setViewportSize({ width: 1342, height: 1000 });
  t.after(() => page.close());
  return { kivo, tokens, page, problems };
}

test("usage: tiles, categories, streak and a category chosen and reset for an application", async (t) => {
  const { page } = await insightsPage(t, "#/insights", ["history=30"]);
  await page.getByRole("tab", { name: "Your usage", selected: true }).waitFor();
  await page.getByText("total words dictated").waitFor();
  // 30 dictations of six words: notepad.exe has 20 of them, code.exe 10.
  assert.match(
    await page.locator(".stat-tile").filter({ hasText: "total words dictated" }).textContent(),
    /^180total words dictated/,
  );
  assert.match(
    await page
      .locator(".stat-tile")
      .filter({ hasText: /^30dictations/ })
      .textContent(),
    /across 1 day$/,
  );
  await page.getByText("1 day streak").waitFor();
  await page.getByRole("meter", { name: "60 Editors" }).waitFor();
  await page.getByText("2 applications").waitFor();
  const choice = page.getByRole("combobox", { name: "Category for notepad.exe" });
  await choice.selectOption("mail");
  await page.getByRole("meter", { name: "120 Email" }).waitFor();
  await page.getByRole("button", { name: "Reset" }).waitFor();
  await shot(page, "usage");
  const problemsBefore = await unnamedControls(page);
  assert.deepEqual(problemsBefore, []);
  await page.getByRole("button", { name: "Reset" }).click();
  await page.getByRole("button", { name: "Reset" }).waitFor({ state: "detached" });
  assert.equal(await page.getByRole("meter", { name: "120 Email" }).count(), 0);
});

test("meetings: figures over the default range, an empty earlier range, a reversed custom range", async (t) => {
  const { page, problems } = await insightsPage(t, "#/insights?view=meetings", ["meetings=3"]);
  await page.getByRole("tab", { name: "Your meetings", selected: true }).waitFor();
  await page.getByText("your talk share").waitFor();
  const tiles = page.locator(".stat-tile");
  assert.match(await tiles.first().textContent(), /^3meetings/);
  // Six lines a side, 1.5 s each: half the transcribed time was the microphone's.
  assert.match(await tiles.nth(1).textContent(), /^50%your talk share/);
  await page.getByText("Ana · 3 meetings").waitFor();
  await page.getByText("Started by hand · 3 meetings").waitFor();
  await page.getByRole("meter", { name: "Budget" }).waitFor();
  await page.getByText("Send the deck").waitFor();
  const rows = page.locator(".insights-table__row");
  assert.equal(await rows.count(), 3);
  assert.match(
    await rows.first().getAttribute("aria-label"),
    /^Meeting number \d, .*, you spoke 50%, \d+ words, \d action items, outline (ready|not generated)$/,
  );
  await shot(page, "meetings");
  assert.deepEqual(await unnamedControls(page), []);

  // A custom range that ends before the meetings has nothing in it; a reversed one reads nothing.
  await page.getByRole("combobox", { name: "Date range" }).selectOption("custom");
  await page.getByRole("textbox", { name: "To" }).fill("2020-01-31");
  await page.getByRole("textbox", { name: "From" }).fill("2020-01-01");
  await page.getByText("Nothing in this range").waitFor();
  await page.getByRole("textbox", { name: "From" }).fill("2020-02-10");
  await page.getByText("Choose both dates, with the start first.").waitFor();

  // Opening a meeting from the table goes to its detail.
  await page.getByRole("combobox", { name: "Date range" }).selectOption("all");
  await rows.first().click();
  await page.waitForFunction(() => /^#\/meeting\?open=\d+$/.test(location.hash));
  await page.getByRole("textbox", { name: "Meeting title" }).waitFor();
  assert.deepEqual(problems, []);
});

test("the voice tab reads the profile", async (t) => {
  const { page, tokens } = await insightsPage(t, "#/insights?view=voice", ["history=3"]);
  assert.deepEqual(await unavailableCommands(page, tokens, ["voice_profile", "voice_suggestions"]), []);
  await page.getByText(/of \d[\d,]* words$/).waitFor();
  await page.getByRole("progressbar", { name: "Words dictated towards your voice profile" }).waitFor();
  await shot(page, "voice");
});

test("the voice tab, once the words it needs are stored, shows the profile in place of the count", async (t) => {
  // Each seeded dictation is six words: 340 of them pass the 2,000 the profile waits for.
  const { page, problems } = await insightsPage(t, "#/insights?view=voice", ["history=340"]);
  await page.getByText("terms learned").waitFor();
  for (const label of ["fixes made", "Kivo corrects", "applications"]) await page.getByText(label).waitFor();
  await page.getByText("Nothing yet. Terms appear here once Kivo has seen them more than once.").waitFor();
  await page.getByText("Each set is offered only where you said it.").waitFor();
  assert.equal(await page.getByRole("progressbar", { name: "Words dictated towards your voice profile" }).count(), 0);
  assert.equal(await page.getByText("Keep dictating. Kivo is counting.").count(), 0);
  // No suggestion is waiting, so the card that asks is not there.
  assert.equal(await page.getByText("Worth adding?").count(), 0);
  assert.deepEqual(await unnamedControls(page), []);
  await shot(page, "voice-unlocked");
  assert.deepEqual(problems, []);
});
