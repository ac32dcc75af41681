// The knowledge views in Debian's Chromium (WebGL drawn by SwiftShader) against the real backend, on
// a data folder seeded with a graph of 1,000 entities and a card in each review queue. A view whose
// commands this build does not serve yet is skipped with their names.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  startXvfb,
  launchChromium,
  unnamedControls,
  openServed,
  callElsewhere,
  OUTPUT_DIR,
  animationsDone,
} from "./support.mjs";

let x, browser;

before(async () => {
  x = await startXvfb();
  browser = await launchChromium({ webgl: true });
});

after(async () => {
  if (browser) await browser.close();
  if (x) await x.stop();
});

const shot = (page, name) => page.screenshot({ path: join(OUTPUT_DIR, `knowledge-${name}.png`) });

async function view(t, fragment, commands, seed = ["graph=1000"]) {
  const s = await openServed(t, { browser, display: x.display, fragment, commands, seed });
  return s && { ...s, call: (cmd, args) => callElsewhere(s.page, s.tokens, cmd, args) };
}

// A screenshot of the stage decoded in the page, left in `window.kivoStage` (its image data) for the
// evaluation that follows.
async function loadStagePixels(page) {
  const box = await page.getByTestId("graph-canvas").boundingBox();
  const png = await page.screenshot({ clip: box, type: "png" });
  await page.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const c = document.createElement("canvas");
    c.width = img.width;
    c.height = img.height;
    const ctx = c.getContext("2d");
    ctx.drawImage(img, 0, 0);
    window.kivoStage = ctx.getImageData(0, 0, c.width, c.height);
  }, png.toString("base64"));
}

// How many distinct colours the canvas region of a screenshot holds: a blank stage has one or two.
async function canvasColours(page) {
  await loadStagePixels(page);
  return page.evaluate(() => {
    const d = window.kivoStage.data;
    const seen = new Set();
    for (let i = 0; i < d.length; i += 4 * 7) seen.add((d[i] >> 3) * 1024 + (d[i + 1] >> 3) * 32 + (d[i + 2] >> 3));
    return seen.size;
  });
}

// The selected square node's bands in a screenshot of the stage: the largest patch of the fill
// colour is the node; from its centre to the right the pixels must run through the fill, shell,
// border and ring colours, and near its corner the ring must still be there (a disc has none).
async function squareBands(page, colours) {
  await loadStagePixels(page);
  return page.evaluate((colours) => {
    const { width: w, height: h, data } = window.kivoStage;
    const at = (x, y) => [data[(y * w + x) * 4], data[(y * w + x) * 4 + 1], data[(y * w + x) * 4 + 2]];
    const near = (p, q, tol) => p.every((v, i) => Math.abs(v - q[i]) <= tol);
    const isFill = (x, y) => near(at(x, y), colours.fill, 4);
    // The largest 4-connected patch of the fill colour.
    const seen = new Uint8Array(w * h);
    let best = null;
    for (let y = 0; y < h; y++)
      for (let x = 0; x < w; x++) {
        if (seen[y * w + x] || !isFill(x, y)) continue;
        const stack = [[x, y]];
        seen[y * w + x] = 1;
        let n = 0;
        let [x0, x1, y0, y1] = [x, x, y, y];
        while (stack.length) {
          const [px, py] = stack.pop();
          n++;
          x0 = Math.min(x0, px);
          x1 = Math.max(x1, px);
          y0 = Math.min(y0, py);
          y1 = Math.max(y1, py);
          for (const [qx, qy] of [
            [px + 1, py],
            [px - 1, py],
            [px, py + 1],
            [px, py - 1],
          ]) {
            if (qx < 0 || qy < 0 || qx >= w || qy >= h || seen[qy * w + qx] || !isFill(qx, qy)) continue;
            seen[qy * w + qx] = 1;
            stack.push([qx, qy]);
          }
        }
        if (!best || n > best.n) best = { n, x: Math.round((x0 + x1) / 2), y: Math.round((y0 + y1) / 2) };
      }
    if (!best) return { centre: null, bands: [], corner: null };
    // Along the row to the right: each pixel named by the band colour it matches, runs merged.
    const names = Object.keys(colours);
    const bands = [];
    let ringEnd = null;
    for (let x = best.x; x < w; x++) {
      const name = names.find((k) => near(at(x, best.y), colours[k], 10)) ?? "other";
      if (name === "ring") ringEnd = x;
      if (bands.at(-1)?.name === name) bands.at(-1).px++;
      else bands.push({ name, px: 1 });
      if (name === "other" && ringEnd !== null) break;
    }
    const r0 = ringEnd === null ? 0 : ringEnd - best.x;
    const cx = best.x + Math.round(0.95 * r0);
    const cy = best.y + Math.round(0.95 * r0);
    const corner = names.find((k) => near(at(cx, cy), colours[k], 10)) ?? "other";
    return { centre: [best.x, best.y], r0, bands: bands.filter((b) => b.name !== "other" || b.px > 3), corner };
  }, colours);
}

// A colour of the theme mixed t toward another, as the canvas mixes them (per channel, rounded).
async function mixedColours(page, colorIndex) {
  return page.evaluate((index) => {
    const css = getComputedStyle(document.documentElement);
    const rgb = (v) => {
      let h = css.getPropertyValue(v).trim().replace(/^#/, "");
      if (h.length <= 4) h = [...h].map((c) => c + c).join("");
      return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16));
    };
    const mix = (a, b, t) => a.map((v, i) => Math.round(v + (b[i] - v) * t));
    const type = rgb(`--graph-cat-${(((index % 16) + 16) % 16) + 1}`);
    return {
      fill: mix(rgb("--graph-node-core"), type, 0.5),
      shell: mix(rgb("--graph-node-shell"), type, 0.14),
      border: mix(rgb("--graph-node-border"), type, 0.3),
      ring: mix(type, rgb("--graph-node-border"), 0.35),
    };
  }, colorIndex);
}

