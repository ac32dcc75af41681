// The main window's frame, theme, notification inbox and Help page, and the overlay and badge
// pages, in Debian's Chromium against the real backend through the test transport, on a data folder
// seeded through the store library. Screenshots go to the test output folder.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import {
  startXvfb,
  launchKivo,
  launchChromium,
  openPage,
  unnamedControls,
  until,
  callElsewhere,
  OUTPUT_DIR,
  KIVO_E2E_BINARY,
  speechModelReady,
  explainedByTheProgram,
  animationsDone,
} from "./support.mjs";
import { ONBOARDED } from "./support.mjs";

let x, kivo, browser, tokens;

before(async () => {
  x = await startXvfb();
  kivo = launchKivo({
    display: x.display,
    args: ["--test-transport"],
    seed: ["notifications=55"],
    files: { "config.toml": ONBOARDED },
  });
  tokens = await kivo.tokens();
  browser = await launchChromium();
});

after(async () => {
  if (browser) await browser.close();
  if (kivo) await kivo.stop();
  if (x) await x.stop();
});

const shot = async (page, name) => {
  await animationsDone(page);
  await page.screenshot({ path: join(OUTPUT_DIR, `frontend-${name}.png`) });
};

test("the main frame shows its title bar, rail and panel, and keeps the route canonical", async () => {
  const { page, problems } = await openPage(browser, tokens, "main", "#/nowhere");
  await page.setViewportSize({ width: 1342, height: 846 });
  const rail = page.getByRole("navigation", { name: "Main" });
  for (const label of [
    "Dictation",
    "Meeting",
    "Chat",
    "Insights",
    "Dictionary",
    "Snippets",
    "Style",
    "Transforms",
    "Scratchpad",
    "Settings",
    "Help",
    "GitHub",
  ])
    await rail.getByRole("button", { name: new RegExp(`^${label}`) }).waitFor();
  for (const label of ["Hide sidebar", "Minimise", "Maximise", "Close"])
    await page.getByRole("button", { name: label }).waitFor();
  await page.waitForFunction(() => location.hash === "#/dictation");
  assert.equal(await rail.getByRole("button", { name: "Dictation" }).getAttribute("aria-current"), "page");

  // The layout figures of the frame.
  const m = await page.evaluate(() => {
    const r = (s) => document.querySelector(s).getBoundingClientRect();
    const panel = document.querySelector(".content-panel");
    const cs = getComputedStyle(panel);
    return {
      bar: r(".titlebar").height,
      rail: r(".sidebar").width,
      left: r(".content-panel").left + 1,
      top: r(".content-panel").top + 1,
      right: innerWidth - r(".content-panel").right,
      bottom: innerHeight - r(".content-panel").bottom,
      padding: parseFloat(cs.paddingLeft),
      radius: parseFloat(cs.borderTopLeftRadius),
    };
  });
  assert.deepEqual(m, { bar: 51, rail: 212, left: 213, top: 52, right: 6, bottom: 6, padding: 40, radius: 24 });

  // A page without a view of its own says what it will be.
  await rail.getByRole("button", { name: "Style" }).click();
  await page.getByText("Style is coming soon").waitFor();
  assert.equal(await page.evaluate(() => location.hash), "#/style");
  await shot(page, "frame-style");
  // The rail collapses and remembers it.
  await page.getByRole("button", { name: "Hide sidebar" }).click();
  await page.getByRole("button", { name: "Show sidebar" }).waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem("kivo.sidebar-collapsed")), "1");
  await page.getByRole("button", { name: "Show sidebar" }).click();
  assert.deepEqual(await unnamedControls(page), []);
  // The window buttons have no window behind them in the browser: their failure is logged only.
  assert.deepEqual(problems, []);
  await page.close();
});

