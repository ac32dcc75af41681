// The screens of the dictation road in Debian's Chromium against the real backend, each on a fresh
// data folder. A screen whose commands this build does not serve yet is skipped with their names.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync, rmSync, mkdirSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { createRequire } from "node:module";
import {
  startXvfb,
  launchChromium,
  unnamedControls,
  until,
  openServed,
  callElsewhere as callWindow,
  OUTPUT_DIR,
  animationsDone,
  openPage,
  speechModelReady,
  KIVO_E2E_BINARY,
  launchKivo,
  ONBOARDED,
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

const shot = (page, name) => page.screenshot({ path: join(OUTPUT_DIR, `screens-${name}.png`) });

const screen = (t, fragment, commands, { seed = [], onboarded = true, microphone = null, diskFree = null } = {}) =>
  openServed(t, { browser, display: x.display, fragment, commands, seed, onboarded, microphone, diskFree });
const callElsewhere = (s, cmd, args) => callWindow(s.page, s.tokens, cmd, args);
// The answer of `read` once `done` holds of it (a failure limit of 10 s, never a pacing wait).
async function settled(read, done, what) {
  const started = Date.now();
  for (;;) {
    const answer = await read();
    if (done(answer)) return answer;
    if (Date.now() - started > 10000) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

const config = (s) => readFileSync(join(s.kivo.dataDir, "config.toml"), "utf8");

// A dialog opened over another lays out as its own: title above body above footer inside its card,
// the card `width` wide (not the width of the dialog it came from) and inside the window.
async function assertOwnLayout(dialog, width) {
  await animationsDone(dialog.page());
  const b = await dialog.evaluate((d) => {
    const box = (sel) => {
      const r = d.querySelector(`:scope > ${sel}`).getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width };
    };
    return {
      card: box(".modal__card"),
      title: box(".modal__card > .modal__title"),
      body: box(".modal__card > .modal__body"),
      footer: box(".modal__card > .modal__footer"),
      window: { width: innerWidth, height: innerHeight },
    };
  });
  const seen = JSON.stringify(b);
  assert.equal(Math.round(b.card.width), width, `the card's width (${seen})`);
  assert.ok(
    b.card.left >= 0 && b.card.top >= 0 && b.card.right <= b.window.width && b.card.bottom <= b.window.height,
    `the card inside the window (${seen})`,
  );
  assert.ok(b.title.bottom <= b.body.top && b.body.bottom <= b.footer.top, `title, body and footer stacked (${seen})`);
  for (const part of [b.title, b.body, b.footer])
    assert.ok(
      part.left >= b.card.left && part.right <= b.card.right && part.width < b.card.width,
      `each part inside the card's padding (${seen})`,
    );
}

test("dictation history: pages 250 entries in a window of rows, searches, plays and deletes", async (t) => {
  const s = await screen(t, "#/dictation", ["list_history", "history_stats", "delete_history_entry", "get_binding"], {
    seed: ["history=250", "audio=1"],
  });
  if (!s) return;
  const { page } = s;
  await page.getByText("250 dictations").waitFor();
  const rows = page.locator(".dictation__row");
  await rows.first().waitFor();
  const count = await rows.count();
  assert.ok(count >= 10 && count <= 34, `a window of rows at the top (${count})`);
  assert.match(await rows.first().textContent(), /Dictation number 250 about the budget/);
  assert.match(await page.locator(".dictation__greeting").textContent(), /get back into the flow with\s*Right Ctrl/);
  await shot(page, "dictation");
  assert.deepEqual(await unnamedControls(page), []);

  // In the middle of the first page the window holds the rows in view and six either side.
  await page.locator(".content-panel").evaluate((el) => (el.scrollTop = 20 * 53));
  await page.waitForFunction(() => document.querySelectorAll(".dictation__row").length >= 20);
  const middle = await rows.count();
  assert.ok(middle >= 20 && middle <= 34, `about 30 rows in the page (${middle})`);
  assert.equal((await page.locator(".dictation__row").first().getAttribute("aria-posinset")) !== "1", true);

  // Scrolled to the end, every page is read and the first dictation is the last row.
  // Each scroll to the bottom renders rows further on; the next page arrives as they near the end.
  const lastShown = () =>
    page.evaluate(() =>
      Math.max(
        0,
        ...[...document.querySelectorAll(".dictation__row")].map((r) => Number(r.getAttribute("aria-posinset"))),
      ),
    );
  for (let shown = 0; shown < 250;) {
    await page.locator(".content-panel").evaluate((el) => (el.scrollTop = el.scrollHeight));
    await page.waitForFunction((before) => {
      const rows = [...document.querySelectorAll(".dictation__row")].map((r) =>
        Number(r.getAttribute("aria-posinset")),
      );
      return Math.max(0, ...rows) > before || Math.max(0, ...rows) === 250;
    }, shown);
    shown = await lastShown();
  }
  await page.getByText("Dictation number 1 about the garden", { exact: true }).waitFor();
  assert.equal(await page.getByText("Loading more").count(), 0);
  assert.ok((await rows.count()) <= 40, "the window stays small at the end");

  // Search.
  await page.getByRole("searchbox", { name: "Search your dictations" }).fill("garden");
  await page.getByText("125 matches").waitFor();
  await page.getByRole("searchbox", { name: "Search your dictations" }).fill("no such words");
  await page.getByText("Nothing matches that search.").waitFor();
  await page.getByText("0 matches").waitFor();
  await page.getByRole("searchbox", { name: "Search your dictations" }).fill("");
  await page.getByText("250 dictations").waitFor();

  // Play the kept recording: the page turns its media URL into the transport's media route, whose
  // answer is the WAV file the seed wrote.
  await page.locator(".content-panel").evaluate((el) => (el.scrollTop = 0));
  const kept = (await callElsewhere(s, "list_history", { limit: 1 })).value.items[0].audio_file;
  assert.ok(kept, "the newest dictation keeps its recording");
  const url = await callElsewhere(s, "media_url", { relative: kept });
  assert.match(url.value, /^kivo-media:\/\/localhost\/dictations\//);
  const media = [];
  page.on("response", (r) => {
    if (r.url().includes("/kivo-media/")) media.push(r.status());
  });
  const play = page.getByRole("button", { name: "Play Dictation number 250 about the budget" });
  await play.click();
  await page.getByRole("button", { name: "Pause Dictation number 250 about the budget" }).waitFor();
  await until(() => media.length > 0, 60000, "the recording to be fetched");
  assert.ok(
    media.every((status) => status === 200 || status === 206),
    `media answers ${media}`,
  );
  const head = await page.evaluate(async (path) => {
    const a = document.querySelector("audio");
    const r = await fetch(a.currentSrc || a.src, { headers: { Range: "bytes=0-11" } });
    return { status: r.status, text: new TextDecoder().decode(await r.arrayBuffer()), path };
  }, kept);
  assert.equal(head.status, 206);
  assert.equal(head.text.slice(0, 4), "RIFF");
  assert.equal(head.text.slice(8, 12), "WAVE");
  assert.equal(await page.getByRole("button", { name: /^Play Dictation number 249/ }).count(), 0);

  // Delete asks first; Cancel keeps the row, Delete removes it, with the totals and the list following.
  const question = page.getByRole("dialog", { name: "Delete this dictation?" });
  await page.getByRole("button", { name: "Delete Dictation number 249 about the garden" }).click();
  await question.getByText("“Dictation number 249 about the garden” will be removed from your history.").waitFor();
  await question.getByRole("button", { name: "Cancel" }).click();
  await question.waitFor({ state: "hidden" });
  assert.equal((await callElsewhere(s, "list_history", { limit: 1 })).value.total, 250);
  await page.getByRole("button", { name: "Delete Dictation number 249 about the garden" }).click();
  await question.getByRole("button", { name: "Delete" }).click();
  await page.getByText("249 dictations").waitFor();
  assert.equal(await page.getByText("Dictation number 249 about the garden", { exact: true }).count(), 0);

  // A recording that cannot be removed (a folder with something in it where the file was) keeps its
  // dictation, and the page says so instead of dropping the row.
  const audio = join(s.kivo.dataDir, kept);
  rmSync(audio);
  mkdirSync(join(audio, "held"), { recursive: true });
  await page.getByRole("button", { name: "Delete Dictation number 250 about the budget" }).click();
  await question.getByText(/will be removed from your history with its recording\./).waitFor();
  await question.getByRole("button", { name: "Delete" }).click();
  await page
    .getByText("The dictation's audio could not be deleted, so the dictation was kept: Directory not empty.")
    .waitFor();
  assert.equal(await page.getByText("Dictation number 250 about the budget", { exact: true }).count(), 1);
  await page.getByText("249 dictations").waitFor();
  assert.equal((await callElsewhere(s, "list_history", { limit: 1 })).value.items[0].audio_file, kept);
});

test("keyboard: the skip link leads past the frame to the page, and a delete keeps the place in the list", async (t) => {
  const s = await screen(t, "#/dictation", ["list_history", "history_stats", "delete_history_entry"], {
    seed: ["history=5"],
  });
  if (!s) return;
  const { page } = s;
  await page.getByText("5 dictations").waitFor();
  // The first Tab stop is the skip link, shown while it has focus; it takes the keyboard to the
  // first control of the page, with nothing of the page's controls before it.
  await page.keyboard.press("Tab");
  const skip = page.getByRole("button", { name: "Skip to the page" });
  assert.equal(await skip.evaluate((el) => el === document.activeElement), true);
  const box = await skip.boundingBox();
  assert.ok(box.width > 40 && box.height >= 30, `the focused skip link is visible (${JSON.stringify(box)})`);
  await shot(page, "skip-link");
  await page.keyboard.press("Enter");
  const reached = await page.evaluate(() => {
    const a = document.activeElement;
    const panel = document.querySelector(".content-panel");
    const before = [...panel.querySelectorAll("button, a[href], input, select, textarea")].filter(
      (el) =>
        !el.disabled &&
        el.getClientRects().length > 0 &&
        a.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_PRECEDING,
    );
    return { inPanel: panel.contains(a) && a !== panel, before: before.length };
  });
  assert.deepEqual(reached, { inPanel: true, before: 0 });

  // Delete from the keyboard: focus moves to the same button of the row that takes the place.
  const rowNames = () => page.locator(".dictation__row .list-row__label").allInnerTexts();
  const names = await rowNames();
  // The question takes the keyboard; its Delete button, pressed from the keyboard, deletes.
  const confirmByKeyboard = async () => {
    const question = page.getByRole("dialog", { name: "Delete this dictation?" });
    await question.waitFor();
    await question.getByRole("button", { name: "Delete" }).focus();
    await page.keyboard.press("Enter");
    await question.waitFor({ state: "hidden" });
  };
  await page.getByRole("button", { name: `Delete ${names[1]}` }).focus();
  await page.keyboard.press("Enter");
  await confirmByKeyboard();
  await page.getByText("4 dictations").waitFor();
  const focusOn = (name) => page.waitForFunction((n) => document.activeElement?.getAttribute("aria-label") === n, name);
  await focusOn(`Delete ${names[2]}`);
  // The last row deleted: the row before it takes the focus.
  const last = (await rowNames()).at(-1);
  await page.getByRole("button", { name: `Delete ${last}` }).focus();
  await page.keyboard.press("Enter");
  await confirmByKeyboard();
  await page.getByText("3 dictations").waitFor();
  const left = await rowNames();
  await focusOn(`Delete ${left.at(-1)}`);
  assert.deepEqual(s.problems, []);
});

test("dictation history: a row opens the whole dictation, and a double click on Delete deletes nothing", async (t) => {
  const s = await screen(t, "#/dictation", ["list_history", "history_stats", "delete_history_entry"], {
    seed: ["history=3", "long=1"],
  });
  if (!s) return;
  const { page } = s;
  await page.getByText("4 dictations").waitFor();
  const longRow = page.locator(".dictation__row").first();
  assert.match(await longRow.locator(".list-row__label").textContent(), /^Long dictation number 1 goes on/);
  const id = Number(await longRow.getAttribute("data-id"));
  // A click on the row's text opens it: the whole text, to its last word, and the route names it.
  await longRow.locator(".list-row__label").click();
  const detail = page.getByRole("dialog", { name: "Dictation" });
  await detail.getByText(/and it ends here with the word marigold\.$/).waitFor();
  assert.equal(await page.evaluate(() => location.hash), `#/dictation?open=${id}`);
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Close");
  assert.match(await detail.textContent(), /notes\.exe/);
  await shot(page, "dictation-open");
  await page.keyboard.press("Escape");
  await detail.waitFor({ state: "hidden" });
  assert.equal(await page.evaluate(() => location.hash), "#/dictation");
  // The keyboard is back on the dictation's own row.
  await page.waitForFunction(() =>
    document.activeElement?.getAttribute("aria-label")?.startsWith("Open Long dictation"),
  );
  // The Open button does the same from the keyboard; Delete in the dialog asks, then deletes.
  await page.getByRole("button", { name: /^Open Long dictation number 1/ }).focus();
  await page.keyboard.press("Enter");
  await detail.getByRole("button", { name: "Delete" }).click();
  await page.getByRole("dialog", { name: "Delete this dictation?" }).getByRole("button", { name: "Delete" }).click();
  await page.getByText("3 dictations").waitFor();
  await detail.waitFor({ state: "hidden" });
  assert.equal(await page.evaluate(() => location.hash), "#/dictation");
  // Two quick clicks on a row's Delete, where the next row would move up under the pointer: the
  // first asks, and the page sends no delete at all (the commands it sends are counted on their way).
  await page.addInitScript(() => {
    window.kivoDeletes = 0;
    const Real = window.WebSocket;
    window.WebSocket = class extends Real {
      send(text) {
        if (JSON.parse(text).cmd === "delete_history_entry") window.kivoDeletes++;
        super.send(text);
      }
    };
  });
  await page.reload();
  await page.getByText("3 dictations").waitFor();
  await page.getByRole("button", { name: "Delete Dictation number 3 about the garden" }).dblclick();
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.equal(await page.evaluate(() => window.kivoDeletes), 0);
  if (await page.locator("dialog[open]").count()) await page.keyboard.press("Escape");
  assert.equal(await page.locator(".dictation__row").count(), 3);
  assert.deepEqual(s.problems, []);
});

test("dictation history: a list that cannot be read says so, and Try again reads it", async (t) => {
  const s = await screen(t, "#/dictation", ["list_history", "history_stats"], { seed: ["history=3"] });
  if (!s) return;
  const { page } = s;
  await page.getByText("3 dictations").waitFor();
  // The backend's answer to the listing is turned into a failure on its way to the page (a database
  // that refuses a read on demand is not to be had), while every other command goes through.
  await page.addInitScript(() => {
    window.kivoFailHistory = true;
    const Real = window.WebSocket;
    window.WebSocket = class extends Real {
      send(text) {
        const m = JSON.parse(text);
        if (m.cmd === "list_history" && window.kivoFailHistory) {
          const reply = JSON.stringify({
            id: m.id,
            ok: false,
            error: "the history could not be read: database is locked",
          });
          queueMicrotask(() => this.dispatchEvent(new MessageEvent("message", { data: reply })));
          return;
        }
        super.send(text);
      }
    };
  });
  await page.reload();
  await page.getByText("Your dictations could not be read").waitFor();
  assert.equal(await page.getByText("No dictations yet").count(), 0);
  await shot(page, "dictation-unreadable");
  await page.evaluate(() => (window.kivoFailHistory = false));
  await page.getByRole("button", { name: "Try again" }).click();
  await page.locator(".dictation__row").first().waitFor();
  assert.equal(await page.locator(".dictation__row").count(), 3);
  assert.deepEqual(s.problems, []);
});

test("dictionary: add, edit, switch off, delete, and a term deleted elsewhere", async (t) => {
  const s = await screen(t, "#/dictionary", ["list_dictionary", "save_dictionary_entry", "delete_dictionary_entry"]);
  if (!s) return;
  const { page } = s;
  await page.getByText("No terms yet").waitFor();
  // A plain word.
  await page.getByRole("button", { name: "Add new" }).click();
  const editor = page.getByRole("dialog", { name: "Add to vocabulary" });
  await editor.getByRole("textbox", { name: "The word to add" }).fill("   ");
  assert.equal(await editor.getByRole("button", { name: "Add word" }).isDisabled(), true);
  await editor.getByRole("textbox", { name: "The word to add" }).fill("Kivo");
  await editor.getByRole("textbox", { name: "The word to add" }).press("Enter");
  await page.getByRole("listitem").filter({ hasText: "Kivo" }).waitFor();
  // The same word again, in other letters, is refused with a sentence rather than written over it.
  await page.getByRole("button", { name: "Add a term" }).click();
  await editor.getByRole("textbox", { name: "The word to add" }).fill("KIVO");
  await editor.getByRole("button", { name: "Add word" }).click();
  await editor.getByText("“KIVO” is in the dictionary already, as Kivo. Edit that term instead.").waitFor();
  await editor.getByRole("button", { name: "Cancel" }).click();
  assert.deepEqual(
    (await callElsewhere(s, "list_dictionary", {})).value.map((e) => e.written),
    ["Kivo"],
  );
  // A correction.
  await page.getByRole("button", { name: "Add a term" }).click();
  await editor.getByRole("textbox", { name: "The word to add" }).fill("SQL");
  await editor.getByRole("switch", { name: "Correct a misspelling" }).click();
  assert.equal(await editor.getByRole("textbox", { name: "What Kivo hears" }).inputValue(), "SQL");
  await editor.getByRole("textbox", { name: "What Kivo hears" }).fill("sequel");
  await editor.getByRole("button", { name: "Add word" }).click();
  await page.getByText("sequel → SQL").waitFor();
  await shot(page, "dictionary");
  assert.deepEqual(await unnamedControls(page), []);
  // Switch it off.
  await page.getByRole("button", { name: "Edit sequel → SQL" }).click();
  const edit = page.getByRole("dialog", { name: "Edit term" });
  await edit.getByRole("switch", { name: "Use in dictation" }).click();
  await edit.getByRole("button", { name: "Save" }).click();
  await page.getByText("— switched off").waitFor({ state: "attached" });
  // Search by the written form.
  await page.getByRole("button", { name: "Search terms" }).click();
  await page.getByRole("searchbox", { name: "Search terms" }).fill("sq");
  assert.equal(await page.locator(".records__list li").count(), 1);
  await page.getByRole("searchbox", { name: "Search terms" }).press("Escape");
  // Deleted elsewhere while being edited.
  const list = (await callElsewhere(s, "list_dictionary", {})).value;
  const kivoTerm = list.find((e) => e.written === "Kivo");
  await page.getByRole("button", { name: "Edit Kivo" }).click();
  assert.equal((await callElsewhere(s, "delete_dictionary_entry", { id: kivoTerm.id })).ok, true);
  await edit.getByRole("textbox", { name: "The word to add" }).fill("Kivo!");
  await edit.getByRole("button", { name: "Save" }).click();
  await edit.getByText("That term is no longer in the dictionary.").waitFor();
  await edit.getByRole("button", { name: "Cancel" }).click();
  assert.equal(await page.getByRole("button", { name: "Edit Kivo" }).count(), 0);
  // Delete asks first: Cancel keeps the term, Delete removes it.
  const question = page.getByRole("dialog", { name: "Delete this term?" });
  await page.getByRole("button", { name: "Delete sequel → SQL" }).click();
  await question
    .getByText("“sequel → SQL” will no longer be applied to your dictations. This cannot be undone.")
    .waitFor();
  await question.getByRole("button", { name: "Cancel" }).click();
  await question.waitFor({ state: "hidden" });
  assert.equal((await callElsewhere(s, "list_dictionary", {})).value.length, 1);
  await page.getByRole("button", { name: "Delete sequel → SQL" }).click();
  await question.getByRole("button", { name: "Delete" }).click();
  await page.getByText("No terms yet").waitFor();
  // The page takes the row away at once; the store has it gone once the delete's answer is back.
  const after = await settled(
    () => callElsewhere(s, "list_dictionary", {}),
    (r) => r.value?.length === 0,
    "the delete",
  );
  assert.deepEqual(after.value, []);
});

// The backend's answers to the commands named in `window.kivoFailing` (kept across reloads in the
// session's storage) are turned into failures on their way to the page; every other command goes
// through.
function failNamedCommands(page, names, error = "database is locked") {
  return page.addInitScript(
    ({ first, error }) => {
      const stored = sessionStorage.getItem("kivoFailing");
      window.kivoFailing = new Set(stored ? JSON.parse(stored) : first);
      window.kivoFail = (list) => {
        window.kivoFailing = new Set(list);
        sessionStorage.setItem("kivoFailing", JSON.stringify(list));
      };
      const Real = window.WebSocket;
      window.WebSocket = class extends Real {
        send(text) {
          const m = JSON.parse(text);
          if (window.kivoFailing.has(m.cmd)) {
            const reply = JSON.stringify({ id: m.id, ok: false, error });
            queueMicrotask(() => this.dispatchEvent(new MessageEvent("message", { data: reply })));
            return;
          }
          super.send(text);
        }
      };
    },
    { first: names, error },
  );
}

test("a store that fails is never shown as nothing there: the dictionary, the bell, the Voice Profile card, a delete and Mark all read", async (t) => {
  const s = await screen(
    t,
    "#/dictionary",
    ["list_dictionary", "save_dictionary_entry", "delete_dictionary_entry", "list_notifications", "history_stats"],
    { seed: ["notifications=6", "history=3"] },
  );
  if (!s) return;
  const { page } = s;
  assert.equal(
    (await callElsewhere(s, "save_dictionary_entry", { id: null, spoken: "Kivo", written: "Kivo", enabled: true })).ok,
    true,
  );
  await failNamedCommands(page, ["list_dictionary", "list_notifications", "history_stats"]);
  await page.reload();

  // The dictionary that could not be read is no empty one.
  await page.getByText("The dictionary could not be read.").waitFor();
  assert.equal(await page.getByText("No terms yet").count(), 0);
  await shot(page, "dictionary-unreadable");
  // Nor is an inbox that could not be read; Try again reads the six notices.
  await page.locator(".titlebar__inbox").click();
  const inbox = page.getByRole("dialog", { name: "Notifications" });
  await inbox.getByText("Your notifications could not be read").waitFor();
  assert.equal(await inbox.getByText("Nothing to report").count(), 0);
  await shot(page, "inbox-unreadable");
  await page.evaluate(() => window.kivoFail(["list_dictionary", "history_stats", "mark_all_notifications_read"]));
  await inbox.getByRole("button", { name: "Try again" }).click();
  await inbox.locator(".inbox__row").first().waitFor();
  assert.equal(await inbox.locator(".inbox__row").count(), 6);
  // Mark all read that fails says so, and the notices stay unread.
  await inbox.getByRole("button", { name: "Mark all read" }).click();
  await inbox.getByText("That could not be marked as read. Try again in a moment.").waitFor();
  assert.equal(await inbox.locator('.inbox__row[data-unread="true"]').count(), 6);
  await page.keyboard.press("Escape");
  await inbox.waitFor({ state: "hidden" });

  // The Voice Profile's progress is not known while the totals cannot be read: no words to go.
  await page.evaluate(() => (location.hash = "#/dictation"));
  await page.getByText("Dictation number 3", { exact: false }).first().waitFor();
  await page.getByRole("heading", { name: "Your Voice Profile" }).waitFor();
  assert.equal(await page.getByText(/Unlocks in/).count(), 0);
  assert.equal(await page.getByRole("progressbar").getAttribute("aria-valuenow"), null);

  // A delete that fails stays said after the list is read again, and the term is still there.
  await page.evaluate(() => window.kivoFail(["delete_dictionary_entry"]));
  await page.evaluate(() => (location.hash = "#/dictionary"));
  await page.getByRole("button", { name: "Delete Kivo" }).click();
  await page.getByRole("dialog", { name: "Delete this term?" }).getByRole("button", { name: "Delete" }).click();
  await page.getByText("That term could not be deleted.").waitFor();
  await page.getByRole("button", { name: "Delete Kivo" }).waitFor();
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.equal(await page.getByText("That term could not be deleted.").count(), 1);
  assert.equal((await callElsewhere(s, "list_dictionary", {})).value.length, 1);
});

test("snippets: add, edit, delete after asking, and a snippet deleted elsewhere", async (t) => {
  const s = await screen(t, "#/snippets", ["list_snippets", "add_snippet", "update_snippet", "delete_snippet"]);
  if (!s) return;
  const { page } = s;
  await page.getByText("No snippets yet").waitFor();
  // Two ways to add, the page's and the tip card's, while the tip stands; the empty state has its
  // own once the tip is dismissed.
  const adders = page.getByRole("button", { name: /^Add new/ });
  assert.deepEqual(await adders.allTextContents(), ["Add new", "Add new snippet"]);
  await page.getByRole("button", { name: "Add new", exact: true }).click();
  const editor = page.getByRole("dialog", { name: "Add a snippet" });
  await editor.getByRole("textbox", { name: "Trigger" }).fill("my sign-off");
  await editor.getByRole("textbox", { name: "What it types" }).fill("   ");
  assert.equal(await editor.getByRole("button", { name: "Save snippet" }).isDisabled(), true);
  await editor.getByRole("textbox", { name: "What it types" }).fill("\n  Thanks so much — talk tomorrow.");
  await editor.getByRole("button", { name: "Save snippet" }).click();
  await page.getByRole("button", { name: "Edit my sign-off" }).waitFor();
  const stored = (await callElsewhere(s, "list_snippets", {})).value;
  assert.equal(stored[0].expansion, "\n  Thanks so much — talk tomorrow.");
  // A second snippet on the same trigger is refused with a sentence; the first keeps its text.
  await page.getByRole("button", { name: "Add new", exact: true }).click();
  await editor.getByRole("textbox", { name: "Trigger" }).fill("My sign-off.");
  await editor.getByRole("textbox", { name: "What it types" }).fill("Cheers");
  await editor.getByRole("button", { name: "Save snippet" }).click();
  await editor
    .getByText("“my sign-off” already types something else. Edit that snippet, or choose another trigger.")
    .waitFor();
  await editor.getByRole("button", { name: "Cancel" }).click();
  assert.deepEqual(
    (await callElsewhere(s, "list_snippets", {})).value.map((x) => x.expansion),
    ["\n  Thanks so much — talk tomorrow."],
  );
  await shot(page, "snippets");
  assert.deepEqual(await unnamedControls(page), []);
  // The search finds it by its expansion.
  await page.getByRole("button", { name: "Search snippets" }).click();
  await page.getByRole("searchbox", { name: "Search snippets" }).fill("talk");
  await page.getByRole("button", { name: "Edit my sign-off" }).waitFor();
  await page.getByRole("button", { name: "Close search" }).click();
  // Edit.
  await page.getByRole("button", { name: "Edit my sign-off" }).click();
  const edit = page.getByRole("dialog", { name: "Edit snippet" });
  await edit.getByRole("textbox", { name: "Trigger" }).fill("sign off");
  await edit.getByRole("button", { name: "Save snippet" }).click();
  await page.getByRole("button", { name: "Edit sign off" }).waitFor();
  // Deleted elsewhere: the first save says so, the second adds it back.
  await page.getByRole("button", { name: "Edit sign off" }).click();
  assert.equal((await callElsewhere(s, "delete_snippet", { id: stored[0].id })).ok, true);
  await edit.getByRole("button", { name: "Save snippet" }).click();
  await page.getByText("That snippet has been deleted. Save it again to add it back.").waitFor();
  await page.getByRole("dialog", { name: "Add a snippet" }).getByRole("button", { name: "Save snippet" }).click();
  await page.getByRole("button", { name: "Edit sign off" }).waitFor();
  // Delete asks first.
  await page.getByRole("button", { name: "Delete sign off" }).click();
  const confirm = page.getByRole("dialog", { name: "Delete this snippet?" });
  await confirm.getByText("“sign off” will stop expanding on the next dictation").waitFor();
  await confirm.getByRole("button", { name: "Delete" }).click();
  await page.getByText("No snippets yet").waitFor();
  await page.getByRole("button", { name: "Dismiss the snippets hero" }).click();
  await page.getByRole("button", { name: "Dismiss the snippets hero" }).waitFor({ state: "detached" });
  assert.deepEqual(await adders.allTextContents(), ["Add new", "Add new snippet"]);
  await page.locator(".empty-state").getByRole("button", { name: "Add new snippet" }).waitFor();
});

test("dictation history: a dictation held from the page's own key appears at the top", async (t) => {
  if (!KIVO_E2E_BINARY) return t.skip("no test build that transcribes (python3-onnx missing when CMake configured)");
  // The tone transducer hears the low tone as "a" and the high one as "b".
  const s = await screen(t, "#/dictation", ["list_history", "history_stats", "push_to_talk_from_hub"], {
    seed: ["history=3"],
    microphone: [
      [0, 0.3],
      [300, 0.5],
      [3000, 0.5],
      [0, 1.5],
    ],
  });
  if (!s) return;
  const { page } = s;
  await page.getByText("3 dictations").waitFor();
  await speechModelReady(page, s.tokens);
  // The overlay page shows when the tones have been heard.
  const hud = await openPage(browser, s.tokens, "hud");
  t.after(() => hud.page.close());
  // The default key, Right Ctrl, held in the main window: the page forwards it to dictation.
  await page.bringToFront();
  await page.keyboard.down("ControlRight");
  await hud.page.locator(".hud[data-kind=partial] .hud__text", { hasText: /^ab$/ }).waitFor();
  await page.keyboard.up("ControlRight");
  await page.getByText("4 dictations").waitFor();
  const rows = page.locator(".dictation__row");
  assert.match(await rows.first().textContent(), /\bab\b/i);
  assert.match(await rows.nth(1).textContent(), /Dictation number 3 about/);
  await shot(page, "dictation-live");
  assert.deepEqual(s.problems, []);
});

test("scratchpad: a note saves itself, reopens from the list, an empty new note is discarded and a reopened one kept", async (t) => {
  const s = await screen(t, "#/scratchpad", ["list_notes", "get_note", "save_note", "delete_note", "set_note_focus"]);
  if (!s) return;
  const { page } = s;
  await page.getByText("No notes found").waitFor();
  // An untouched new note leaves nothing behind.
  await page.getByRole("button", { name: "Start new note" }).first().click();
  await page.getByRole("textbox", { name: "Note", exact: true }).waitFor();
  // No speech model here: the note says dictation cannot work yet, as the Dictation screen does.
  await page.getByText(/^(Dictation cannot work yet|The speech model is on its way)$/).waitFor();
  await page.getByRole("button", { name: "All notes" }).click();
  await page.getByText("No notes found").waitFor();
  assert.equal((await callElsewhere(s, "list_notes", { query: "", limit: null })).value.total, 0);
  // A typed note saves itself after its pause.
  await page.getByRole("button", { name: "Start new note" }).first().click();
  await page.getByRole("textbox", { name: "Note title" }).fill("Shopping");
  await page.getByRole("textbox", { name: "Note", exact: true }).fill("eggs and milk");
  await page.getByText("Saved on this machine").waitFor();
  assert.match(await page.locator(".scratchpad__footer").textContent(), /3 words/);
  await shot(page, "scratchpad-note");
  await page.getByRole("button", { name: "All notes" }).click();
  await page.getByRole("button", { name: "Shopping", exact: true }).click();
  assert.equal(await page.getByRole("textbox", { name: "Note", exact: true }).inputValue(), "eggs and milk");
  await page.getByRole("button", { name: "All notes" }).click();
  // Delete asks first.
  await page.getByRole("button", { name: "Delete Shopping" }).click();
  await page.getByRole("dialog", { name: "Delete this note?" }).getByRole("button", { name: "Delete" }).click();
  await page.getByText("No notes found").waitFor();
  assert.deepEqual(await unnamedControls(page), []);
  // A note with a title and no body, reopened and left, stays: only a new note never typed in goes.
  await page.getByRole("button", { name: "Start new note" }).first().click();
  await page.getByRole("textbox", { name: "Note title" }).fill("Ideas");
  await page.getByText("Saved on this machine").waitFor();
  await page.getByRole("button", { name: "All notes" }).click();
  await page.getByRole("button", { name: "Ideas", exact: true }).click();
  await page.getByRole("textbox", { name: "Note", exact: true }).waitFor();
  await page.getByRole("button", { name: "All notes" }).click();
  // What leaving sent has been answered by the time a later note has saved itself.
  await page.getByRole("button", { name: "Start new note" }).first().click();
  await page.getByRole("textbox", { name: "Note title" }).fill("Later");
  await page.getByText("Saved on this machine").waitFor();
  await page.getByRole("button", { name: "All notes" }).click();
  await page.getByRole("button", { name: "Later", exact: true }).waitFor();
  const listed = (await callElsewhere(s, "list_notes", { query: "", limit: null })).value;
  assert.deepEqual(listed.items.map((n) => n.title).sort(), ["Ideas", "Later"]);
});

// The test build that transcribes the tones, typing on the X display into a browser window shown
// there (its page on `fragment`); no sound server is reached, so the tones of the simulated
// microphone are what it hears. `dictate(key)` holds the key in the page until the overlay shows
// the tones heard ("ab"), then lets go.
async function typingBackend(t, fragment, files) {
  const kivo = launchKivo({
    display: x.display,
    args: ["--test-transport"],
    files,
    env: { PULSE_SERVER: "unix:/nonexistent/pulse" },
    microphone: [
      [0, 0.3],
      [300, 0.5],
      [3000, 0.5],
      [0, 1.5],
    ],
  });
  t.after(() => kivo.stop());
  const tokens = await kivo.tokens();
  const shown = await launchChromium({ display: x.display });
  t.after(() => shown.close());
  const { page, problems } = await openPage(shown, tokens, "main", fragment);
  await speechModelReady(page, tokens);
  const hud = await openPage(browser, tokens, "hud");
  t.after(() => hud.page.close());
  const dictate = async (key) => {
    // The browser's window raised and given the keyboard (no window manager does it here).
    const xenv = { env: { ...process.env, DISPLAY: x.display } };
    const ids = execFileSync("xdotool", ["search", "--onlyvisible", "--class", "chromium"], xenv)
      .toString()
      .trim()
      .split("\n");
    for (const id of ids) execFileSync("xdotool", ["windowraise", id], xenv);
    execFileSync("xdotool", ["windowfocus", "--sync", ids.at(-1)], xenv);
    await page.keyboard.down(key);
    await hud.page.locator(".hud[data-kind=partial] .hud__text", { hasText: /^ab$/ }).waitFor();
    await page.keyboard.up(key);
    await page.waitForFunction(() => /Ab/.test(document.activeElement?.value ?? ""), null, { timeout: 60000 });
  };
  return { kivo, tokens, page, problems, dictate };
}

test("scratchpad: a dictation is typed into the focused note", async (t) => {
  if (!KIVO_E2E_BINARY) return t.skip("no test build that transcribes (python3-onnx missing when CMake configured)");
  const { tokens, page, problems, dictate } = await typingBackend(t, "#/scratchpad", { "config.toml": ONBOARDED });
  await page.getByRole("button", { name: "Start new note" }).first().click();
  const body = page.getByRole("textbox", { name: "Note", exact: true });
  await body.waitFor();
  await page.waitForFunction((el) => el === document.activeElement, await body.elementHandle());
  await dictate("ControlRight");
  assert.match(await body.inputValue(), /^Ab\.?\s*$/);
  assert.equal(await page.getByText("Dictation cannot work yet").count(), 0, "a loaded model leaves no banner");
  await page.getByText("Saved on this machine").waitFor();
  const listed = await callWindow(page, tokens, "list_notes", { query: "", limit: null });
  assert.match(listed.value.items[0].preview, /Ab/);
  await shot(page, "scratchpad-dictated");
  assert.deepEqual(problems, []);
});

test("onboarding with the speech model installed: the model step is ready, and the practice box takes a dictation", async (t) => {
  if (!KIVO_E2E_BINARY) return t.skip("no test build that transcribes (python3-onnx missing when CMake configured)");
  const { kivo, tokens, page, problems, dictate } = await typingBackend(t, "", {});
  await page.getByRole("heading", { name: "Getting the speech model" }).waitFor();
  await page.getByText("Installed and loaded. Dictation is ready.").waitFor();
  await page.getByText("Ready", { exact: true }).waitFor();
  assert.equal(await page.getByRole("button", { name: /^(Download|Resume|Cancel)$/ }).count(), 0);
  assert.equal((await callWindow(page, tokens, "model_status", {})).value.phase, "ready", "no download was started");
  await shot(page, "onboarding-model-ready");
  // Next is pressed from the keyboard: a step's content that arrives after its heading (the key
  // step's other keys, the microphone's silence banner) moves the button down, and a pointer click
  // whose release comes after the move lands beside it and goes nowhere.
  for (const heading of ["Test your microphone", "Test your key", "Meeting notes, if you want them", "Try it"]) {
    await page.getByRole("button", { name: "Next" }).press("Enter");
    await page.getByRole("heading", { name: heading }).waitFor();
  }
  const box = page.getByRole("textbox", { name: "Practice dictation" });
  assert.equal(await box.getAttribute("placeholder"), "Hold your key and talk. What you say is typed in here.");
  // The test build pins the voice-activity file, but this data folder has none: nothing is typed
  // as the person pauses, and the step says so before they try.
  await page
    .getByRole("status")
    .filter({ hasText: "Your words arrive when you let go" })
    .getByText(
      "Sentences are not typed as you pause: the voice-activity model that hears your pauses is missing from the speech models folder, so the whole text is typed when you release the key.",
    )
    .waitFor();
  await page.waitForFunction((el) => el === document.activeElement, await box.elementHandle());
  await dictate("ControlRight");
  assert.match(await box.inputValue(), /^Ab\.?\s*$/);
  await page.getByText("That is all there is to it. It works the same way in any application.").waitFor();
  await shot(page, "onboarding-practice");
  await page.getByRole("button", { name: "Start using Kivo" }).click();
  await page.getByRole("navigation", { name: "Main" }).waitFor();
  assert.match(readFileSync(join(kivo.dataDir, "config.toml"), "utf8"), /completed = true/);
  assert.deepEqual(problems, []);
});

test("settings: the shortcut binds AltGr+Q as right alt and refuses Left Shift; the theme and microphone", async (t) => {
  const s = await screen(t, "#/dictation?settings=general", [
    "get_binding",
    "set_binding",
    "get_settings",
    "list_microphones",
    "set_microphone",
  ]);
  if (!s) return;
  const { page } = s;
  const dialog = page.getByRole("dialog", { name: "Settings" });
  await dialog.getByRole("button", { name: "Shortcut, currently Right Ctrl. Change it." }).click();
  const shortcuts = page.getByRole("dialog", { name: "Shortcuts" });
  await shortcuts.getByRole("button", { name: /^Push to talk, currently Right Ctrl/ }).click();
  await shortcuts.getByText("Press the key you want to hold. Escape cancels.").waitFor();
  await assertOwnLayout(shortcuts, 664);
  await page.keyboard.press("ShiftLeft");
  await shortcuts.getByText("Shift Left cannot be used.").waitFor();
  // AltGr+Q as such a layout reports it: Q with the AltGraph modifier (the browser's own keyboard
  // cannot hold AltGraph, so the event is dispatched as the window would receive it).
  await page.evaluate(() =>
    window.dispatchEvent(
      new KeyboardEvent("keydown", { code: "KeyQ", key: "@", modifierAltGraph: true, bubbles: true, cancelable: true }),
    ),
  );
  await shortcuts.getByRole("button", { name: /^Push to talk, currently Right Alt/ }).waitFor();
  assert.match(config(s), /push_to_talk = "right-alt"/);
  // A binding that cannot be saved shows the backend's own words, not a key in use: config.toml
  // made a folder with a file in it, which no save can replace.
  const file = join(s.kivo.dataDir, "config.toml");
  const kept = readFileSync(file, "utf8");
  rmSync(file);
  mkdirSync(join(file, "in-the-way"), { recursive: true });
  await shortcuts.getByRole("button", { name: "Reset to default" }).click();
  const failure = shortcuts.getByRole("alert");
  await failure.waitFor();
  assert.match(await failure.textContent(), /^the binding is active but could not be saved: \S/);
  assert.doesNotMatch(await failure.textContent(), /already in use/);
  await shot(page, "settings-binding-failed");
  rmSync(file, { recursive: true });
  writeFileSync(file, kept);
  await shortcuts.getByRole("button", { name: "Done" }).click();
  await dialog.getByRole("button", { name: "Shortcut, currently Right Alt. Change it." }).waitFor();
  // The appearance applies at once.
  await dialog.getByRole("combobox").last().selectOption("dark");
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute("data-theme")), "dark");
  await shot(page, "settings-general");
  assert.deepEqual(await unnamedControls(page), []);
  // The microphone picker follows the system default.
  await dialog.getByRole("button", { name: "Change microphone" }).click();
  const picker = page.getByRole("dialog", { name: "Microphone" });
  await picker.getByRole("button", { name: "Use the system default" }).click();
  await picker.waitFor({ state: "hidden" });
  await dialog.getByText("Whichever microphone the system is set to use.").waitFor();
  // Closing goes back to the page.
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => location.hash === "#/dictation");
});

