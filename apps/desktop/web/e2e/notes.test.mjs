// A stored meeting's notes and readable transcript in Debian's Chromium against the real backend
// through the test transport, on a real llama.cpp model: the all-zero-weights fixture model, served on
// the loopback interface and installed through the Outline tab's download. Its grammar replies are
// exact (a summary of one "]" and empty lists; every line loses its words and is kept as spoken), so
// the test asserts what the screens show of them.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import {
  startXvfb,
  launchChromium,
  unnamedControls,
  makeLanguageModel,
  openWithLanguageModel,
  OUTPUT_DIR,
} from "./support.mjs";

let x, browser, model;

before(async () => {
  x = await startXvfb();
  browser = await launchChromium();
  model = await makeLanguageModel({ zero: true });
});

after(async () => {
  if (model) await model.close();
  if (browser) await browser.close();
  if (x) await x.stop();
});

// How long a model job may take: llama.cpp's worker threads run slowly on a machine whose cores are
// all busy (a failure limit, never a pacing wait).
const JOB_MS = 240000;

const shot = (page, name) => page.screenshot({ path: join(OUTPUT_DIR, `notes-${name}.png`) });

// Every text the element matched by `selector` shows, from now on, in the order it showed them.
function recordTexts(page, selector) {
  return page.evaluate((selector) => {
    window.__seen = [];
    window.__watch?.disconnect();
    const note = () => {
      const el = document.querySelector(selector);
      const text = el?.textContent ?? "";
      if (window.__seen[window.__seen.length - 1] !== text) window.__seen.push(text);
    };
    window.__watch = new MutationObserver(note);
    window.__watch.observe(document.body, { subtree: true, childList: true, characterData: true });
    note();
  }, selector);
}