test("with the stored theme dark the first paint is dark", async () => {
  const { page } = await openPage(browser, tokens, "main", "#/help", {
    fn: () => {
      localStorage.setItem("kivo.theme", "dark");
      // What the root carries when the first component appears.
      new MutationObserver((_, obs) => {
        const root = document.getElementById("root");
        if (root && root.childElementCount > 0) {
          window.__themeAtFirstRender = document.documentElement.getAttribute("data-theme");
          window.__backgroundAtFirstRender = getComputedStyle(document.body).backgroundColor;
          obs.disconnect();
        }
      }).observe(document, { childList: true, subtree: true });
    },
  });
  await page.getByRole("heading", { name: "Help", level: 1 }).waitFor();
  assert.equal(await page.evaluate(() => window.__themeAtFirstRender), "dark");
  assert.equal(await page.evaluate(() => window.__backgroundAtFirstRender), "rgb(25, 24, 22)");
  await shot(page, "help-dark");
  await page.close();
  // An unknown stored value follows the system (light in this browser).
  const other = await openPage(browser, tokens, "main", "#/help", {
    fn: () => localStorage.setItem("kivo.theme", "blue"),
  });
  await other.page.getByRole("heading", { name: "Help", level: 1 }).waitFor();
  assert.equal(await other.page.evaluate(() => document.documentElement.hasAttribute("data-theme")), false);
  assert.equal(await other.page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgb(245, 244, 240)");
  await other.page.close();
});

test("the notification inbox shows outside text as text and marks one and all read", async () => {
  const { page, problems } = await openPage(browser, tokens, "main", "#/dictation");
  const bell = page.getByRole("button", { name: "Notifications, 55 unread" });
  await bell.waitFor();
  assert.equal(await page.locator(".titlebar__count").textContent(), "55");
  await bell.click();
  const inbox = page.getByRole("dialog", { name: "Notifications" });
  await inbox.getByText("55 unread").waitFor();
  await inbox.getByText("Showing the 50 most recent of 55").waitFor();
  // The first notice's body is markup, shown as its text.
  await inbox.getByText(`<img src=x onerror="document.title='injected'"><b>bold</b>`).waitFor({ state: "attached" });
  assert.equal(await inbox.locator("img, b").count(), 0);
  assert.notEqual(await page.title(), "injected");
  await shot(page, "inbox");
  await inbox.getByRole("button", { name: /Notice number 55/ }).click();
  await inbox.getByText("54 unread").waitFor();
  await page.getByRole("button", { name: "Notifications, 54 unread" }).waitFor();
  await inbox.getByRole("button", { name: "Mark all read" }).click();
  await inbox.getByText("All read").waitFor();
  await page.getByRole("button", { name: "Notifications", exact: true }).waitFor();
  assert.equal(await inbox.getByText("Unread").count(), 0);
  assert.deepEqual(await unnamedControls(page), []);
  // Escape closes it and gives the focus back to the button.
  await page.keyboard.press("Escape");
  await inbox.waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Notifications");
  // A notification about something opens it: a model's goes to the model settings over the page, a
  // meeting's to the meetings; one about nothing to open (text insertion) only marks it read.
  const follow = async (name, hash, shown) => {
    await page.getByRole("button", { name: "Notifications", exact: true }).click();
    await inbox.getByRole("button", { name }).click();
    await inbox.waitFor({ state: "detached" });
    await page.waitForFunction((h) => location.hash === h, hash);
    await shown.waitFor();
  };
  await follow(/Notice number 53\b/, "#/dictation?settings=model", page.getByRole("dialog", { name: "Settings" }));
  await page.getByRole("dialog", { name: "Settings" }).getByText("Speech engine").waitFor();
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => location.hash === "#/dictation");
  await follow(/Notice number 52\b/, "#/meeting", page.getByRole("heading", { name: "Meeting", exact: true }));
  // The keyboard is in the page it opened, not at the start of the window.
  await page.waitForFunction(() => document.activeElement?.classList.contains("content-panel"));
  await page.getByRole("button", { name: "Notifications", exact: true }).click();
  await inbox.getByRole("button", { name: /Notice number 51\b/ }).click();
  assert.equal(await inbox.isVisible(), true);
  assert.equal(await page.evaluate(() => location.hash), "#/meeting");
  assert.deepEqual(problems, []);
  await page.close();
});

test("the Help page links to the screens", async () => {
  const { page } = await openPage(browser, tokens, "main", "#/help");
  await page.getByRole("heading", { name: "Kivo types what you say, on this machine" }).waitFor();
  await page.getByText("Right Ctrl").first().waitFor();
  await shot(page, "help");
  assert.deepEqual(await unnamedControls(page), []);
  const cases = [
    ["Change the key", "#/help?settings=general"],
    ["Privacy and history", "#/help?settings=privacy"],
    ["Speech model", "#/help?settings=model"],
    ["Knowledge settings", "#/help?settings=system"],
  ];
  for (const [label, hash] of cases) {
    await page.goto(`${tokens.origin}/index.html?token=${tokens.windows.main}#/help`);
    await page.getByRole("button", { name: label }).click();
    await page.waitForFunction((h) => location.hash === h, hash);
    // The Settings dialog opens over the Help page.
    await page.getByRole("dialog", { name: "Settings" }).waitFor();
    await page.getByRole("heading", { name: "Help", level: 1 }).waitFor({ state: "attached" });
  }
  await page.goto(`${tokens.origin}/index.html?token=${tokens.windows.main}#/help`);
  await page.getByRole("button", { name: "Open the ontology" }).click();
  await page.waitForFunction(() => location.hash === "#/insights?view=knowledge&sub=ontology");
  await page.close();
});