test("onboarding walks its five steps on a first start", async (t) => {
  const s = await screen(t, "", ["get_settings", "get_binding", "set_binding", "model_info", "notes_model_status"], {
    onboarded: false,
  });
  if (!s) return;
  const { page } = s;
  const steps = page.getByRole("list", { name: "Setup steps" });
  await page.getByRole("heading", { name: "Getting the speech model" }).waitFor();
  assert.equal(await steps.locator("[aria-current=step]").textContent(), "Model");
  // The default model's download starts by itself, from its pinned address; the tests reach no server
  // but their own, so it fails at once: the step says so in words, not with the client's own text.
  await page
    .getByText("Kivo could not reach the download server. Check that this computer is online, then try again.")
    .waitFor();
  assert.equal(await page.getByText(/sha256|127\.0\.0\.1|port 9/).count(), 0);
  // Trying again says how much it fetches.
  await page.getByRole("button", { name: "Download 453 MB" }).waitFor();
  await shot(page, "onboarding-model");
  await page.getByRole("button", { name: "Next" }).click();
  await page.getByRole("heading", { name: "Test your microphone" }).waitFor();
  await page.getByRole("button", { name: "Next" }).click();
  await page.getByRole("heading", { name: "Test your key" }).waitFor();
  await page.getByText("Hold the key now.").waitFor();
  await page.getByRole("button", { name: "Use Right Alt" }).click();
  await page.getByRole("button", { name: "Use Right Ctrl" }).waitFor();
  assert.match(config(s), /push_to_talk = "right-alt"/);
  // Holding the new key is seen by the step.
  await page.keyboard.down("AltRight");
  await page.getByText("That is the one. Press Next.").waitFor();
  await page.keyboard.up("AltRight");
  await page.getByRole("button", { name: "Next" }).click();
  await page.getByRole("heading", { name: "Meeting notes, if you want them" }).waitFor();
  await page.getByRole("button", { name: "Next" }).click();
  await page.getByRole("heading", { name: "Try it" }).waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Practice dictation");
  // The failed download is not described as one under way.
  await page.getByText("The speech model is not installed").waitFor();
  assert.equal(await page.getByText("The model is still arriving").count(), 0);
  assert.deepEqual(await unnamedControls(page), []);
  await page.getByRole("button", { name: "Start using Kivo" }).click();
  await page.getByRole("navigation", { name: "Main" }).waitFor();
  assert.match(config(s), /completed = true/);
  // The main window says that dictation cannot work yet, and where to fix it.
  await page.getByText("Dictation cannot work yet").waitFor();
  await page.getByRole("button", { name: "Model settings" }).click();
  await page.getByRole("dialog").getByRole("heading", { name: "Model", exact: true }).waitFor();
});