test("notes: the model downloads, the job is followed, the notes are shown and copied; the readable bar", async (t) => {
  const { page, problems } = await openWithLanguageModel(t, {
    browser,
    display: x.display,
    model,
    fragment: "#/meeting",
  });

  await page.locator(".meeting-list__open").filter({ hasText: "Meeting number 2" }).click();
  // The tabs move down when the meeting's record and lines arrive (its summary and player show above
  // them): the tab is clicked once they are in place, and seen chosen.
  await page.getByText("Line 1 of meeting 2 about the budget").waitFor();
  await page.getByRole("tab", { name: "Outline" }).click();
  await page.getByRole("tab", { name: "Outline", selected: true }).waitFor();

  // The pinned file is offered at its own size and downloads through the real install.
  await page.getByText("Notes need a small language model on this computer.").waitFor();
  const kb = `${Math.round(model.size / 1024)} KB`;
  await page.getByText(`Granite 4.2 3B is a ${kb} download.`).waitFor();
  await page.getByRole("button", { name: `Download ${kb}` }).click();
  await page.getByText("No notes yet.").waitFor({ timeout: JOB_MS });
  assert.deepEqual(
    model.requests.map((r) => r.url),
    ["/model.gguf"],
  );

  // The job is followed from the answer of the command to its end: only the waiting, loading, running
  // and finishing sentences, each with its Cancel (a step shorter than a frame may go unseen, and the
  // command's answer may arrive after the job's first event).
  await recordTexts(page, ".notes[aria-live=polite]");
  await page.getByRole("button", { name: "Generate notes" }).click();
  await page.getByRole("heading", { name: "Summary" }).waitFor({ timeout: JOB_MS });
  const steps = [
    "Waiting to start.Cancel",
    "Loading the model. About ten seconds.Cancel",
    "100%Part 1 of 1Reading part 1 of 1. A few minutes in total.Cancel",
    "Putting the parts together.Cancel",
  ];
  const seen = (await page.evaluate(() => window.__seen)).filter((s) => s !== "");
  assert.ok(seen.length > 0, "the running job was shown");
  assert.ok(
    seen.every((s) => steps.includes(s)),
    `job states: ${JSON.stringify(seen)}`,
  );

  // The zero model's notes: a summary of one "]" and every list empty.
  const notes = page.locator(".notes");
  assert.match(
    await notes.locator(".notes__origin").textContent(),
    /^Generated on this device by Granite 4\.2 3B at .+, from the transcript as spoken\. Generated text can be wrong — check it against the transcript\.$/,
  );
  assert.deepEqual(await notes.locator("h3").allTextContents(), [
    "Summary",
    "Topics",
    "Decisions",
    "Action items",
    "Open questions",
    "Follow-ups",
  ]);
  assert.equal(await notes.locator(".notes__section").first().locator("p").textContent(), "]");
  assert.equal(await notes.getByText("None found.").count(), 5);
  await shot(page, "ready");
  assert.deepEqual(await unnamedControls(page), []);

  await page.getByRole("button", { name: "Copy notes" }).click();
  await page.getByRole("button", { name: "Copied" }).waitFor();
  const empty = (title) => [title, "  None found.", ""];
  assert.equal(
    await page.evaluate(() => navigator.clipboard.readText()),
    [
      "NOTES",
      "Generated on this device by Granite 4.2 3B. Generated text can be wrong.",
      "",
      "Summary",
      "  ]",
      "",
      ...["Topics", "Decisions", "Action items", "Open questions", "Follow-ups"].flatMap(empty),
    ].join("\n"),
  );
  await page.getByRole("button", { name: "Copy notes" }).waitFor();

  // Writing them again asks first; saying no keeps them.
  await page.getByRole("button", { name: "Regenerate" }).click();
  const again = page.getByRole("dialog", { name: "Write these notes again?" });
  await again.getByText("The notes shown here are replaced by the new ones").waitFor();
  await again.getByRole("button", { name: "Cancel" }).click();
  await again.waitFor({ state: "hidden" });
  assert.equal(await notes.locator(".notes__section").first().locator("p").textContent(), "]");

  // The notes are stored: the tab opened anew reads them back.
  await page.getByRole("tab", { name: "Transcript" }).click();
  await page.getByRole("tab", { name: "Outline" }).click();
  assert.equal(await page.locator(".notes__section").first().locator("p").textContent(), "]");

  // The readable transcript: the bar follows its job to "Redo"; the lines arrive with their batches.
  await page.getByRole("tab", { name: "Transcript" }).click();
  const bar = page.locator(".readable-bar");
  const views = bar.getByRole("group", { name: "Transcript view" });
  assert.equal(await views.getByRole("button", { name: "Original" }).getAttribute("aria-pressed"), "true");
  assert.equal(await views.getByRole("button", { name: "Readable" }).isDisabled(), true);
  await recordTexts(page, ".readable-bar__line");
  await bar.getByRole("button", { name: "Make readable" }).click();
  await bar.getByRole("button", { name: "Redo" }).waitFor({ timeout: JOB_MS });
  const batch = "100%Batch 1 of 1Batch 1 of 1. Lines appear below as each batch is done.";
  const barSteps = ["Waiting to start.", "Loading the model. About ten seconds.", batch, "Finishing."];
  const barSeen = (await page.evaluate(() => window.__seen)).filter((s) => s !== "");
  assert.ok(barSeen.length > 0, "the running job was shown");
  assert.ok(
    barSeen.every((s) => barSteps.includes(s)),
    `job states: ${JSON.stringify(barSeen)}`,
  );
  assert.equal(await bar.locator(".readable-bar__line").count(), 0);

  // Every line of the zero model loses its words, so each is kept as spoken: the readable view shows
  // the lines as they were, and the comparison tags each one.
  assert.equal(await views.getByRole("button", { name: "Readable" }).getAttribute("aria-pressed"), "true");
  const lines = page.locator(".transcript__line");
  assert.equal(await lines.count(), 12);
  assert.match(await lines.first().textContent(), /Line 1 of meeting 2 about the budget/);
  await views.getByRole("button", { name: "Compare" }).click();
  assert.equal(await views.getByRole("button", { name: "Compare" }).getAttribute("aria-pressed"), "true");
  assert.equal(await page.locator(".transcript__kept").count(), 12);
  await shot(page, "readable");
  assert.deepEqual(problems, []);
});
