// The Meeting screens in Debian's Chromium against the real backend through the test transport, each
// on a fresh data folder: the consent flow of a first start, and stored meetings seeded through the
// store library (list, search, detail with title, transcript, gaps, seeking playback, outline, delete),
// and a live meeting in the test build that transcribes its microphone's tones with the real speech
// runtime.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import {
  ONBOARDED,
  KIVO_E2E_BINARY,
  startXvfb,
  launchKivo,
  launchChromium,
  openPage,
  unnamedControls,
  speechModelReady,
  OUTPUT_DIR,
  until,
  callElsewhere,
  startPulseAudio,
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

const shot = (page, name) => page.screenshot({ path: join(OUTPUT_DIR, `meeting-${name}.png`) });

async function meetingPage(t, { seed = [], fragment = "#/meeting", microphone = null, init = null } = {}) {
  const kivo = launchKivo({
    display: x.display,
    args: ["--test-transport", "--simulated-devices"],
    seed,
    files: { "config.toml": ONBOARDED },
    microphone,
  });
  t.after(() => kivo.stop());
  const tokens = await kivo.tokens();
  const { page, problems, pageLog } = await openPage(browser, tokens, "main", fragment, init);
  await page.setViewportSize({ width: 1342, height: 846 });
  t.after(() => page.close());
  return { kivo, tokens, page, problems, pageLog };
}

// The backend's answers to the commands named in `window.kivoFailing` are turned into failures on their
// way to the page (a database that refuses a read on demand is not to be had); every other command, and
// these once the set is emptied, go through. The commands sent are counted by name (`window.kivoSent`).
const failNamedCommands = {
  fn: (names) => {
    window.kivoFailing = new Set(names);
    window.kivoSent = {};
    const Real = window.WebSocket;
    window.WebSocket = class extends Real {
      send(text) {
        const m = JSON.parse(text);
        window.kivoSent[m.cmd] = (window.kivoSent[m.cmd] ?? 0) + 1;
        if (window.kivoFailing.has(m.cmd)) {
          const reply = JSON.stringify({ id: m.id, ok: false, error: "database is locked" });
          queueMicrotask(() => this.dispatchEvent(new MessageEvent("message", { data: reply })));
          return;
        }
        super.send(text);
      }
    };
  },
};

test("a fresh install asks for consent before the first recording and retries the start once", async (t) => {
  const { page, problems } = await meetingPage(t);
  await page.getByText("No meetings yet").waitFor();
  await page.getByRole("heading", { name: "Meeting", exact: true }).waitFor();

  // The screen box first: the recording notice, then the screen notice, then the box is ticked.
  const box = page.getByRole("checkbox", { name: "Record the primary display as well" });
  await box.click({ force: true });
  const notice = page.getByRole("dialog", { name: "Before you record" });
  await notice.waitFor();
  const understand = notice.getByRole("button", { name: "I understand" });
  assert.equal(await understand.isDisabled(), true);
  // No tray host runs on this desktop: the notice promises no tray icon.
  await notice
    .getByText(/even then every recording shows in the notification centre, and a recording of the screen/)
    .waitFor();
  assert.doesNotMatch(await notice.textContent(), /tray/);
  await notice.getByText("I understand that I am responsible").click();
  assert.equal(await understand.isDisabled(), false);
  await shot(page, "notice");
  assert.deepEqual(await unnamedControls(page), []);
  await understand.click();
  const screenNotice = page.getByRole("dialog", { name: "Recording the screen" });
  await screenNotice.waitFor();
  await screenNotice.getByText("About 1.1 GB an hour.").waitFor();
  await screenNotice.getByRole("button", { name: "Record the screen" }).click();
  await screenNotice.waitFor({ state: "hidden" });
  assert.equal(await box.isChecked(), true);
  assert.equal(await page.getByRole("dialog").count(), 0, "no recording started and no notice is left open");
  await box.click({ force: true });
  assert.equal(await box.isChecked(), false);

  // The record is on file now; a later start goes straight to the backend, which has no speech
  // model loaded here: the screen says so and records nothing.
  await page.getByRole("button", { name: "Start recording" }).click();
  await page.getByText("No speech model is installed").waitFor();
  assert.equal(await page.getByRole("dialog", { name: "Before you record" }).count(), 0);
  await shot(page, "no-model");
  assert.deepEqual(problems, []);
});