test("onboarding's microphone step keeps its place when the microphone falls silent", async (t) => {
  // Four seconds of tone, then the microphone gives only silence: a second of it raises the callout.
  const s = await screen(t, "", ["get_settings", "model_info", "start_mic_monitor", "stop_mic_monitor"], {
    onboarded: false,
    microphone: [[440, 4]],
  });
  if (!s) return;
  const { page } = s;
  await page.getByRole("heading", { name: "Getting the speech model" }).waitFor();
  await page.getByRole("button", { name: "Next" }).click();
  await page.getByRole("heading", { name: "Test your microphone" }).waitFor();
  const callout = page.getByText("The microphone sends only silence");
  const places = () =>
    Promise.all(["Change microphone", "Next"].map((name) => page.getByRole("button", { name }).boundingBox()));
  const before = await places();
  assert.equal(await callout.isVisible(), false, "no callout while the tone plays");
  await callout.waitFor({ state: "visible" });
  await animationsDone(page);
  assert.deepEqual(await places(), before);
  await shot(page, "onboarding-microphone-silent");
});

test("settings panes: each change is in config.toml", async (t) => {
  const s = await screen(t, "#/dictation?settings=system", [
    "get_settings",
    "set_system_options",
    "set_history_retention",
    "set_vibe_options",
    "code_apps",
    "history_stats",
    "model_info",
    "set_speech_model",
    "set_speech_language",
    "acknowledge_meeting_consent",
  ]);
  if (!s) return;
  const { page } = s;
  const dialog = page.getByRole("dialog", { name: "Settings" });
  const row = (label) => dialog.locator(".field").filter({ has: page.getByText(label, { exact: true }) });

  // System: the overlay switch and the delivery choice.
  await row("Show the dictation overlay").getByRole("switch").click();
  // The switch shows the answer's value, which the backend gives after its save.
  await row("Show the dictation overlay").locator("[role=switch][aria-checked=false]").waitFor();
  assert.match(config(s), /hud_enabled = false/);
  await row("How text reaches the app").getByRole("combobox").selectOption("clipboard");
  await shot(page, "settings-system");
  assert.deepEqual(await unnamedControls(page), []);
  const waitFor = (pattern) => until(() => pattern.test(config(s)), 10000, `config.toml to hold ${pattern}`);
  await waitFor(/injection = "clipboard"/);

  // Data and Privacy: how long dictations are kept.
  await dialog.getByRole("button", { name: "Data and Privacy" }).click();
  await row("Keep dictations for").getByRole("combobox").selectOption("7d");
  await waitFor(/history_retention = "7d"/);
  // The recording notice on file: none yet, and the notice reads in its review form.
  await dialog.getByText("Not accepted yet. You will see it before your first recording.").waitFor();
  await shot(page, "settings-privacy");
  await dialog.getByRole("button", { name: "Read the notice" }).click();
  const notice = page.getByRole("dialog", { name: "The recording notice" });
  await notice.getByText("Nothing is on file for this install. The notice above has not been accepted yet.").waitFor();
  assert.equal(await notice.getByRole("checkbox").count(), 0, "the review form asks for nothing");
  await assertOwnLayout(notice, 664);
  await shot(page, "settings-privacy-notice");
  await notice.getByRole("button", { name: "Close" }).last().click();
  await notice.waitFor({ state: "hidden" });
  // Once accepted (here through the command, as the meeting screen does), the pane opened again
  // shows the record, and the notice its details.
  assert.equal((await callElsewhere(s, "acknowledge_meeting_consent", { screen: true })).ok, true);
  // Scrolled down, the pane left for another: that one opens at its top.
  const paneTop = () => dialog.locator(".settings__pane").evaluate((el) => el.scrollTop);
  await dialog.locator(".settings__pane").evaluate((el) => (el.scrollTop = el.scrollHeight));
  assert.ok((await paneTop()) > 100, "the privacy pane scrolls");
  await dialog.getByRole("button", { name: "System" }).click();
  await dialog.getByRole("region", { name: "System" }).waitFor();
  assert.equal(await paneTop(), 0);
  await dialog.getByRole("button", { name: "Data and Privacy" }).click();
  await dialog.getByText(/^Accepted (\d{1,2} \w{3} \d{4}|\w{3} \d{1,2}, \d{4})\. /).waitFor();
  await dialog.getByRole("button", { name: "Read the notice" }).click();
  await notice
    .getByText(
      /^Accepted on .+, in Kivo 0\.1\.0, at wording version \d+\. The separate screen-recording notice was accepted too, at wording version \d+\.$/,
    )
    .waitFor();
  await notice.getByRole("button", { name: "Close" }).click();
  await notice.waitFor({ state: "hidden" });

  // Vibe coding: the identifier style.
  await dialog.getByRole("button", { name: "Vibe coding" }).click();
  await row("Spell identifiers like").getByRole("combobox").selectOption("snake");
  await waitFor(/default_style = "snake"/);
  await shot(page, "settings-vibe");

  // Model: the pane reads its model and shows the catalogue.
  await dialog.getByRole("button", { name: "Model" }).click();
  await row("Speech model").getByRole("combobox").waitFor();
  await row("Speech model").getByRole("combobox").selectOption("sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8");
  await dialog.getByText("Switched to Parakeet TDT v3. Download it before you dictate.").waitFor();
  await waitFor(/speech_model = "sherpa-onnx-nemo-parakeet-tdt-0\.6b-v3-int8"/);
  await row("Language").getByRole("combobox").selectOption("de");
  await waitFor(/speech_language = "de"/);
  await shot(page, "settings-model");
  assert.deepEqual(await unnamedControls(page), []);
  // The General pane shows the language just chosen, not a fixed one.
  await dialog.getByRole("button", { name: "General" }).click();
  await row("Dictation language").getByText("German").waitFor();
  assert.equal(await dialog.getByText("Always English, whatever model you use.").count(), 0);
});