test("the About dialog and the overlay and badge pages", async () => {
  const { page } = await openPage(browser, tokens, "main", "#/dictation");
  await page.getByRole("button", { name: "Kivo menu" }).click();
  const menu = page.getByRole("menu");
  await page.keyboard.press("ArrowDown");
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Check for updates");
  await page.keyboard.press("Escape");
  await menu.waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Kivo menu");
  await page.getByRole("button", { name: "Kivo menu" }).click();
  await page.getByRole("menuitem", { name: "About" }).click();
  const about = page.getByRole("dialog", { name: "About kivo" });
  await about.getByText("Version 0.1.0 · beta").waitFor();
  await shot(page, "about");
  await about.getByRole("button", { name: "Close" }).click();
  await about.waitFor({ state: "hidden" });
  await page.close();

  // The overlay: the pill with its five bars at the floor and the idle label.
  const hud = await openPage(browser, tokens, "hud");
  await hud.page.setViewportSize({ width: 420, height: 96 });
  await hud.page.locator(".hud[data-state=idle][data-kind=label]").waitFor();
  assert.equal(await hud.page.locator(".meter__bar").count(), 5);
  assert.equal(await hud.page.locator(".hud__text").textContent(), "Listening");
  assert.equal(
    await hud.page.evaluate(() => getComputedStyle(document.querySelector(".hud")).backgroundColor),
    "rgba(47, 44, 39, 0.92)",
  );
  await shot(hud.page, "hud-idle");
  // The overlay keeps the light tokens under a dark system theme.
  await hud.page.emulateMedia({ colorScheme: "dark" });
  assert.deepEqual(
    await hud.page.evaluate(() => {
      const cs = getComputedStyle(document.documentElement);
      return [
        cs.colorScheme,
        cs.getPropertyValue("--surface-app").trim(),
        cs.getPropertyValue("--text-primary").trim(),
      ];
    }),
    ["light", "#f5f4f0", "#2f2c27"],
  );
  assert.deepEqual(hud.problems, []);
  await hud.page.close();
  // The badge renders nothing while no recording is live.
  const badge = await openPage(browser, tokens, "recorder");
  await badge.page.waitForFunction(() => document.getElementById("recorder") !== null);
  assert.equal(await badge.page.locator(".badge").count(), 0);
  await badge.page.close();
});