const setRange = (page, name, value) =>
  page.getByRole("slider", { name }).evaluate((el, v) => {
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    set.call(el, String(v));
    el.dispatchEvent(new Event("input", { bubbles: true }));
  }, value);

test("graph: 1,000 entities drawn, search and neighbourhood, the time scrubber in the route", async (t) => {
  const s = await view(t, "#/insights?view=knowledge", [
    "graph_overview",
    "graph_neighborhood",
    "graph_search_entities",
    "graph_entity_detail",
    "graph_status",
  ]);
  if (!s) return;
  const { page } = s;
  const counter = page.getByTestId("graph-counter");
  await page.waitForFunction(() =>
    /^showing 150 of \d+ entities/.test(document.querySelector("[data-testid=graph-counter]")?.textContent ?? ""),
  );
  // Up to the largest budget, one step at a time; the counter follows each answer.
  for (const n of [300, 600, 1000]) {
    await page.getByRole("button", { name: "Draw more entities" }).click();
    await page.waitForFunction(
      (n) => document.querySelector("[data-testid=graph-counter]")?.textContent?.startsWith(`showing ${n} of`),
      n,
    );
  }
  assert.equal(await page.getByRole("button", { name: "Draw more entities" }).isDisabled(), true);
  await page.getByText("Stabilizing…").waitFor({ state: "hidden", timeout: 60000 });
  assert.ok((await canvasColours(page)) > 20, "the stage holds a drawn graph, not a blank");
  assert.equal(await page.getByText("The graph needs WebGL, which is off on this machine.").count(), 0);
  await shot(page, "graph-1000");
  assert.deepEqual(await unnamedControls(page), []);

  // Search outside a neighbourhood asks the backend; picking a hit focuses its neighbourhood.
  const search = page.getByRole("searchbox", { name: "Search entities" });
  await search.fill("Entity 42");
  const hits = page.getByRole("listbox", { name: "Matches" });
  await hits
    .getByRole("option", { name: /^Entity 42\b/ })
    .first()
    .waitFor();
  await shot(page, "graph-search");
  await hits
    .getByRole("option")
    .filter({ hasText: /^Entity 42(?!\d)/ })
    .first()
    .click();
  await page.waitForFunction(() => /[?&]entity=\d+/.test(location.hash) && !/[?&]focus=/.test(location.hash));
  const entity = /[?&]entity=(\d+)/.exec(await page.evaluate(() => location.hash))[1];
  await page.getByRole("complementary", { name: "Entity" }).getByRole("heading", { name: "Entity 42" }).waitFor();
  // The neighbourhood: a few entities out of the whole graph.
  await page.waitForFunction(() =>
    /^showing \d{1,2} of/.test(document.querySelector("[data-testid=graph-counter]")?.textContent ?? ""),
  );
  await page.getByRole("searchbox", { name: "Search this neighbourhood" }).waitFor();
  await shot(page, "graph-neighbourhood");

  // The selected entity's class is drawn square: zoomed in on it, its four bands show in the ring,
  // border, shell and fill colours of its class.
  const { color, shape } = (await s.call("graph_entity_detail", { entity: Number(entity) })).value.entity;
  assert.equal(shape, "square");
  const colours = await mixedColours(page, color);
  await page.getByText("Stabilizing…").waitFor({ state: "hidden", timeout: 60000 });
  const before = await squareBands(page, colours);
  assert.ok(before.centre, "the selected node's fill is on the stage");
  const stage = await page.getByTestId("graph-canvas").boundingBox();
  await page.mouse.move(stage.x + before.centre[0], stage.y + before.centre[1]);
  // One wheel step at a time (the renderer drops steps that come too fast), each until the zoom is
  // done (the same picture twice), until the node's fill reaches 20 px from its centre.
  const settled = async () => {
    let now = await squareBands(page, colours);
    for (let last = null; JSON.stringify(now) !== JSON.stringify(last);)
      [last, now] = [now, await squareBands(page, colours)];
    return now;
  };
  for (let i = 0, fill = 0; i < 30 && fill < 20; i++) {
    await page.mouse.wheel(0, -240);
    fill = (await settled()).bands[0]?.px ?? 0;
  }
  await page.evaluate(() => (window.kivoHovered = window.kivoStage));
  // Off the stage, the node is drawn selected rather than hovered.
  await page.getByRole("searchbox", { name: "Search this neighbourhood" }).hover();
  const zoomed = await settled();
  await page.screenshot({
    path: join(OUTPUT_DIR, "knowledge-graph-square.png"),
    clip: { x: stage.x + zoomed.centre[0] - 80, y: stage.y + zoomed.centre[1] - 80, width: 160, height: 160 },
  });
  assert.ok(zoomed.r0 >= 25, `zoomed in, the node is large (${zoomed.r0} px)`);
  assert.deepEqual(
    zoomed.bands.slice(0, 4).map((b) => b.name),
    ["fill", "shell", "border", "ring"],
    JSON.stringify(zoomed),
  );
  assert.equal(zoomed.corner, "ring", "the ring reaches into the corner: a square, not a disc");
  // The hover card (white, above and to the right of the node) was there under the pointer and went
  // with it, though the renderer still counts the node as hovered once the pointer left the stage.
  const cardPixels = await page.evaluate(
    ({ centre: [x, y], r0 }) =>
      [window.kivoHovered, window.kivoStage].map(({ width, data }) => {
        const r = 1.08 * r0;
        let n = 0;
        for (let py = Math.round(y - 1.1 * r - 36); py < y - 1.1 * r - 10; py++)
          for (let px = Math.round(x + 0.9 * r + 3); px < x + 0.9 * r + 40; px++) {
            const i = (py * width + px) * 4;
            if (data[i] === 255 && data[i + 1] === 255 && data[i + 2] === 255) n++;
          }
        return n;
      }),
    zoomed,
  );
  assert.ok(cardPixels[0] > 200 && cardPixels[1] === 0, `the hover card's pixels, hovered and after: ${cardPixels}`);
  await page.getByRole("button", { name: "Fit" }).click();

  // Closing the panel keeps the neighbourhood in the route; "← Full graph" leaves it.
  await page.getByRole("complementary", { name: "Entity" }).getByRole("button", { name: "Close" }).click();
  await page.waitForFunction((id) => location.hash === `#/insights?view=knowledge&sub=graph&focus=${id}`, entity);
  await page.getByRole("button", { name: "← Full graph" }).click();
  await page.waitForFunction(() => location.hash === "#/insights?view=knowledge&sub=graph");
  await page.waitForFunction(() =>
    /^showing 1000 of/.test(document.querySelector("[data-testid=graph-counter]")?.textContent ?? ""),
  );

  // The scrubber: a day in the past goes into the route and counts the facts active then.
  const label = page.getByTestId("scrub-label");
  // Without `at` the cursor is now: this year, and the counter counts what is active.
  assert.equal(await label.textContent(), String(new Date().getUTCFullYear()));
  await setRange(page, "Date", Date.parse("2021-03-05T00:00:00Z"));
  await page.waitForFunction(() => /[?&]at=2021-03-0[45]/.test(location.hash));
  assert.equal(await label.textContent(), "2021");
  assert.match(await counter.textContent(), / · \d+ active$/);
  const active = Number(/(\d+) active$/.exec(await counter.textContent())[1]);
  const edges = Number(
    /of (\d+) facts|· (\d+) facts/
      .exec(await counter.textContent())
      .slice(1)
      .find(Boolean),
  );
  assert.ok(active > 0 && active < edges, `some but not all facts are active in 2021 (${active} of ${edges})`);
  await shot(page, "graph-2021");
  const jump = page.getByRole("group", { name: "Jump" });
  await jump.getByRole("button", { name: "All time" }).click();
  await page.waitForFunction(() => /[?&]at=all/.test(location.hash));
  assert.equal(await label.textContent(), "All time");
  await jump.getByRole("button", { name: "Now" }).click();
  await page.waitForFunction(() => !/[?&]at=/.test(location.hash));
  // Playback from all time starts at the range's first year; the route is written once it pauses.
  await jump.getByRole("button", { name: "All time" }).click();
  await page.waitForFunction(() => /[?&]at=all/.test(location.hash));
  const time = page.getByRole("group", { name: "Time" });
  await time.getByRole("button", { name: "Play" }).click();
  await page.waitForFunction(() =>
    /^20(19|2\d)$/.test(document.querySelector("[data-testid=scrub-label]")?.textContent ?? ""),
  );
  assert.match(await page.evaluate(() => location.hash), /[?&]at=all/, "the route waits while playing");
  await shot(page, "graph-playing");
  await time.getByRole("button", { name: "Pause" }).click();
  await page.waitForFunction(() => /[?&]at=20\d\d-\d\d-\d\d/.test(location.hash));

  // Played to the end, the cursor clears and a highlight sweeps once across the track. The sweep's
  // animation is held as it appears, looked at half way, and then run to its end.
  await page.evaluate(() => {
    window.kivoSweep = null;
    const watch = new MutationObserver(() => {
      const el = document.querySelector(".k-scrubber__sweep");
      if (!el) return;
      const [a] = el.getAnimations();
      a.pause();
      window.kivoSweep = { name: a.animationName, duration: a.effect.getTiming().duration };
      watch.disconnect();
    });
    watch.observe(document.body, { subtree: true, childList: true });
  });
  await setRange(page, "Date", Date.now() - 120 * 86_400_000);
  await time.getByRole("button", { name: "Play" }).click();
  await page.waitForFunction(() => window.kivoSweep !== null);
  assert.deepEqual(await page.evaluate(() => window.kivoSweep), { name: "k-scrub-sweep", duration: 700 });
  assert.equal(await label.textContent(), "All time");
  await time.getByRole("button", { name: "Play" }).waitFor();
  await page.evaluate(() => (document.querySelector(".k-scrubber__sweep").getAnimations()[0].currentTime = 350));
  await time.screenshot({ path: join(OUTPUT_DIR, "knowledge-graph-sweep.png") });
  await page.evaluate(() => document.querySelector(".k-scrubber__sweep").getAnimations()[0].finish());
  await page.locator(".k-scrubber__sweep").waitFor({ state: "detached" });
  assert.deepEqual(s.problems, []);
});