// The deletions of Data and Privacy that take a whole kind of recording ask first, like every delete:
// Escape closes the question and leaves Settings open, Cancel keeps everything, and only the
// question's Delete deletes.
test("data and privacy: deleting the recordings asks first; Escape on the question leaves Settings open", async (t) => {
  const s = await screen(
    t,
    "#/dictation?settings=privacy",
    // The commands probed are called with no arguments, so neither purge is among them.
    ["get_settings", "history_stats", "meeting_stats"],
    { seed: ["history=3", "audio=3", "meetings=2", "graph=20"] },
  );
  if (!s) return;
  const { page } = s;
  const dialog = page.getByRole("dialog", { name: "Settings" });
  const row = (label) => dialog.locator(".field").filter({ has: page.getByText(label, { exact: true }) });
  const data = s.kivo.dataDir;
  const dictationRecordings = () => readdirSync(join(data, "dictations")).length;
  const meetingRecordings = () =>
    [1, 2].filter((id) => existsSync(join(data, "meetings", String(id), "audio", "recording.wav"))).length;
  const cases = [
    {
      field: "Delete all recordings",
      button: "Delete recordings",
      question: "Delete every recording?",
      left: dictationRecordings,
      kept: 3,
      notice: /^Deleted every recording and freed \S+ \S+\. Your transcripts are untouched\.$/,
    },
    {
      field: "Delete meeting audio",
      button: "Delete audio",
      question: "Delete the audio of every meeting?",
      left: meetingRecordings,
      kept: 2,
      notice: /^Freed \S+ \S+\.$/,
    },
  ];
  for (const c of cases) {
    const button = row(c.field).getByRole("button", { name: c.button });
    const question = page.getByRole("dialog", { name: c.question });
    await button.click();
    await question.waitFor();
    await animationsDone(page);
    await shot(page, `privacy-question-${c.button.toLowerCase().replaceAll(" ", "-")}`);
    await page.keyboard.press("Escape");
    await question.waitFor({ state: "hidden" });
    assert.equal(await dialog.isVisible(), true, `${c.question}: Escape closes the question alone`);
    await button.click();
    await question.getByRole("button", { name: "Cancel" }).click();
    await question.waitFor({ state: "hidden" });
    assert.equal(c.left(), c.kept, `${c.question}: nothing deleted before the question's Delete`);
    await button.click();
    await question.getByRole("button", { name: "Delete" }).click();
    await dialog.getByText(c.notice).waitFor();
    assert.equal(c.left(), 0, `${c.question}: deleted`);
  }
  // A graph deletion cut short says what became of it, not the backend's bare word.
  await failNamedCommands(page, ["purge_graph"], "cancelled");
  await page.reload();
  await row("Delete the graph").getByRole("button", { name: "Delete all…" }).click();
  await page
    .getByRole("dialog", { name: "Delete the knowledge graph?" })
    .getByRole("button", { name: "Delete" })
    .click();
  await dialog.getByText("The deletion stopped before it was done. It goes on by itself at the next chance.").waitFor();
  assert.equal(await dialog.getByText("cancelled", { exact: true }).count(), 0);
  assert.deepEqual(s.problems, []);
});