test("the design kit: the frame's metrics match and the components behave", async () => {
  const { page, problems } = await openPage(browser, tokens, "main", "#kit");
  await page.setViewportSize({ width: 1500, height: 900 });
  await page.getByRole("heading", { name: "Design kit" }).waitFor();
  await page.evaluate(() => document.fonts.ready);
  await page.waitForFunction(
    () =>
      document.querySelectorAll(".kit__metrics tr").length === 9 &&
      [...document.querySelectorAll(".kit__metrics td:nth-child(3)")].every((td) => td.textContent !== "—"),
  );
  const verdicts = await page.$$eval(".kit__metrics tr", (rows) =>
    rows.map((r) => [r.cells[0].textContent, r.cells[3].textContent]),
  );
  assert.deepEqual(
    verdicts.filter(([, v]) => v !== "matches"),
    [],
  );

  // Tabs skip the disabled middle tab with the arrows, both ways.
  const tabs = page.getByRole("tablist", { name: "Sample tabs" });
  await tabs.getByRole("tab", { name: "One" }).focus();
  await page.keyboard.press("ArrowRight");
  assert.equal(await tabs.getByRole("tab", { name: "Three" }).getAttribute("aria-selected"), "true");
  await page.keyboard.press("ArrowLeft");
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "One");

  // A modal whose owner ignores closing stays open after Escape; the plain one closes.
  await page.getByRole("button", { name: "Open a dialog that stays" }).click();
  const stubborn = page.getByRole("dialog", { name: "A dialog whose owner ignores closing" });
  await stubborn.waitFor();
  await page.keyboard.press("Escape");
  assert.equal(await stubborn.isVisible(), true);
  await stubborn.getByRole("button", { name: "Really close" }).click();
  await stubborn.waitFor({ state: "hidden" });
  await page.getByRole("button", { name: "Open a dialog", exact: true }).click();
  const plain = page.getByRole("dialog", { name: "A sample dialog" });
  await plain.waitFor();
  await page.keyboard.press("Escape");
  await plain.waitFor({ state: "hidden" });

  // The popover opens 8 px under its trigger at its left edge, closes on Escape (focus back on the
  // trigger) and on a press outside, each after its closing motion.
  const trigger = page.getByRole("button", { name: "Open a popover" });
  await trigger.click();
  const pop = page.getByRole("dialog", { name: "Class colour" });
  await pop.waitFor();
  await page.waitForFunction(() => document.getAnimations().length === 0);
  const [t, p] = [await trigger.boundingBox(), await pop.boundingBox()];
  assert.deepEqual([Math.round(p.x - t.x), Math.round(p.y - (t.y + t.height))], [0, 8]);
  assert.ok(p.width >= 14 * 16 && p.width <= 22 * 16, `popover width ${p.width}`);
  assert.equal(await pop.getByRole("grid", { name: "Palette" }).getByRole("gridcell").count(), 16);
  await page.keyboard.press("Escape");
  await pop.waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Open a popover");
  await trigger.click();
  await pop.waitFor();
  await page.getByRole("heading", { name: "Design kit" }).click();
  await pop.waitFor({ state: "detached" });
  // The one anchored at its top right lines up with its trigger's right edge.
  const right = page.getByRole("button", { name: "From the right" });
  await right.click();
  const rpop = page.getByRole("dialog", { name: "Sample from the right" });
  await rpop.waitFor();
  await page.waitForFunction(() => document.getAnimations().length === 0);
  const [rt, rp] = [await right.boundingBox(), await rpop.boundingBox()];
  assert.equal(Math.round(rp.x + rp.width - (rt.x + rt.width)), 0);
  await right.click();
  await rpop.waitFor({ state: "detached" });

  // The multi-select well toggles each value on its own.
  const sources = page.getByRole("group", { name: "Sources" });
  await sources.getByRole("button", { name: "Dictations" }).click();
  assert.deepEqual(await sources.getByRole("button").evaluateAll((b) => b.map((x) => x.getAttribute("aria-pressed"))), [
    "true",
    "true",
    "false",
  ]);
  await sources.getByRole("button", { name: "Meetings" }).click();
  assert.deepEqual(await sources.getByRole("button").evaluateAll((b) => b.map((x) => x.getAttribute("aria-pressed"))), [
    "false",
    "true",
    "false",
  ]);

  // Readouts: bar rows and columns are meters with their texts; one column label in two shows.
  const editor = page.getByRole("meter", { name: "Editor" });
  assert.equal(await editor.getAttribute("aria-valuetext"), "62%");
  const fill = await editor.locator(".bar-row__fill").boundingBox();
  const track = await editor.locator(".bar-row__track").boundingBox();
  assert.ok(Math.abs(fill.width - track.width * 0.62) < 1, `fill ${fill.width} of ${track.width}`);
  // A tiny share still leaves room for its label.
  assert.equal(
    Math.round((await page.getByRole("meter", { name: "Notes" }).locator(".bar-row__fill").boundingBox()).width),
    36,
  );
  assert.equal(await page.getByRole("meter", { name: /dictations on/ }).count(), 14);
  assert.equal(await page.locator(".columns__label:not(.columns__label--hidden)").count(), 7);
  const tallest = await page.getByRole("meter", { name: "12 dictations on Thu" }).boundingBox();
  const half = await page.getByRole("meter", { name: "6 dictations on Mon" }).boundingBox();
  assert.ok(
    tallest.height > 100 && Math.abs(half.height * 2 - tallest.height) < 1.5,
    `${half.height} vs ${tallest.height}`,
  );
  assert.equal((await page.getByRole("meter", { name: "0 dictations on Sat" }).first().boundingBox()).height, 0);

  // The heatmap: 26 weeks ending with the week of 18 March 2026, the days after it are no data yet;
  // paging back moves a whole window and the newest end stays in view.
  const grid = page.getByRole("grid", { name: "Sample activity" });
  assert.equal(await grid.getByRole("gridcell").count(), 7 * 26);
  await grid.getByRole("gridcell", { name: "No data yet for Thu 19 Mar 2026" }).waitFor();
  assert.equal(await grid.locator(".heatmap__cell[data-date='2026-03-19']").getAttribute("data-level"), "0");
  const next = page.getByRole("button", { name: "Show the next 26 weeks" });
  const prev = page.getByRole("button", { name: "Show the previous 26 weeks" });
  assert.equal(await next.isDisabled(), true);
  await prev.click();
  await grid.locator(".heatmap__cell[data-date='2025-09-20']").waitFor();
  assert.equal(await grid.locator(".heatmap__cell[data-date='2026-03-18']").count(), 0);
  assert.equal(await next.isDisabled(), false);
  assert.equal(await prev.isDisabled(), true);
  await next.click();
  await grid.locator(".heatmap__cell[data-date='2026-03-18']").waitFor();

  assert.deepEqual(await unnamedControls(page), []);
  // The kit scrolls inside its own box: the screenshots show it whole in a window as tall as it is.
  // The sections of the meeting, onboarding and knowledge pieces, the knowledge ones from their own
  // script; the graph sample is drawn.
  for (const caption of [
    "Meeting — transcript",
    "Meeting — levels",
    "Meeting — the recording notice",
    "Onboarding — the meter and the keycap",
    "Meeting — gaps",
    "Knowledge — ontology and review",
    "Knowledge — Graph",
  ])
    await page.getByRole("heading", { name: caption, exact: true }).waitFor();
  await page.getByText("Shall we start with the budget?").first().waitFor();
  await page.getByRole("note").filter({ hasText: "was dropped before it reached the recording" }).waitFor();
  await page.getByTestId("graph-canvas").locator("canvas").first().waitFor({ state: "attached" });
  await page.getByRole("button", { name: "The notice on file" }).click();
  const onFile = page.getByRole("dialog", { name: "The recording notice" });
  await onFile.getByText(/^Accepted on .*, in Kivo 0\.1\.0, at wording version 1\./).waitFor();
  await onFile.getByRole("button", { name: "Close" }).last().click();
  await onFile.waitFor({ state: "hidden" });
  await page.setViewportSize({
    width: 1500,
    height: await page.evaluate(() => document.querySelector(".kit").scrollHeight),
  });
  await page.screenshot({ path: join(OUTPUT_DIR, "frontend-kit.png") });
  await page.getByRole("group", { name: "Theme" }).getByRole("button", { name: "Dark" }).click();
  await page.screenshot({ path: join(OUTPUT_DIR, "frontend-kit-dark.png") });
  assert.deepEqual(problems, []);
  await page.close();
});