test("entity panel: a same-named entity merged in, then renamed; no save without a change", async (t) => {
  const s = await view(t, "#/insights?view=knowledge", [
    "graph_overview",
    "graph_neighborhood",
    "graph_entity_detail",
    "graph_update_entity",
    "graph_merge_entities",
    "ontology_get",
    "graph_search_entities",
  ]);
  if (!s) return;
  const { page, call } = s;
  const found = await call("graph_search_entities", { query: "Ada Lovelace", limit: 10, offset: null });
  const ada = found.value.entities.find((e) => e.disambiguator === "the mathematician");
  assert.ok(ada, "the seeded entity is found");
  await page.evaluate((id) => (location.hash = `#/insights?view=knowledge&sub=graph&entity=${id}`), ada.id);
  const panel = page.getByRole("complementary", { name: "Entity" });
  await panel.getByRole("heading", { name: "Ada Lovelace" }).waitFor();
  await panel.getByText("1 more entity shares this name.").waitFor();
  await shot(page, "entity-panel");
  await panel.getByRole("button", { name: "Merge in" }).click();
  const ask = page.getByRole("dialog", { name: "Merge into this entity?" });
  await ask.getByText("Ada Lovelace (", { exact: false }).waitFor();
  await ask.getByRole("button", { name: "Merge" }).click();
  await panel.getByText("Merged.").waitFor();
  assert.equal(await panel.getByText("shares this name").count(), 0);

  // Edit: the class select has no "Untyped" for a typed entity, and Save waits for a real change.
  await panel.getByRole("button", { name: "Edit" }).click();
  const name = panel.getByRole("textbox", { name: "Name" });
  await name.waitFor();
  const klass = panel.getByRole("combobox", { name: "Class" });
  await klass.locator("option").nth(1).waitFor({ state: "attached" });
  assert.equal(await klass.locator("option", { hasText: "Untyped" }).count(), 0);
  const save = panel.getByRole("button", { name: "Save" });
  await name.fill("  Ada Lovelace ");
  assert.equal(await save.isDisabled(), true, "the same name with spaces is no change");
  await name.fill("");
  await panel.getByText("A name is needed.").waitFor();
  await name.fill("Ada King");
  await save.click();
  await panel.getByText("Saved.").waitFor();
  await panel.getByRole("heading", { name: "Ada King" }).waitFor();
  const detail = await call("graph_entity_detail", { entity: Number(ada.id) });
  assert.equal(detail.value.entity.name, "Ada King");
  await shot(page, "entity-renamed");
  assert.deepEqual(await unnamedControls(page), []);
  assert.deepEqual(s.problems, []);
});