test("settings, Model: the models folder dialog opens on the folder in use, refuses a relative path, moves to a new folder and back to the default", async (t) => {
  if (!KIVO_E2E_BINARY) return t.skip("no test build (python3-onnx missing when CMake configured)");
  // A move asks the drive for room for the speech model: the test build, whose drives have room,
  // keeps this machine's own free space out of it.
  const s = await screen(t, "#/dictation?settings=model", ["get_settings", "model_info", "set_models_dir"], {
    diskFree: 64 * 2 ** 30,
  });
  if (!s) return;
  const { page } = s;
  const settings = page.getByRole("dialog", { name: "Settings" });
  const row = (label) => settings.locator(".field").filter({ has: page.getByText(label, { exact: true }) });
  const first = join(s.kivo.dataDir, "models");
  await row("Stored in").getByText(first, { exact: true }).waitFor();

  await row("Stored in").getByRole("button", { name: "Change" }).click();
  const dialog = page.getByRole("dialog", { name: "Choose a models folder" });
  await dialog.waitFor();
  const box = dialog.getByRole("textbox", { name: "Folder" });
  const choose = dialog.getByRole("button", { name: "Use this folder" });
  assert.equal(await box.inputValue(), first, "the box opens on the folder in use");
  assert.equal(await choose.isDisabled(), true, "the folder in use is not a change");
  assert.equal(await dialog.getByRole("button", { name: "Use the default folder" }).count(), 0);

  // Enter chooses; the program's refusal stands under the box and the dialog stays.
  await box.fill("models-here");
  await box.press("Enter");
  await dialog.getByText(/^That is not a full path\. .*Kivo would read models-here relative to/).waitFor();
  assert.equal(await dialog.isVisible(), true);
  // Closed and opened again: the folder in use once more, and the refusal gone.
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "hidden" });
  await row("Stored in").getByRole("button", { name: "Change" }).click();
  await dialog.waitFor();
  assert.equal(await box.inputValue(), first);
  assert.equal(await dialog.getByText(/That is not a full path/).count(), 0);

  const second = join(s.kivo.dataDir, "elsewhere", "models");
  await box.fill(`  ${second}  `);
  await choose.click();
  await dialog.waitFor({ state: "hidden" });
  await settings.getByText("Models go in the new folder. This one is not there yet.").waitFor();
  await row("Stored in").getByText(second, { exact: true }).waitFor();
  assert.ok(config(s).includes(`models_dir = "${second}"`), "the new folder is saved");

  // Opened again: on the new folder, with the way back offered, and the way back taken.
  await row("Stored in").getByRole("button", { name: "Change" }).click();
  await dialog.waitFor();
  assert.equal(await box.inputValue(), second);
  await dialog.getByRole("button", { name: "Use the default folder" }).click();
  await dialog.waitFor({ state: "hidden" });
  await settings.getByText("Models go in the new folder. This one is not there yet.").waitFor();
  await row("Stored in").getByText(first, { exact: true }).waitFor();
  assert.ok(!config(s).includes("models_dir"), "the default folder is no choice to save");
  await row("Stored in").getByRole("button", { name: "Change" }).click();
  await dialog.waitFor();
  assert.equal(await box.inputValue(), first);
  assert.equal(await dialog.getByRole("button", { name: "Use the default folder" }).count(), 0);
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "hidden" });
  assert.deepEqual(s.problems, []);
});