test("the knowledge script loads the first time a knowledge view shows, and a failed load says so and can be tried again", async () => {
  const { page, problems } = await openPage(browser, tokens, "main", "#/dictation");
  const asked = [];
  page.on("request", (r) => asked.push(new URL(r.url()).pathname));
  await page.getByRole("navigation", { name: "Main" }).getByRole("button", { name: "Insights" }).click();
  await page.waitForFunction(() => location.hash.startsWith("#/insights"));
  await page.getByRole("tablist", { name: "Insights" }).waitFor();
  assert.deepEqual(
    asked.filter((p) => p.includes("Knowledge")),
    [],
  );

  await page.evaluate(() => (location.hash = "#/insights?view=knowledge"));
  // The Graph view draws its stage (whatever the graph commands answer in this build).
  await page.getByTestId("graph-canvas").waitFor({ state: "attached" });
  const chunk = asked.filter((p) => /\/assets\/Knowledge-[\w-]+\.(js|css)$/.test(p));
  assert.deepEqual(chunk.map((p) => p.split(".").pop()).sort(), ["css", "js"]);
  // Its own sheet is on the page: the graph container cancels the panel's padding on three sides.
  const margins = await page.locator(".knowledge__sub--graph").evaluate((el) => {
    const cs = getComputedStyle(el);
    return [cs.marginLeft, cs.marginRight, cs.marginBottom, cs.marginTop];
  });
  assert.deepEqual(margins, ["-40px", "-40px", "-40px", "0px"]);
  await shot(page, "knowledge");
  // The sub-view control navigates; the script is not fetched again.
  const control = page.getByRole("group", { name: "Knowledge view" });
  assert.equal(await control.getByRole("button", { name: "Graph" }).getAttribute("aria-pressed"), "true");
  await control.getByRole("button", { name: "Review" }).click();
  await page.waitForFunction(() => location.hash === "#/insights?view=knowledge&sub=review");
  await page.locator(".knowledge__sub[data-sub=review] > *").first().waitFor();
  assert.equal(asked.filter((p) => p.includes("Knowledge")).length, 2);
  assert.equal(await page.locator('link[rel=stylesheet][href*="Knowledge-"]').count(), 1);
  assert.deepEqual(await unnamedControls(page), []);
  assert.deepEqual(problems, []);
  await page.close();

  // A knowledge script that cannot be fetched: the tab says so under its header, the failure is
  // logged, nothing else breaks, and once the script can be fetched "Try again" shows the view.
  const broken = await openPage(browser, tokens, "main", "#/dictation");
  const warnings = [];
  broken.page.on("console", (m) => m.type() === "warning" && warnings.push(m.text()));
  await broken.page.route(/\/assets\/Knowledge-[\w-]+\.js/, (r) => r.abort());
  await broken.page.evaluate(() => (location.hash = "#/insights?view=knowledge&sub=ontology"));
  await broken.page.getByRole("tablist", { name: "Insights" }).waitFor();
  await until(() => warnings.some((w) => w.startsWith("knowledge-load failed")), 60000, "the failed load to be logged");
  assert.equal(await broken.page.locator(".knowledge").count(), 0);
  assert.equal(await broken.page.getByRole("group", { name: "Knowledge view" }).count(), 1);
  const failed = broken.page.getByRole("alert");
  assert.match(await failed.innerText(), /The ontology could not be shown\.\s+Its script could not be loaded\./);
  assert.deepEqual(await failed.getByRole("button").allInnerTexts(), [
    "Try again",
    "Open the graph",
    "Open the review inbox",
  ]);
  await broken.page.unroute(/\/assets\/Knowledge-[\w-]+\.js/);
  await failed.getByRole("button", { name: "Try again" }).click();
  await broken.page.locator(".knowledge__sub[data-sub=ontology] > *").first().waitFor();
  assert.equal(await broken.page.getByRole("alert").count(), 0);
  // Past the aborted import (the UI library reports the error its boundary caught), nothing failed.
  assert.deepEqual(
    broken.problems.filter(
      (p) => !/^console: TypeError: Failed to fetch dynamically imported module: .*\/assets\/Knowledge-/.test(p),
    ),
    [],
  );
  await broken.page.close();
});