test("review: a decision in each queue, the history lists them and a merge is reverted", async (t) => {
  const s = await view(t, "#/insights?view=knowledge&sub=review", [
    "graph_review",
    "graph_review_history",
    "graph_decide_pending",
    "graph_decide_review",
    "graph_resolve_conflict",
    "graph_confirm_fact",
    "graph_reject_fact",
    "graph_decide_violation",
    "graph_decide_defect",
    "graph_revert_merge",
  ]);
  if (!s) return;
  const { page } = s;
  const rail = page.getByRole("navigation", { name: "Review queues" });
  const detail = (title) => page.getByRole("region", { name: title });
  // The first queue with a card is chosen.
  await detail("Awaiting your nod").waitFor();
  await shot(page, "review-pending");
  assert.deepEqual(await unnamedControls(page), []);
  const decideIn = async (queue, title, button) => {
    await rail.getByRole("button", { name: new RegExp(`^${queue}`) }).click();
    const d = detail(title);
    await d.locator("article").first().waitFor();
    const before = await d.locator("article").count();
    await d.locator("article").first().getByRole("button", { name: button, exact: true }).click();
    await page.waitForFunction(
      ({ title, before }) => {
        const region = [...document.querySelectorAll("section[aria-label]")].find(
          (s) => s.getAttribute("aria-label") === title,
        );
        return region && region.querySelectorAll("article").length < before;
      },
      { title, before },
    );
  };
  await decideIn("Awaiting your nod", "Awaiting your nod", "Confirm");
  await decideIn("Duplicates", "Possible duplicates", "Merge");
  await decideIn("Conflicts", "Temporal conflicts", "Keep both");
  await decideIn("Low confidence", "Low-confidence facts", "Confirm");
  await decideIn("Unconfirmed", "No longer stated", "Reject");
  await decideIn("Axioms", "Axiom violations", "Both are right");
  await decideIn("Ontology", "Ontology contradicts itself", "Leave it");
  // The merge just made is in the history and can be reverted.
  await rail.getByRole("button", { name: /^Merges/ }).click();
  await detail("Merge history").getByRole("button", { name: "Revert" }).click();
  await detail("Merge history").getByText("Reverted").waitFor();
  await rail.getByRole("button", { name: /^Decisions/ }).click();
  const decisions = detail("Decisions");
  await decisions.getByText("Merged", { exact: true }).first().waitFor();
  for (const tag of ["Kept both", "Let both stand", "Left a defect", "Reverted merge"])
    await decisions.getByText(tag, { exact: true }).first().waitFor();
  // Every line reads its parts from the stored detail: names where the store keeps them, else the
  // names of the entities and facts it keeps by id, never the ids themselves.
  const lines = await decisions.locator("li").allInnerTexts();
  assert.ok(lines.length >= 8, lines.join("\n"));
  assert.deepEqual(
    lines.filter((l) => l.includes("?")),
    [],
  );
  assert.deepEqual(
    lines.filter((l) => /\b(entity|fact) #\d+/.test(l)),
    [],
  );
  assert.ok(
    lines.some((l) => /Entity 3 — .+ → Entity 4/.test(l)),
    lines.join("\n"),
  );
  assert.ok(
    lines.some((l) => /Entity 11 — .+ → Entity 12/.test(l)),
    lines.join("\n"),
  );
  assert.ok(
    lines.some((l) => /Entity \d+ — .+ → .+ · vs · Entity \d+ — .+ → /.test(l)),
    lines.join("\n"),
  );
  await shot(page, "review-decisions");
  assert.deepEqual(s.problems, []);
});

test("review: a date typed on a card reaches the decision command in the form it reads", async (t) => {
  const s = await view(
    t,
    "#/insights?view=knowledge&sub=review",
    ["graph_review", "graph_resolve_conflict", "graph_close_fact", "graph_entity_detail", "graph_search_entities"],
    ["graph=20"],
  );
  if (!s) return;
  const { page, call } = s;
  const rail = page.getByRole("navigation", { name: "Review queues" });
  const closeOn = async (queue, title, field, button) => {
    await rail.getByRole("button", { name: new RegExp(`^${queue}`) }).click();
    const region = page.getByRole("region", { name: title });
    const id = await region.locator("article").first().getAttribute("data-review-id");
    const card = region.locator(`article[data-review-id="${id}"]`);
    await card.getByRole("textbox", { name: field }).fill("2024-02-03");
    await card.getByRole("button", { name: button }).click();
    await card.waitFor({ state: "detached" });
  };
  await closeOn("Conflicts", "Temporal conflicts", "Close the old fact on", /^Close old/);
  await closeOn("Unconfirmed", "No longer stated", "Close the fact on", "Close at 2024-02-03");
  // Both facts now end on that day.
  for (const [name, other] of [
    ["Entity 7", "Entity 8"],
    ["Entity 11", "Entity 12"],
  ]) {
    const hit = (await call("graph_search_entities", { query: name, limit: 10, offset: null })).value.entities.find(
      (e) => e.name === name,
    );
    const facts = (await call("graph_entity_detail", { entity: hit.id })).value.facts;
    assert.ok(
      facts.some((f) => f.other_name === other && f.valid_to === "2024-02-03"),
      JSON.stringify(facts.filter((f) => f.other_name === other)),
    );
  }
  assert.equal(await page.getByText(/bad_date/).count(), 0);
  assert.deepEqual(s.problems, []);
});

// A person confirms what the extraction doubted, in either queue that asks, then the reasoner and the
// Review screen run again: neither statement is asked about again as a low-confidence fact.
test("review: a confirmed fact stays confirmed through inference and a reload", async (t) => {
  const s = await view(
    t,
    "#/insights?view=knowledge&sub=review",
    ["graph_review", "graph_decide_pending", "graph_confirm_fact", "graph_run_inference"],
    ["graph=20", "chain=1"],
  );
  if (!s) return;
  const { page, call } = s;
  const rail = page.getByRole("navigation", { name: "Review queues" });
  const confirmIn = async (queue, title, text) => {
    await rail.getByRole("button", { name: new RegExp(`^${queue}`) }).click();
    const card = page.getByRole("region", { name: title }).locator("article").filter({ hasText: text });
    await card.getByRole("button", { name: "Confirm", exact: true }).click();
    await card.waitFor({ state: "detached" });
  };
  await confirmIn("Awaiting your nod", "Awaiting your nod", "Entity 3");
  await confirmIn("Low confidence", "Low-confidence facts", "Desk");
  const lowconf = async () => (await call("graph_review", { queue: "lowconf", limit: 50, offset: null })).value;
  const low = (page) => page.items.map((i) => `${i.subject_name} → ${i.object_name}`);
  assert.deepEqual(low(await lowconf()), ["Entity 5 → Entity 6"]);
  assert.equal((await call("graph_run_inference", {})).error, undefined);
  assert.deepEqual(low(await lowconf()), ["Entity 5 → Entity 6"]);
  await page.reload();
  await rail.getByRole("button", { name: /^Low confidence/ }).click();
  const region = page.getByRole("region", { name: "Low-confidence facts" });
  await region.locator("article").filter({ hasText: "Entity 5" }).waitFor();
  assert.equal(await region.locator("article").count(), 1);
  await shot(page, "review-confirmed-stay");
  assert.deepEqual(s.problems, []);
});

test("graph after reasoning: a derived fact beside a stored fact of the same id, its premise rejected in Review", async (t) => {
  const s = await view(
    t,
    "#/insights?view=knowledge",
    ["graph_overview", "graph_run_inference", "graph_review", "graph_reject_fact"],
    ["graph=20", "chain=1"],
  );
  if (!s) return;
  const { page, call } = s;
  const counter = page.getByTestId("graph-counter");
  await counter.filter({ hasText: /entities/ }).waitFor();
  // The reasoner derives Desk located in City; derived ids are counted apart from stored ones, so the
  // first derived fact has the id of the first stored fact.
  assert.equal((await call("graph_run_inference", {})).error, undefined);
  const overview = async () => (await call("graph_overview", { limit: null, at: null, sources: false })).value;
  const before = await overview();
  const derived = before.edges.filter((e) => e.derived);
  const stored = new Set(before.edges.filter((e) => !e.derived).map((e) => e.id));
  assert.ok(derived.length >= 1, "the chain derives a fact");
  assert.ok(
    derived.some((d) => stored.has(d.id)),
    "a derived id is also a stored fact's id in the view",
  );
  await page.reload();
  await counter.filter({ hasText: /entities/ }).waitFor();
  await page.getByText("Stabilizing…").waitFor({ state: "hidden", timeout: 60000 });
  assert.equal(await page.getByRole("alert").count(), 0);
  assert.ok((await canvasColours(page)) > 5, "the stage holds a drawn graph, not a blank");
  // Rejecting the low-confidence premise in Review takes the derivation along at once.
  await page.evaluate(() => (location.hash = "#/insights?view=knowledge&sub=review"));
  await page
    .getByRole("navigation", { name: "Review queues" })
    .getByRole("button", { name: /^Low confidence/ })
    .click();
  const card = page
    .getByRole("region", { name: "Low-confidence facts" })
    .locator("article")
    .filter({ hasText: "Desk" });
  await card.getByRole("button", { name: "Reject", exact: true }).click();
  await card.waitFor({ state: "detached" });
  const desk = before.nodes.find((n) => n.name === "Desk").id;
  const rejected = before.edges.find((e) => !e.derived && e.source === desk).id;
  const resting = derived.filter((d) => d.premises.includes(rejected));
  assert.ok(resting.length >= 1, "a derivation rests on the rejected fact");
  const after = (await overview()).edges;
  assert.equal(
    after.some((e) => e.id === rejected && !e.derived),
    false,
  );
  assert.deepEqual(
    after
      .filter((e) => e.derived)
      .map((e) => e.id)
      .sort(),
    derived
      .filter((d) => !d.premises.includes(rejected))
      .map((e) => e.id)
      .sort(),
  );
  // Every view still shows, now and after a reload.
  for (const sub of ["ontology", "review", "graph"]) {
    await page.evaluate((sub) => (location.hash = `#/insights?view=knowledge&sub=${sub}`), sub);
    await page.locator(`.knowledge__sub[data-sub=${sub}] > *`).first().waitFor();
    assert.equal(await page.getByRole("alert").count(), 0, sub);
  }
  await page.reload();
  await counter.filter({ hasText: /entities/ }).waitFor();
  assert.equal(await page.getByRole("alert").count(), 0);
  await shot(page, "graph-after-reject");
  assert.deepEqual(s.problems, []);
});

test("ontology: a class created, edited and deleted; the pack exported and imported", async (t) => {
  const s = await view(t, "#/insights?view=knowledge&sub=ontology", [
    "ontology_get",
    "ontology_create_entity_type",
    "ontology_update_entity_type",
    "ontology_delete_entity_type",
    "ontology_entity_instances",
    "ontology_export_pack",
    "ontology_import_preview",
    "ontology_import_apply",
  ]);
  if (!s) return;
  const { page, call } = s;
  const rail = page.getByRole("navigation", { name: "Ontology" });
  await rail.getByRole("button", { name: "New class" }).click();
  const form = page.getByRole("form", { name: "New class" });
  await form.getByRole("textbox", { name: "Key" }).fill("contract");
  await form.getByRole("textbox", { name: "Label" }).fill("Contract");
  await form.getByRole("textbox", { name: "Description" }).fill("A signed agreement.");
  await shot(page, "ontology-new-class");
  await form.getByRole("button", { name: "Save" }).click();
  // The class form (its name follows the saved label).
  const saved = page.locator(".k-onto__card > form.k-form");
  await saved.getByText("Created", { exact: true }).waitFor();
  await rail.getByRole("button", { name: "Contract", exact: true }).waitFor();
  const created = (await call("ontology_get", {})).value.entity_types.find((c) => c.key === "contract");
  assert.equal(created.description, "A signed agreement.");

  // Edited: a new label and the square shape.
  await saved.getByRole("textbox", { name: "Label" }).fill("Signed contract");
  await saved.getByRole("group", { name: "Shape" }).getByRole("button", { name: "Square" }).click();
  await saved.getByRole("button", { name: "Save" }).click();
  await saved.getByText("Saved", { exact: true }).waitFor();
  await rail.getByRole("button", { name: "Signed contract", exact: true }).waitFor();
  const edited = (await call("ontology_get", {})).value.entity_types.find((c) => c.key === "contract");
  assert.deepEqual([edited.label, edited.shape], ["Signed contract", "square"]);
  assert.deepEqual(await unnamedControls(page), []);

  // Exported as a download, deleted, and brought back by importing the exported pack.
  await rail.getByRole("button", { name: "Import" }).click();
  const card = page.getByRole("region", { name: "Import" });
  const download = page.waitForEvent("download");
  await card.getByRole("button", { name: "Export" }).click();
  const file = await download;
  const dir = mkdtempSync(join(tmpdir(), "kivo-pack-"));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const packPath = join(dir, file.suggestedFilename());
  await file.saveAs(packPath);
  assert.equal(file.suggestedFilename(), "kivo-ontology.json");
  assert.match(readFileSync(packPath, "utf8"), /contract/);
  await card.getByText("Saved kivo-ontology.json").waitFor();

  // Delete asks first: Cancel keeps the class; the question's Delete deletes it.
  await rail.getByRole("button", { name: "Signed contract", exact: true }).click();
  const question = page.getByRole("dialog", { name: "Delete this class?" });
  await saved.getByRole("button", { name: "Delete" }).click();
  await question.getByText("“Signed contract” will be removed from the ontology. This cannot be undone.").waitFor();
  await shot(page, "ontology-delete-question");
  await question.getByRole("button", { name: "Cancel" }).click();
  await question.waitFor({ state: "hidden" });
  assert.equal(
    (await call("ontology_get", {})).value.entity_types.some((c) => c.key === "contract"),
    true,
    "a cancelled question deletes nothing",
  );
  await saved.getByRole("button", { name: "Delete" }).click();
  await question.getByRole("button", { name: "Delete" }).click();
  await rail.getByRole("button", { name: "Signed contract", exact: true }).waitFor({ state: "detached" });
  assert.equal(
    (await call("ontology_get", {})).value.entity_types.some((c) => c.key === "contract"),
    false,
  );

  await rail.getByRole("button", { name: "Import" }).click();
  await card.locator("input[type=file]").setInputFiles(packPath);
  await card.getByText(/kivo-ontology\.json · \d+ KB/).waitFor();
  await card.getByText(/triples$/).waitFor();
  // Only the deleted class is new; the classes stored as the pack has them are unchanged, not updated.
  const classesRow = card.locator(".k-plan__row", { hasText: "Classes" });
  await classesRow.getByText("1 new", { exact: true }).waitFor();
  await classesRow.getByText(/^\d+ unchanged$/).waitFor();
  assert.equal(await classesRow.getByText(/updated/).count(), 0);
  await shot(page, "ontology-import-plan");
  await card.getByRole("button", { name: "Import", exact: true }).click();
  await card.getByText("Imported — 1 classes created, 0 updated.", { exact: true }).waitFor();
  assert.equal(
    (await call("ontology_get", {})).value.entity_types.some((c) => c.key === "contract"),
    true,
  );
  // A pack that would close facts, brings a class with no description and an attribute whose key the
  // ontology holds as a relation: each warned of before anything is imported; Cancel imports nothing.
  const warned = {
    version: 1,
    classes: [{ key: "gadget", label: "Gadget" }],
    relations: [
      {
        key: "reports_to",
        label: "reports to",
        description: "Whom one answers to.",
        kind: "relation",
        temporal: "state",
        functional: true,
        domains: ["gadget"],
        ranges: ["gadget"],
      },
      {
        key: "works_at",
        label: "works at",
        description: "Taken.",
        kind: "attribute",
        temporal: "state",
        datatype: "text",
        domains: ["gadget"],
      },
    ],
  };
  writeFileSync(join(dir, "warned.json"), JSON.stringify(warned));
  await card.locator("input[type=file]").setInputFiles(join(dir, "warned.json"));
  for (const title of [
    "1 relation declares itself functional",
    "1 class arrives with no description",
    "1 key is already taken",
  ])
    await card.getByText(title, { exact: true }).waitFor();
  await card.getByText("A new fact closes the old one. Review the conflicts after import.").waitFor();
  await card.getByText("Left alone — rename the existing one first.").waitFor();
  await shot(page, "ontology-import-warnings");
  await card.getByRole("button", { name: "Cancel" }).click();
  await card.getByText("1 key is already taken").waitFor({ state: "detached" });
  assert.equal(
    (await call("ontology_get", {})).value.entity_types.some((c) => c.key === "gadget"),
    false,
  );
  // The built-in ontology comes back after a question.
  await card.getByRole("button", { name: "Restore builtin" }).click();
  const restore = page.getByRole("dialog", { name: "Restore the builtin ontology?" });
  await restore.getByText("Classes and properties go back to the pack Kivo ships with.").waitFor();
  await restore.getByRole("button", { name: "Restore" }).click();
  await card.getByText("Builtin ontology restored.", { exact: true }).waitFor();
  writeFileSync(join(dir, "broken.json"), "{ not json");
  await card.locator("input[type=file]").setInputFiles(join(dir, "broken.json"));
  // A file that is no pack reads as a sentence, not as the backend's code.
  await card.getByText("That file is not an ontology pack Kivo can read.").waitFor();
  assert.equal(await card.getByText(/bad_pack/).count(), 0);
  assert.deepEqual(s.problems, []);
});

// The owner entity "You" is drawn in the graph but is not one of the entities the graph has learned:
// the explorer's counter and Settings count the same entities.
test("graph and Settings: one entity count, the owner drawn and not counted", async (t) => {
  const s = await view(t, "#/insights?view=knowledge&sub=graph", ["graph_overview", "graph_counts"], ["graph=20"]);
  if (!s) return;
  const { page, call } = s;
  const counter = page.getByTestId("graph-counter");
  await counter.filter({ hasText: /entities/ }).waitFor();
  const overview = (await call("graph_overview", { limit: null, at: null, sources: false })).value;
  assert.ok(
    overview.nodes.some((n) => n.id === 1 && n.name === "You"),
    "the owner entity is drawn",
  );
  const drawn = Number(/^(\d+) entities/.exec(await counter.textContent())?.[1]);
  assert.equal(drawn, overview.nodes.length - 1);
  assert.equal(overview.total_nodes, drawn);
  await page.evaluate(() => (location.hash = "#/dictation?settings=privacy"));
  const dialog = page.getByRole("dialog", { name: "Settings" });
  await dialog.getByText(`${drawn} entities and `).waitFor();
  const entities = dialog.locator("dt", { hasText: /^Entities$/ }).locator("xpath=following-sibling::dd[1]");
  assert.equal(await entities.textContent(), String(drawn));
  assert.equal((await call("graph_counts", {})).value.entities, drawn);
  await entities.scrollIntoViewIfNeeded();
  await shot(page, "settings-graph-count");
  assert.deepEqual(s.problems, []);
});

// In a 900x600 window the time scrubber spans the canvas: it covers none of the canvas controls (each
// is what a press at its centre reaches) and the counter is whole.
test("graph at 900x600: the scrubber leaves the canvas controls and the counter uncovered", async (t) => {
  const s = await view(t, "#/insights?view=knowledge&sub=graph", ["graph_overview"], ["graph=20"]);
  if (!s) return;
  const { page } = s;
  await page.setViewportSize({ width: 900, height: 600 });
  await page
    .getByTestId("graph-counter")
    .filter({ hasText: /entities/ })
    .waitFor();
  await page.getByRole("group", { name: "Time" }).waitFor();
  await animationsDone(page);
  const covered = await page.evaluate(() =>
    [...document.querySelectorAll(".k-tower button, .k-stepper button")].flatMap((b) => {
      const r = b.getBoundingClientRect();
      const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return b.contains(top)
        ? []
        : [`${b.getAttribute("aria-label") ?? b.textContent.trim()} is under ${top?.closest("[class]")?.className}`];
    }),
  );
  assert.deepEqual(covered, []);
  for (const name of ["Zoom in", "Zoom out", "Fit"])
    assert.ok(await page.getByRole("button", { name, exact: true }).isVisible(), name);
  const counter = await page.evaluate(() => {
    const c = document.querySelector("[data-testid=graph-counter]").getBoundingClientRect();
    const e = document.querySelector(".graph-explorer").getBoundingClientRect();
    return {
      inside: c.left >= e.left && c.right <= e.right && c.top >= e.top,
      whole: document.querySelector("[data-testid=graph-counter]").scrollWidth <= Math.ceil(c.width),
    };
  });
  assert.deepEqual(counter, { inside: true, whole: true });
  // The class legend takes a row of its own: every pill whole and in sight (what a press at its
  // centre reaches), none over the canvas controls' column.
  const pills = () =>
    page.evaluate(() => {
      const explorer = document.querySelector(".graph-explorer").getBoundingClientRect();
      const tower = document.querySelector(".k-tower").getBoundingClientRect();
      return [...document.querySelectorAll(".k-legend .k-pill")].map((p) => {
        const r = p.getBoundingClientRect();
        const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return {
          label: p.textContent.trim(),
          whole: p.scrollWidth <= Math.ceil(r.width) && r.left >= explorer.left && r.right <= explorer.right,
          seen: p.contains(top),
          clear: r.bottom <= tower.top || r.left >= tower.right,
        };
      });
    });
  const legend = await pills();
  assert.deepEqual(
    legend.filter((p) => !p.whole || !p.seen || !p.clear),
    [],
  );
  for (const label of ["Customer", "Goal"])
    assert.ok(
      legend.some((p) => p.label === label),
      `${label} has a pill`,
    );
  // Once the layout has settled, no node label is drawn under the controls over the canvas.
  await page.getByText("Stabilizing…").waitFor({ state: "detached", timeout: 60000 });
  await animationsDone(page);
  const underControls = await page.evaluate(() => {
    const labels = document.querySelector(".graph-canvas__stage canvas.sigma-labels");
    const box = labels.getBoundingClientRect();
    const scale = labels.width / box.width;
    const ctx = labels.getContext("2d");
    const controls = [
      ...document.querySelectorAll(".k-legend > *, .k-search, .k-tower__block, .k-stepper, .k-scrubber"),
    ];
    return controls.flatMap((c) => {
      const r = c.getBoundingClientRect();
      const x = Math.max(0, Math.floor((r.left - box.left) * scale));
      const y = Math.max(0, Math.floor((r.top - box.top) * scale));
      const w = Math.min(labels.width - x, Math.ceil(r.width * scale));
      const h = Math.min(labels.height - y, Math.ceil(r.height * scale));
      if (w <= 0 || h <= 0) return [];
      const px = ctx.getImageData(x, y, w, h).data;
      let drawn = 0;
      for (let i = 3; i < px.length; i += 4) if (px[i] > 0) drawn++;
      return drawn > 0 ? [`${c.className} covers ${drawn} label pixels`] : [];
    });
  });
  assert.deepEqual(underControls, []);
  await shot(page, "graph-900x600");
  // The legend's order is the same when the view is read again.
  await page.reload();
  await page
    .getByTestId("graph-counter")
    .filter({ hasText: /entities/ })
    .waitFor();
  assert.deepEqual(
    (await pills()).map((p) => p.label),
    legend.map((p) => p.label),
  );
  assert.deepEqual(s.problems, []);
});

test("keyboard: arrows pick a search match, Escape closes the entity panel, a decision keeps focus on the next card", async (t) => {
  const s = await view(
    t,
    "#/insights?view=knowledge",
    [
      "graph_overview",
      "graph_neighborhood",
      "graph_search_entities",
      "graph_entity_detail",
      "graph_review",
      "graph_confirm_fact",
    ],
    ["graph=200", "chain=1"],
  );
  if (!s) return;
  const { page } = s;
  const focused = () =>
    page.evaluate(() => {
      const a = document.activeElement;
      return {
        tag: a?.tagName ?? "",
        name: a?.getAttribute("aria-label") || a?.textContent?.trim() || "",
        card: a?.closest("[data-review-id]")?.getAttribute("data-review-id") ?? null,
      };
    });

  // Down twice, up once: the first match is the active option; Enter picks it.
  const search = page.getByRole("searchbox", { name: "Search entities" });
  await search.fill("Entity 4");
  const options = page.getByRole("listbox", { name: "Matches" }).getByRole("option");
  await options.nth(2).waitFor();
  for (const key of ["ArrowDown", "ArrowDown", "ArrowUp"]) await search.press(key);
  assert.equal(await options.nth(0).getAttribute("aria-selected"), "true");
  assert.equal(await options.nth(1).getAttribute("aria-selected"), "false");
  const active = await search.getAttribute("aria-activedescendant");
  assert.equal(active, await options.nth(0).getAttribute("id"), "the box points at the active option");
  const picked = (await options.nth(0).locator(".k-search__name").textContent()).trim();
  await shot(page, "search-keyboard");
  await search.press("Enter");
  const panel = page.getByRole("complementary", { name: "Entity" });
  await panel.getByRole("heading", { name: picked.split(" · ")[0] }).waitFor();

  // Escape in the edit form leaves the form only; the next one closes the panel, and the keyboard
  // goes back to the search box instead of the top of the page.
  await panel.getByRole("button", { name: "Edit" }).click();
  const name = panel.getByRole("textbox", { name: "Name" });
  await name.waitFor();
  await name.press("Escape");
  await name.waitFor({ state: "detached" });
  assert.equal(await panel.count(), 1, "the panel stays when Escape leaves the form");
  await panel.getByRole("button", { name: "Edit" }).focus();
  await page.keyboard.press("Escape");
  await panel.waitFor({ state: "detached" });
  assert.doesNotMatch(await page.evaluate(() => location.hash), /[?&]entity=/);
  assert.match((await focused()).name, /^Search/);

  // Review: two low-confidence facts. Confirming the first by keyboard leaves focus on the second
  // card's Confirm; confirming that one leaves it on the list, not the top of the page.
  await page.evaluate(() => (location.hash = "#/insights?view=knowledge&sub=review&queue=lowconf"));
  const region = page.getByRole("region", { name: "Low-confidence facts" });
  const cards = region.locator("article");
  await cards.nth(1).waitFor();
  assert.equal(await cards.count(), 2);
  const second = await cards.nth(1).getAttribute("data-review-id");
  await cards.nth(0).getByRole("button", { name: "Confirm", exact: true }).focus();
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.querySelectorAll("[data-review-id]").length === 1);
  await page.waitForFunction(
    (id) => document.activeElement?.closest("[data-review-id]")?.getAttribute("data-review-id") === id,
    second,
  );
  assert.deepEqual(await focused(), { tag: "BUTTON", name: "Confirm", card: second });
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.querySelectorAll("[data-review-id]").length === 0);
  await page.waitForFunction(() => document.activeElement?.classList.contains("k-review__list"));
  assert.deepEqual(s.problems, []);
});