// The screens a person reaches from the sidebar, the knowledge views and the settings panes, each with
// what shows once it has drawn.
function everyScreen(page) {
  const knowledge = (sub) => page.locator(`.knowledge__sub[data-sub=${sub}] > *`).first();
  return [
    ["dictation", "#/dictation", () => page.locator(".dictation__row").first()],
    ["meeting", "#/meeting", () => page.getByRole("heading", { name: "Recents" })],
    ["chat", "#/chat", () => page.locator("h1").first()],
    ["insights-usage", "#/insights?view=usage", () => page.getByText("total words dictated")],
    [
      "insights-voice",
      "#/insights?view=voice",
      () => page.getByRole("progressbar", { name: "Words dictated towards your voice profile" }),
    ],
    ["insights-meetings", "#/insights?view=meetings", () => page.getByText(/Meeting number 1/).first()],
    [
      "knowledge-graph",
      "#/insights?view=knowledge&sub=graph",
      () => page.getByTestId("graph-counter").filter({ hasText: /entities/ }),
    ],
    ["knowledge-ontology", "#/insights?view=knowledge&sub=ontology", () => knowledge("ontology")],
    ["knowledge-review", "#/insights?view=knowledge&sub=review", () => knowledge("review")],
    ["dictionary", "#/dictionary", () => page.locator("h1").first()],
    ["snippets", "#/snippets", () => page.getByText("No snippets yet")],
    ["style", "#/style", () => page.locator("h1").first()],
    ["transforms", "#/transforms", () => page.locator("h1").first()],
    ["scratchpad", "#/scratchpad", () => page.locator("h1").first()],
    ["help", "#/help", () => page.locator("h1").first()],
    // A pane is ready once a control in it can be used: until its records arrive a pane may be a
    // scrolled region whose controls are all disabled, with nothing to focus, which the accessibility
    // walk would catch half-way.
    ...["general", "system", "vibe-coding", "model", "privacy"].map((pane) => [
      `settings-${pane}`,
      `#/dictation?settings=${pane}`,
      () => page.locator(".settings__pane :is(:is(button, input, select, textarea):enabled, a[href]):visible").first(),
    ]),
  ];
}