test("Start recording on a fresh install opens the notice, and accepting it starts once", async (t) => {
  const { page } = await meetingPage(t);
  await page.getByText("No meetings yet").waitFor();
  await page.getByRole("button", { name: "Start recording" }).click();
  const notice = page.getByRole("dialog", { name: "Before you record" });
  await notice.waitFor();
  // No banner for the refusal itself.
  assert.equal(await page.getByText("The meeting could not start").count(), 0);
  await notice.getByText("I understand that I am responsible").click();
  await notice.getByRole("button", { name: "I understand" }).click();
  // The retried start reaches the backend, which answers with its next refusal.
  await page.getByText("No speech model is installed").waitFor();
  await notice.waitFor({ state: "hidden" });
});

// The test build with its speech model but no sound file to play (no simulated microphone): its
// microphone is the one the sound server at `server` has, if any. The meeting page, its model loaded.
async function onSoundServer(t, server, env = {}) {
  const kivo = launchKivo({
    display: x.display,
    args: ["--test-transport"],
    env: { ...env, PULSE_SERVER: server, KIVO_E2E_MICROPHONE_WAV: "" },
    files: { "config.toml": ONBOARDED },
    microphone: [[0, 1]],
  });
  t.after(() => kivo.stop());
  const tokens = await kivo.tokens();
  const { page, problems } = await openPage(browser, tokens, "main", "#/meeting");
  t.after(() => page.close());
  await speechModelReady(page, tokens);
  await page.getByText("No meetings yet").waitFor();
  return { page, problems };
}

test("with no sound server running, the start says that none runs instead of blaming the microphone", async (t) => {
  if (!KIVO_E2E_BINARY) return t.skip("no test build that transcribes (python3-onnx missing when CMake configured)");
  // No sound server to reach: the program has no microphone at all.
  const { page, problems } = await onSoundServer(t, "unix:/nonexistent/kivo-no-pulse");
  await page.getByRole("button", { name: "Start recording" }).click();
  const notice = page.getByRole("dialog", { name: "Before you record" });
  await notice.getByText("I understand that I am responsible").click();
  await notice.getByRole("button", { name: "I understand" }).click();
  await page
    .locator(".banner", { hasText: "The microphone could not be opened" })
    .filter({
      hasText:
        "No sound server is running (PulseAudio, or PipeWire with its PulseAudio service), so Kivo has no microphone to record from",
    })
    .waitFor();
  assert.equal(await page.getByText("Another app may hold it").count(), 0, "not the sentence about a held microphone");
  assert.equal(await page.locator(".meeting-live").count(), 0, "nothing records");
  await shot(page, "no-sound-server");
  assert.deepEqual(problems, []);
});

// A sound server of the test's own, killed and started again: the start made while it is gone says
// that none runs; once it is back that sentence goes by itself, and a start made the moment it
// answers again records.
test("a start failed for want of a sound server is cleared when the server is back, and the next start records", async (t) => {
  if (!KIVO_E2E_BINARY) return t.skip("no test build that transcribes (python3-onnx missing when CMake configured)");
  const pulse = await startPulseAudio({ microphone: true });
  t.after(() => pulse.stop());
  const { page, problems } = await onSoundServer(t, pulse.env.PULSE_SERVER, pulse.env);
  const noServer = page
    .locator(".banner", { hasText: "The microphone could not be opened" })
    .filter({ hasText: "No sound server is running" });
  // The first start shows the recording notice; the start its acceptance makes is refused.
  const startRefused = async (first) => {
    await pulse.kill();
    await page.getByRole("button", { name: "Start recording" }).click();
    if (first) {
      const notice = page.getByRole("dialog", { name: "Before you record" });
      await notice.getByText("I understand that I am responsible").click();
      await notice.getByRole("button", { name: "I understand" }).click();
    }
    await noServer.waitFor();
  };

  await startRefused(true);
  await pulse.start();
  await noServer.waitFor({ state: "hidden" });
  assert.equal(await page.getByText("The microphone could not be opened").count(), 0, "no other sentence instead");

  await startRefused(false);
  await shot(page, "no-sound-server-yet");
  await pulse.start();
  await page.getByRole("button", { name: "Start recording" }).click();
  const live = page.locator(".meeting-live");
  await live.getByRole("heading", { name: "Recording" }).waitFor();
  assert.equal(await noServer.count(), 0);
  await shot(page, "sound-server-back");
  await live.getByRole("button", { name: "Stop recording" }).click();
  await page.getByRole("heading", { name: "Recents" }).waitFor({ timeout: 60000 });
  assert.deepEqual(problems, []);
});