// Its own backend on simulated devices and a fresh data folder, the overlay page watched from the
// page itself (each state, kind and text as it walks through them, in `window.seen`), and the main
// page that reports the presses.
async function dictationPages(t, launch = {}) {
  const own = launchKivo({
    display: x.display,
    args: ["--test-transport", "--simulated-devices"],
    files: { "config.toml": ONBOARDED },
    ...launch,
  });
  t.after(() => own.stop());
  const ownTokens = await own.tokens();
  // The events the backend has confirmed the overlay listens to (in `window.listened`): the first
  // render comes before the subscriptions, and an event sent before them is not the page's to hear.
  const hud = await openPage(browser, ownTokens, "hud", "", {
    fn: () => {
      window.listened = [];
      const Native = window.WebSocket;
      window.WebSocket = class extends Native {
        constructor(...a) {
          super(...a);
          const asked = new Map();
          const send = this.send.bind(this);
          this.send = (data) => {
            const m = typeof data === "string" ? JSON.parse(data) : null;
            if (m?.op === "event.listen") asked.set(m.id, m.args.event);
            return send(data);
          };
          this.addEventListener("message", (e) => {
            const m = JSON.parse(e.data);
            if (m.ok && asked.has(m.id)) window.listened.push(asked.get(m.id));
            asked.delete(m.id);
          });
        }
      };
    },
  });
  t.after(() => hud.page.close());
  await hud.page.setViewportSize({ width: 420, height: 96 });
  await hud.page.locator(".hud[data-state=idle][data-kind=label]").waitFor();
  await hud.page.waitForFunction(() =>
    ["kivo://state", "kivo://level", "kivo://problem", "kivo://partial", "kivo://code-mode"].every((e) =>
      window.listened.includes(e),
    ),
  );
  await hud.page.evaluate(() => {
    window.seen = [];
    window.tallestBar = 0;
    const note = () => {
      for (const bar of document.querySelectorAll(".meter__bar"))
        window.tallestBar = Math.max(
          window.tallestBar,
          Number(/scaleY\(([\d.]+)\)/.exec(bar.style.transform)?.[1] ?? 0),
        );
      const el = document.querySelector(".hud");
      const s = `${el?.dataset.state}/${el?.dataset.kind}/${el?.querySelector(".hud__text")?.textContent}`;
      if (window.seen.at(-1) !== s) window.seen.push(s);
    };
    new MutationObserver(note).observe(document.body, {
      subtree: true,
      attributes: true,
      childList: true,
      characterData: true,
    });
  });
  const main = await openPage(browser, ownTokens, "main", "#/dictation");
  t.after(() => main.page.close());
  await main.page.getByRole("navigation", { name: "Main" }).waitFor();
  const press = (down) => callElsewhere(main.page, ownTokens, "push_to_talk_from_hub", { down });
  return { own, ownTokens, hud, main, press };
}