// The seeded data folder the walks over every screen start from.
const EVERY_SCREEN_COMMANDS = ["list_history", "list_meetings", "graph_overview", "list_snippets", "list_dictionary"];
const EVERY_SCREEN_SEED = ["history=30", "meetings=2", "chats=1", "graph=20", "notifications=2"];

// Every screen at the two window sizes and in both themes, on a seeded data folder, written to the
// test output for a person to look at.
test("every screen at 1280x800 and 900x600, light and dark", async (t) => {
  const s = await screen(t, "#/dictation", EVERY_SCREEN_COMMANDS, { seed: EVERY_SCREEN_SEED });
  if (!s) return;
  const { page } = s;
  const dir = join(OUTPUT_DIR, "tour");
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  const screens = everyScreen(page);
  for (const theme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: theme });
    for (const [width, height] of [
      [1280, 800],
      [900, 600],
    ]) {
      await page.setViewportSize({ width, height });
      for (const [name, fragment, ready] of screens) {
        await page.evaluate((f) => (location.hash = f), fragment);
        await ready().waitFor();
        await animationsDone(page);
        assert.equal(
          await page.evaluate(
            () =>
              document.documentElement.getAttribute("data-theme") ??
              (matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light"),
          ),
          theme,
        );
        await page.screenshot({ path: join(dir, `${theme}-${width}x${height}-${name}.png`) });
      }
    }
  }
  assert.equal(readdirSync(dir).filter((f) => f.endsWith(".png")).length, 4 * screens.length);
  assert.deepEqual(s.problems, []);
});