// The device chooser's options are the kit's rows, as in the microphone picker: 12 px padded with a
// 10 px radius, and the radio in the accent colour rather than the browser's own.
test("the Devices dialog lists its choices as the kit's option rows", async (t) => {
  const { page, problems } = await meetingPage(t);
  await page.getByText("No meetings yet").waitFor();
  await page.getByRole("button", { name: "Devices", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Devices" });
  await dialog.getByRole("radio", { name: /Follow the call app/ }).waitFor();
  const rows = await dialog.evaluate((d) => {
    const probe = document.createElement("span");
    probe.style.color = "var(--teal-900)";
    document.body.append(probe);
    const accent = getComputedStyle(probe).color;
    probe.remove();
    return [...d.querySelectorAll("input[type=radio]")].map((r) => {
      const row = getComputedStyle(r.closest("label"));
      return {
        name: r.closest("label").textContent.trim(),
        padding: row.padding,
        radius: row.borderRadius,
        accent: getComputedStyle(r).accentColor === accent,
      };
    });
  });
  assert.ok(rows.length >= 3, `a radio for each choice (${JSON.stringify(rows)})`);
  for (const row of rows)
    assert.deepEqual(
      { ...row, name: undefined },
      { name: undefined, padding: "12px", radius: "10px", accent: true },
      row.name,
    );
  await shot(page, "devices");
  assert.deepEqual(await unnamedControls(page), []);
  assert.deepEqual(problems, []);
});

test("stored meetings: search, detail with the edited title, gaps, seeking playback, the outline tab and delete", async (t) => {
  const { page, problems, pageLog, kivo } = await meetingPage(t, { seed: ["meetings=2"] });
  const media = [];
  page.on("response", (r) => {
    if (r.url().includes("/kivo-media/"))
      media.push({
        status: r.status(),
        range: r.request().headers()["range"] ?? null,
        contentRange: r.headers()["content-range"] ?? null,
      });
  });

  await page.getByRole("heading", { name: "Recents" }).waitFor();
  const rows = page.locator(".meeting-list__rows > li");
  assert.equal(await rows.count(), 2);
  assert.match(await rows.first().textContent(), /Meeting number 2.*12 lines · 1 gap(?!s)/);
  await shot(page, "list");
  assert.deepEqual(await unnamedControls(page), []);

  // Search over every transcript line; a hit opens its meeting at that line.
  const search = page.getByRole("searchbox", { name: "Search your meetings" });
  await search.fill("   ");
  await page.getByRole("heading", { name: "Recents" }).waitFor();
  await search.fill("lighthouse");
  await page.getByRole("heading", { name: "Matching lines" }).waitFor();
  const hits = page.locator(".meeting-list__hit");
  await hits.first().waitFor();
  assert.equal(await hits.count(), 2);
  const hit = hits.filter({ hasText: "of meeting 2" });
  assert.match(await hit.textContent(), /^Meeting number 2 · .* · 0:12Line 7 of meeting 2 about the lighthouse$/);
  await hit.click();
  await page.waitForFunction(() => /#\/meeting\?open=\d+/.test(location.hash));
  const focused = page.locator(".transcript__line--focus");
  await focused.waitFor();
  assert.match(await focused.textContent(), /Line 7 of meeting 2 about the lighthouse/);

  // The detail: summary counting the shown gap, attendees, the paused gap and no synthetic one.
  await page.getByText("With Ana, Bo").waitFor();
  assert.match(await page.locator(".meeting-detail__summary").textContent(), /12 lines · 1 gap$/);
  await page.getByText("paused for 2 min").waitFor();
  assert.equal(await page.getByText(/with nothing playing on/).count(), 0);
  // The readable bar says what it needs, with no model installed.
  await page.getByText("A readable transcript needs the outline model. Download it in Settings, Model.").waitFor();
  assert.equal(await page.getByRole("button", { name: "Readable" }).isDisabled(), true);
  assert.equal(await page.getByRole("button", { name: "Original" }).getAttribute("aria-pressed"), "true");

  // The title is saved when the field loses focus.
  const title = page.getByRole("textbox", { name: "Meeting title" });
  assert.equal(await title.inputValue(), "Meeting number 2");
  await title.fill("Budget review");
  await page.getByRole("tab", { name: "Transcript" }).focus();

  // Playing from a line's time seeks the recording there, twice for the same line.
  const audio = page.locator("audio");
  await audio.waitFor({ state: "attached" });
  await page.getByRole("button", { name: "Play from 0:20" }).click();
  await page.waitForFunction(() => {
    const a = document.querySelector("audio");
    return a && a.currentTime >= 20 && a.currentTime < 29;
  });
  await page.locator(".transcript__line--playing").filter({ hasText: "Line 11 of meeting 2" }).waitFor();
  await page.evaluate(() => document.querySelector("audio").pause());
  await page.getByRole("button", { name: "Play from 0:20" }).click();
  await page.waitForFunction(() => {
    const a = document.querySelector("audio");
    return a && !a.paused && a.currentTime >= 20;
  });
  await page
    .getByText(/^0:2\d$/)
    .first()
    .waitFor();
  assert.ok(
    media.some((m) => m.status === 206 && /^bytes \d+-\d+\/\d+$/.test(m.contentRange ?? "")),
    `a range answered by the media handler: ${JSON.stringify(media)}`,
  );
  await shot(page, "detail");
  assert.deepEqual(await unnamedControls(page), []);

  // Back to the list: the new title is stored.
  await page.getByRole("button", { name: "All meetings" }).click();
  await page.waitForFunction(() => location.hash === "#/meeting");
  await page.getByRole("heading", { name: "Recents" }).waitFor();
  await page.locator(".meeting-list__rows").getByText("Budget review", { exact: true }).waitFor();

  // The first meeting has stored notes; the notes model is not installed in the test's folder, yet the
  // stored notes show, owners in words, and only writing them again waits for the model.
  await page.locator(".meeting-list__open").filter({ hasText: "Meeting number 1" }).click();
  // The tabs move down when the meeting's record and lines arrive (its summary and player show above
  // them): a click made before then can land on what takes the tab's place, so wait for the lines,
  // and for the tab to be chosen after the click.
  await page.getByText("Line 1 of meeting 1 about the budget").waitFor();
  await page.getByRole("tab", { name: "Outline" }).click();
  await page.getByRole("tab", { name: "Outline", selected: true }).waitFor();
  await page
    .getByText("The team agreed the budget for the spring.")
    .waitFor()
    .catch(async (e) => {
      // What the screen shows instead, and what the page and the program warned of (a reply that
      // failed is a warning of the page).
      const shown = await page
        .locator(".meeting-detail")
        .innerText()
        .catch(() => "(nothing)");
      throw new Error(
        `${e.message}\nthe meeting shows: ${shown}\nthe page warned: ${pageLog.join("\n")}\nthe program warned: ${kivo.warnings().join("\n")}`,
      );
    });
  assert.equal(await page.getByText("Notes need a small language model on this computer.").count(), 0);
  assert.deepEqual(await page.locator(".notes__section").nth(3).locator("li").allTextContents(), [
    "Send the deck · you · by Friday",
    "Book the room · the others",
  ]);
  assert.equal(await page.getByRole("button", { name: "Regenerate" }).isDisabled(), true);
  await shot(page, "outline");
  // A meeting without notes offers the model's download.
  await page.getByRole("button", { name: "All meetings" }).click();
  await page.locator(".meeting-list__open").filter({ hasText: "Budget review" }).click();
  // As above: the tab is clicked once the lines have moved it to its place.
  await page.getByText("Line 1 of meeting 2 about the budget").waitFor();
  await page.getByRole("tab", { name: "Outline" }).click();
  await page.getByRole("tab", { name: "Outline", selected: true }).waitFor();
  await page.getByText("Notes need a small language model on this computer.").waitFor();
  await page.getByText("Granite 4.2 3B is a 2.1 GB download.").waitFor();
  await page.getByRole("button", { name: "Download 2.1 GB" }).waitFor();

  // Delete from the list, after confirmation.
  await page.getByRole("button", { name: "All meetings" }).click();
  await page.getByRole("button", { name: "Delete Budget review" }).click();
  const confirm = page.getByRole("dialog", { name: "Delete this meeting?" });
  await confirm.getByText("“Budget review”, its transcript and its recordings will be removed").waitFor();
  await confirm.getByRole("button", { name: "Delete" }).click();
  await page.getByRole("button", { name: "Delete Budget review" }).waitFor({ state: "detached" });
  assert.equal(await rows.count(), 1);
  assert.deepEqual(problems, []);
});

test("meeting detail: a double click on All meetings starts nothing; Enter saves the title, a title left unsaved reaches the list; a failed delete says so", async (t) => {
  const { page, problems, tokens } = await meetingPage(t, {
    seed: ["meetings=2"],
    fragment: "#/meeting?open=2",
    init: { ...failNamedCommands, arg: [] },
  });
  const title = page.getByRole("textbox", { name: "Meeting title" });
  await page.getByText("Line 7 of meeting 2 about the lighthouse").waitFor();
  assert.equal(await title.inputValue(), "Meeting number 2");
  await shot(page, "detail-back");

  // Where the way back was, the list shows nothing that starts a recording: a double click there
  // opens the list and sends no start.
  await page.getByRole("button", { name: "All meetings" }).dblclick();
  await page.getByRole("heading", { name: "Recents" }).waitFor();
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.equal(await page.evaluate(() => window.kivoSent.start_meeting ?? 0), 0, "no recording was started");
  assert.equal(await page.getByRole("dialog").count(), 0, "no question was opened either");

  // Enter in the title saves it, the focus staying in the field.
  const stored = (id) =>
    callElsewhere(page, tokens, "list_meetings", { before: null, limit: null }).then(
      (r) => r.value.find((m) => m.id === id)?.title,
    );
  await page.locator(".meeting-list__open").filter({ hasText: "Meeting number 2" }).click();
  await title.fill("Budget review");
  await title.press("Enter");
  await until(async () => (await stored(2)) === "Budget review", 10000, "the title saved by Enter");
  assert.equal(await title.evaluate((el) => el === document.activeElement), true);

  // A title typed and left with the focus still in it (another meeting opened from a notice, which
  // in WebKit takes no focus off the field) is saved, and the list shows it.
  await title.fill("Lighthouse sync");
  await page.evaluate(() => (location.hash = "#/meeting?open=1"));
  await page.getByText("Line 7 of meeting 1 about the lighthouse").waitFor();
  await until(async () => (await stored(2)) === "Lighthouse sync", 10000, "the title left unsaved");
  await page.getByRole("button", { name: "All meetings" }).click();
  await page.locator(".meeting-list__rows").getByText("Lighthouse sync", { exact: true }).waitFor();

  // A delete that fails says so, in the list and in the detail, and the meeting stays.
  await page.evaluate(() => window.kivoFailing.add("delete_meeting"));
  await page.getByRole("button", { name: "Delete Lighthouse sync" }).click();
  await page.getByRole("dialog", { name: "Delete this meeting?" }).getByRole("button", { name: "Delete" }).click();
  await page.getByText("That meeting could not be deleted. It is still stored.").waitFor();
  await shot(page, "list-delete-failed");
  await page.locator(".meeting-list__open").filter({ hasText: "Meeting number 1" }).click();
  await page.getByText("Line 7 of meeting 1 about the lighthouse").waitFor();
  await page.locator(".meeting-detail .page-header").getByRole("button", { name: "Delete" }).click();
  await page.getByRole("dialog", { name: "Delete this meeting?" }).getByRole("button", { name: "Delete" }).click();
  await page.getByText("That meeting could not be deleted. It is still stored.").waitFor();
  assert.equal(await title.inputValue(), "Meeting number 1");
  assert.deepEqual(problems, []);
});

test("meeting reads that fail say so, and Try again reads them: the list, a search, the devices, a transcript", async (t) => {
  const { page, problems } = await meetingPage(t, {
    seed: ["meetings=2"],
    init: { ...failNamedCommands, arg: ["list_meetings"] },
  });
  await page.getByText("Your meetings could not be read").waitFor();
  assert.equal(await page.getByText("No meetings yet").count(), 0);
  await shot(page, "list-unreadable");
  await page.evaluate(() => window.kivoFailing.clear());
  await page.getByRole("button", { name: "Try again" }).click();
  await page.getByRole("heading", { name: "Recents" }).waitFor();
  assert.equal(await page.locator(".meeting-list__rows > li").count(), 2);

  await page.evaluate(() => window.kivoFailing.add("search_meetings"));
  await page.getByRole("searchbox", { name: "Search your meetings" }).fill("lighthouse");
  await page.getByText("The transcripts could not be searched.").waitFor();
  assert.equal(await page.getByText("Nothing in any transcript matches that.").count(), 0);
  await page.evaluate(() => window.kivoFailing.clear());
  await page.getByRole("button", { name: "Try again" }).click();
  await page.locator(".meeting-list__hit").first().waitFor();
  assert.equal(await page.locator(".meeting-list__hit").count(), 2);

  // The device lists: a list that cannot be read is not "the system sees no microphone".
  await page.evaluate(() => ["list_microphones", "list_outputs"].forEach((c) => window.kivoFailing.add(c)));
  await page.getByRole("button", { name: "Devices", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Devices" });
  await dialog.getByText("The microphones could not be listed.").waitFor();
  await dialog.getByText("The outputs could not be listed.").waitFor();
  assert.equal(await dialog.getByText(/The system sees no/).count(), 0);
  await page.evaluate(() => window.kivoFailing.clear());
  await dialog.getByRole("button", { name: "Try again" }).first().click();
  await dialog.getByRole("radio", { name: /Follow the call app/ }).waitFor();
  // The two lists are read again one after the other: on a busy machine the second answer comes later.
  await dialog.getByText("The microphones could not be listed.").waitFor({ state: "detached" });
  await dialog.getByText("The outputs could not be listed.").waitFor({ state: "detached" });
  assert.equal(await dialog.getByText(/could not be listed/).count(), 0);
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "hidden" });

  // A stored meeting whose transcript cannot be read says so instead of "No transcript".
  await page.getByRole("searchbox", { name: "Search your meetings" }).fill("");
  await page.evaluate(() => window.kivoFailing.add("meeting_transcript"));
  await page.locator(".meeting-list__open").filter({ hasText: "Meeting number 2" }).click();
  await page.getByText("This meeting could not be read").waitFor();
  assert.equal(await page.getByText("No transcript for this meeting.").count(), 0);
  await page.evaluate(() => window.kivoFailing.clear());
  await page.getByRole("button", { name: "Try again" }).click();
  await page.getByText("Line 7 of meeting 2 about the lighthouse").waitFor();
  assert.deepEqual(problems, []);
});

test("a live meeting after the first notice: levels, transcript lines, pause, resume and stop, then its stored transcript", async (t) => {
  if (!KIVO_E2E_BINARY) return t.skip("no test build that transcribes (python3-onnx missing when CMake configured)");
  // The microphone plays a low and a high tone (heard as "a" and "b"), then silence.
  const { page, tokens, problems } = await meetingPage(t, {
    microphone: [
      [0, 0.3],
      [300, 0.5],
      [3000, 0.5],
      [0, 60],
    ],
  });
  await speechModelReady(page, tokens);
  await page.getByText("No meetings yet").waitFor();

  // A fresh install: the start is refused for want of consent, the notice opens, and accepting it
  // starts the recording.
  await page.getByRole("button", { name: "Start recording" }).click();
  const notice = page.getByRole("dialog", { name: "Before you record" });
  await notice.getByText("I understand that I am responsible").click();
  // The tones last a second of real time. Whether the meter lit is noted at every change the page
  // makes to it, from before the recording starts: a check made once a frame is drawn can miss that
  // second on a busy machine, where frames are few.
  await page.evaluate(() => {
    window.kivoMicLit = false;
    const watch = new MutationObserver(() => {
      const meter = document.querySelector('[role=meter][aria-label="mic audio level"]');
      if (
        Number(meter?.getAttribute("aria-valuenow")) > 0 &&
        meter.querySelectorAll(".level-meter__step--lit").length > 0
      ) {
        window.kivoMicLit = true;
        watch.disconnect();
      }
    });
    watch.observe(document.body, { subtree: true, childList: true, attributes: true });
  });
  await notice.getByRole("button", { name: "I understand" }).click();
  const live = page.locator(".meeting-live");
  await live.getByRole("heading", { name: "Recording" }).waitFor();
  assert.equal(await page.getByRole("dialog").count(), 0);

  // Levels: the microphone meter lights while the tones play; the computer's side is captured too.
  await page.waitForFunction(() => window.kivoMicLit);
  await live.getByRole("meter", { name: "speaker audio level" }).waitFor();
  // The microphone's words while they are spoken: the muted partial line, without a time.
  await live
    .locator(".transcript__line--partial")
    .filter({ hasText: /^micab$/ })
    .waitFor();
  assert.equal(await live.getByText("Listening — nothing has been said yet.").count(), 0);
  await shot(page, "live");
  assert.deepEqual(await unnamedControls(page), []);

  // A pause ends the utterance: the words become the microphone's line at 0:00. The pause lasts
  // until the clock has moved on by a second; the notice says what a pause means.
  const clock = live.locator(".meeting-live__clock");
  await live.getByRole("button", { name: "Pause" }).click();
  await live.getByRole("heading", { name: "Paused" }).waitFor();
  await page.getByText("Timestamps stay correct. No text appears until you resume.").waitFor();
  await live
    .locator(".transcript__line:not(.transcript__line--partial)")
    .filter({ hasText: /^mic0:00ab$/ })
    .waitFor();
  assert.equal(await live.locator(".transcript__line--partial").count(), 0);
  const pausedAt = await clock.textContent();
  await page.waitForFunction((at) => document.querySelector(".meeting-live__clock")?.textContent !== at, pausedAt);
  await shot(page, "paused");
  await live.getByRole("button", { name: "Resume" }).click();
  await live.getByRole("heading", { name: "Recording" }).waitFor();
  assert.equal(await page.getByText("Timestamps stay correct.").count(), 0);
  // The pause is a gap in the live transcript once it has ended.
  await live.getByText("paused for under a minute").waitFor();

  // Stop: the list is read again and holds the new meeting with its line.
  await live.getByRole("button", { name: "Stop recording" }).click();
  await page.getByRole("heading", { name: "Recents" }).waitFor({ timeout: 60000 });
  const rows = page.locator(".meeting-list__rows > li");
  assert.equal(await rows.count(), 1);
  // The computer's side played nothing (hidden gaps, their number up to the capture's timing); the
  // pause is a gap the detail shows.
  const listed = /^Untitled meeting.* · 1 line · (\d+ gaps?)$/.exec(await rows.first().textContent());
  assert.ok(listed, await rows.first().textContent());
  await rows.first().locator(".meeting-list__open").click();
  await page
    .locator(".transcript__line")
    .filter({ hasText: /^mic0:00ab$/ })
    .waitFor();
  // The detail counts the gaps the list counted, and shows each of them.
  const summary = await page.locator(".meeting-detail__summary").textContent();
  assert.ok(summary.endsWith(` · 1 line · ${listed[1]}`), `${summary} / ${listed[1]}`);
  assert.equal(await page.locator(".meeting-detail .transcript__gap").count(), Number.parseInt(listed[1], 10));
  await page.locator(".meeting-detail").getByText("paused for under a minute").waitFor();
  await page.locator("audio").waitFor({ state: "attached" });
  await shot(page, "recorded");

  // A second recording, started from the keyboard with the notice accepted: the keyboard is on
  // Stop recording, where the start button it was on has gone.
  await page.getByRole("button", { name: "All meetings" }).click();
  await page.getByRole("button", { name: "Start recording" }).focus();
  await page.keyboard.press("Enter");
  await live.getByRole("heading", { name: "Recording" }).waitFor();
  await page.waitForFunction(() => document.activeElement?.textContent === "Stop recording");
  await page.keyboard.press("Enter");
  await page.getByRole("heading", { name: "Recents" }).waitFor({ timeout: 60000 });
  assert.deepEqual(problems, []);
});