test("a press reported by the main window reaches dictation: the overlay arms, names the missing model, and settles", async (t) => {
  // No speech model is installed in the fresh data folder.
  const { hud, press } = await dictationPages(t);
  assert.deepEqual(await press(true), { id: 1, ok: true, value: null });
  await hud.page
    .getByText(
      // No tray host runs on this desktop: the overlay sends the person to the window, not the tray.
      "Kivo needs to download its speech model before it can transcribe. Open Kivo's window to start the download.",
    )
    .waitFor();
  assert.equal(await hud.page.locator(".hud").getAttribute("data-kind"), "problem");
  assert.equal(await hud.page.locator(".meter").count(), 0, "a problem replaces the meter");
  await shot(hud.page, "hud-no-model");
  assert.deepEqual(await press(false), { id: 1, ok: true, value: null });
  await hud.page.locator(".hud[data-state=idle]").waitFor();
  const seen = await hud.page.evaluate(() => window.seen);
  // The press arms the overlay first; the problem may come while arming or with the return to idle.
  assert.ok(seen[0].startsWith("arming/"), `the press arms the overlay first (${seen.join(", ")})`);
  assert.ok(seen.at(-1).startsWith("idle/problem/"), `the overlay settles on the problem (${seen.join(", ")})`);
  assert.deepEqual(hud.problems, []);
});

test("a dictation over the WAV microphone walks the overlay through its states and shows the partial text", async (t) => {
  if (!KIVO_E2E_BINARY) return t.skip("no test build that transcribes (python3-onnx missing when CMake configured)");
  // The test build with the tone transducer: a low tone is heard as "a", a high one as "b".
  const { own, ownTokens, hud, main, press } = await dictationPages(t, {
    microphone: [
      [0, 0.3],
      [300, 0.5],
      [3000, 0.5],
      [0, 1.5],
    ],
  });
  // The model loads at start-up; a press before it is ready would only name the loading.
  await speechModelReady(main.page, ownTokens);
  assert.deepEqual(await press(true), { id: 1, ok: true, value: null });
  try {
    await hud.page.locator(".hud[data-kind=partial] .hud__text", { hasText: /^ab$/ }).waitFor();
  } catch (e) {
    // What the overlay went through, and what the program logged, for whoever reads the failure.
    const seen = await hud.page
      .evaluate(() => ({ seen: window.seen, listened: window.listened }))
      .catch(() => "(the page did not answer)");
    throw new Error(
      `${e.message}\nthe overlay: ${JSON.stringify(seen)}\nthe program's warnings: ${own.warnings().join("\n")}`,
      { cause: e },
    );
  }
  await shot(hud.page, "hud-partial");
  assert.deepEqual(await press(false), { id: 1, ok: true, value: null });
  await hud.page.locator(".hud[data-state=idle]").waitFor();
  const seen = await hud.page.evaluate(() => window.seen);
  const partials = seen.filter((s) => s.split("/")[1] === "partial").map((s) => s.split("/")[2]);
  // The states in their order (one the page renders in the same frame as the next may be passed over).
  const order = ["arming", "listening", "finishing", "formatting", "injecting", "idle"];
  const states = [...new Set(seen.map((s) => s.split("/")[0]))];
  assert.deepEqual(
    states,
    order.filter((s) => states.includes(s)),
    `the states in order (${seen.join(", ")})`,
  );
  for (const s of ["arming", "listening", "idle"])
    assert.ok(states.includes(s), `the overlay is ${s} on the way (${seen.join(", ")})`);
  assert.equal(states[0], "arming");
  // The partial text only grows as the tones are heard, to "ab" (on a busy machine both tones may be
  // decoded in one step, and then "a" is never shown alone).
  const grown = [...new Set(partials)];
  assert.equal(grown.at(-1), "ab", `the partial text ends as "ab" (${seen.join(", ")})`);
  assert.ok(
    grown.every((p, i) => p !== "" && "ab".startsWith(p) && (i === 0 || p.startsWith(grown[i - 1]))),
    `the partial text grows as the tones are heard (${seen.join(", ")})`,
  );
  // The tones (about -15 dB) lift the meter's centre bar well off its floor of 0.06.
  const tallest = await hud.page.evaluate(() => window.tallestBar);
  assert.ok(tallest > 0.5 && tallest < 1, `the meter follows the tones (tallest bar ${tallest})`);
  assert.equal(seen.at(-1).split("/")[0], "idle");
  assert.equal(
    seen.filter((s) => s.split("/")[1] === "problem").length,
    0,
    `no problem on the way (${seen.join(", ")})`,
  );
  assert.deepEqual(hud.problems, []);
});