// axe-core's rules over every screen in both themes (and the onboarding's first step): no serious or
// critical violation. axe-core is a development dependency; a tree installed before it was added has
// not got it yet.
const AXE = (() => {
  try {
    return readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
  } catch {
    return null;
  }
})();
const axeFindings = (page, where) =>
  page.evaluate(
    async (where) =>
      (await window.axe.run(document, { resultTypes: ["violations"] })).violations
        .filter((v) => v.impact === "serious" || v.impact === "critical")
        .map(
          (v) =>
            `${where}: ${v.id} (${v.impact})\n    ${v.nodes
              .slice(0, 6)
              .map((n) => `${n.target.join(" ")} ${n.any[0]?.message ?? ""}`)
              .join("\n    ")}`,
        ),
    where,
  );

// Contrast is measured on the colours a screen settles on: a control that changes state after the
// screen is ready (a button that turns primary once the model's status arrives) would otherwise be
// measured half-way through its colour transition on a slow machine.
function settledStyles(page) {
  return page.addStyleTag({
    content: "*, *::before, *::after { transition: none !important; animation: none !important; }",
  });
}

test(
  "no serious or critical accessibility violation on any screen, light and dark",
  { skip: AXE ? false : "axe-core is not installed: scripts/setup.sh installs the lock file's packages" },
  async (t) => {
    const s = await screen(t, "#/dictation", EVERY_SCREEN_COMMANDS, { seed: EVERY_SCREEN_SEED });
    if (!s) return;
    const { page } = s;
    await page.evaluate(AXE);
    await settledStyles(page);
    const found = [];
    for (const theme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: theme });
      for (const [name, fragment, ready] of everyScreen(page)) {
        await page.evaluate((f) => (location.hash = f), fragment);
        await ready().waitFor();
        await animationsDone(page);
        found.push(...(await axeFindings(page, `${theme} ${name}`)));
      }
    }
    const first = await screen(t, "", [], { onboarded: false });
    await first.page.getByRole("list", { name: "Setup steps" }).waitFor();
    await animationsDone(first.page);
    await first.page.evaluate(AXE);
    await settledStyles(first.page);
    for (const theme of ["light", "dark"]) {
      await first.page.emulateMedia({ colorScheme: theme });
      await animationsDone(first.page);
      found.push(...(await axeFindings(first.page, `${theme} onboarding`)));
    }
    assert.deepEqual(found, []);
  },
);