test("the badge shows a live recording: phase, clock and title, pause and resume, and goes when it stops", async (t) => {
  if (!KIVO_E2E_BINARY) return t.skip("no test build that transcribes (python3-onnx missing when CMake configured)");
  const own = launchKivo({
    display: x.display,
    args: ["--test-transport", "--simulated-devices"],
    files: { "config.toml": ONBOARDED },
    microphone: [
      [300, 0.5],
      [0, 30],
    ],
  });
  t.after(() => own.stop());
  const ownTokens = await own.tokens();
  const badge = await openPage(browser, ownTokens, "recorder");
  t.after(() => badge.page.close());
  await badge.page.setViewportSize({ width: 420, height: 72 });
  await badge.page.waitForFunction(() => document.getElementById("recorder") !== null);
  const main = await openPage(browser, ownTokens, "main", "#/dictation");
  t.after(() => main.page.close());
  await speechModelReady(main.page, ownTokens);
  // A start refused under load ("no model", say) names the model's status and the program's warnings.
  await explainedByTheProgram(main.page, ownTokens, own, async () => {
    const call = async (cmd, args = {}) => {
      const reply = await callElsewhere(main.page, ownTokens, cmd, args);
      assert.equal(reply.ok, true, `${cmd}: ${JSON.stringify(reply)}`);
      return reply.value;
    };
    await call("acknowledge_meeting_consent", { screen: false });
    await call("start_meeting", { title: "Weekly <b>sync</b>", screen: false });

    const pill = badge.page.locator(".badge");
    await badge.page.locator(".badge[data-phase=recording]").waitFor();
    assert.equal(await pill.locator(".badge__label").textContent(), "Rec");
    // The title is outside text: shown as it is, never as markup.
    assert.equal(await pill.locator(".badge__title").textContent(), "Weekly <b>sync</b>");
    assert.equal(await pill.locator("b").count(), 0);
    // The clock runs while recording.
    await badge.page.waitForFunction(() =>
      /^0:0[1-9]$/.test(document.querySelector(".badge__clock")?.textContent ?? ""),
    );
    assert.deepEqual(await unnamedControls(badge.page), []);
    assert.equal(
      await badge.page
        .getByRole("button", { name: /^Hide the recording badge\. This does not stop the recording/ })
        .count(),
      1,
    );
    await shot(badge.page, "badge-recording");

    await badge.page.getByRole("button", { name: "Pause" }).click();
    await badge.page.locator(".badge[data-phase=paused]").waitFor();
    assert.equal(await pill.locator(".badge__label").textContent(), "Paused");
    await shot(badge.page, "badge-paused");
    await badge.page.getByRole("button", { name: "Resume" }).click();
    await badge.page.locator(".badge[data-phase=recording]").waitFor();
    await badge.page.getByRole("button", { name: "Stop", exact: true }).click();
    await pill.waitFor({ state: "detached", timeout: 60000 });
    assert.equal((await call("meeting_state")).live, null);
    assert.deepEqual(badge.problems, []);
  });
});
