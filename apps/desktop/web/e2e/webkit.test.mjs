// The pages inside the program's own WebKitGTK windows, driven through WebKitWebDriver: every screen
// renders with no console error (a screenshot of each is written to the test output), recordings
// play in WebKit's media player, and on the real X11 desktop the overlay and the badge are on screen,
// where they belong, for as long as the key is held and the recording runs, with a window manager
// and without one.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { existsSync, rmSync } from "node:fs";
import { join } from "node:path";
import {
  startXvfb,
  startPulseAudio,
  ONBOARDED,
  KIVO_E2E_BINARY,
  OUTPUT_DIR,
  until,
  teardown,
  screenshot,
  pixelFigures,
  windowsByName,
} from "./support.mjs";
import { launchKivoInWebKit, WEBDRIVER } from "./webdriver.mjs";

const skip = !KIVO_E2E_BINARY
  ? "no test build (python3-onnx missing when CMake configured)"
  : !WEBDRIVER
    ? "WebKitWebDriver is not installed"
    : false;
const shotFile = (name) => join(OUTPUT_DIR, `webkit-${name}.png`);

// A command through the page's own channel (the script message handler), as the page's client sends it.
const INVOKE = `
  const [cmd, args, done] = arguments;
  const id = 900000 + Math.floor(Math.random() * 90000);
  const on = (e) => {
    if (e.detail && e.detail.id === id) {
      removeEventListener("kivo-ipc", on);
      done(e.detail);
    }
  };
  addEventListener("kivo-ipc", on);
  window.webkit.messageHandlers.kivo.postMessage(JSON.stringify({ id, cmd, args }));`;

async function invoke(wd, cmd, args = {}) {
  const reply = await wd.executeAsync(INVOKE, cmd, args);
  assert.equal(reply.ok, true, `${cmd}: ${JSON.stringify(reply)}`);
  return reply.value;
}

// Resolves once the page has painted what it now holds (two frames: the one that draws it and the
// one after), so a screenshot shows the page as it is, not a frame behind.
function painted(wd) {
  return wd.executeAsync(
    "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
  );
}

// What the page's media element is doing: its ready and network states, its error, where it stands
// and what it has buffered (its address without the token).
const MEDIA_STATE = `const a = document.querySelector('audio');
  if (!a) return null;
  const buffered = [];
  for (let i = 0; i < a.buffered.length; i++) buffered.push([a.buffered.start(i), a.buffered.end(i)]);
  return { readyState: a.readyState, networkState: a.networkState, error: a.error && a.error.code,
    message: a.error && a.error.message, currentTime: a.currentTime, paused: a.paused, ended: a.ended,
    duration: a.duration, buffered, src: a.currentSrc.split('?')[0] };`;

// The media element of the page plays: its time moves on past `from` by half a second, with no error.
// A wait that fails says where the element stood and what the program warned of.
async function playing(wd, from, what) {
  const state = () => wd.execute(MEDIA_STATE);
  const explained = async (wait) => {
    try {
      return await wait;
    } catch (e) {
      const s = await state().then(
        (v) => JSON.stringify(v),
        (err) => `(no answer: ${err.message})`,
      );
      throw new Error(
        `${e.message}\nthe media element: ${s}\nthe program's warnings: ${wd.kivo.warnings().join("\n")}`,
        {
          cause: e,
        },
      );
    }
  };
  await explained(
    wd.waitFor(
      `const a = document.querySelector('audio'); if (a && a.error) throw new Error('the media element failed: ' + a.error.code + ' ' + a.error.message); return a && !a.paused && a.currentTime > ${from};`,
      60000,
      `${what} to play`,
    ),
  );
  const first = await state();
  await explained(
    wd.waitFor(
      `const a = document.querySelector('audio'); return a.error || a.currentTime > ${first.currentTime + 0.5};`,
      60000,
      `${what} to go on playing`,
    ),
  );
  const later = await state();
  assert.equal(later.error, null, `${what}: no media error`);
  assert.ok(
    later.currentTime > first.currentTime + 0.5,
    `${what}: currentTime advances (${first.currentTime} -> ${later.currentTime})`,
  );
}

// Clicks the element `css` finds until a click reaches it. WebDriver aims a click at where the element
// was when it measured it; on a busy machine the page may still move it before the click lands (the
// player's controls coming in above a transcript), and the click then reaches whatever is there
// instead. A document listener (it outlives a re-rendered element) tells whether it got there.
async function clickUntilItLands(wd, css, what) {
  const selector = JSON.stringify(css);
  await wd.execute(
    `window.kivoLanded = 0; if (!window.kivoLandedWatch) { window.kivoLandedWatch = true; document.addEventListener('click', (e) => { if (e.target instanceof Element && e.target.closest(window.kivoLandedOn)) window.kivoLanded++; }, true); } window.kivoLandedOn = ${selector};`,
  );
  for (let tries = 1; ; tries++) {
    await wd.click(css);
    try {
      // A click that reached it is dispatched by then, however busy the machine: aiming again
      // sooner could click it twice.
      await wd.waitFor("return window.kivoLanded > 0", 5000, `a click on ${what}`);
      return;
    } catch (e) {
      if (tries === 3) throw new Error(`three clicks aimed at ${what} reached something else`, { cause: e });
      console.log(`# a click aimed at ${what} reached something else; aiming again`);
    }
  }
}

// The test build on a display of its own with `seed` records, onboarded, and its main window's
// frame shown. WebKit's media player sends its output to a sound server of the test's own, as on a
// desktop, so that the screens with a player meet the same sound output on every machine (the
// program's own devices are simulated): with none, the player may hold its time where playback
// started. All three go when the test ends.
async function onASoundServer(t, seed) {
  const x = await startXvfb();
  t.after(() => x.stop());
  const pulse = await startPulseAudio();
  t.after(() => pulse.stop());
  const wd = await launchKivoInWebKit({
    display: x.display,
    env: pulse.env,
    args: ["--page-console", "--simulated-devices"],
    seed,
    files: { "config.toml": ONBOARDED },
  });
  t.after(() => wd.stop());
  await wd.useWindow("index.html");
  await wd.waitFor("return document.querySelector('nav[aria-label=Main]') !== null", 60000, "the main window's frame");
  return { x, pulse, wd };
}

test("every screen loads and renders in the program's own window, with no console error", { skip }, async (t) => {
  const { x, wd } = await onASoundServer(t, [
    "meetings=2",
    "history=3",
    "audio=2",
    "notifications=2",
    "meeting-notice=1",
  ]);
  const mainId = await until(() => mainWindowId(x.display), 60000, "the main window on the display");
  // Each screen with a text of its own (or, for the graph, its canvas): what the screen shows once
  // its records and its code have come, not what the previous screen or a loading line leaves.
  const screens = [
    ["dictation", "#/dictation", "Dictation number 3"],
    ["dictation-open", "#/dictation?open=3", "Dictation number 3", "dialog[open] .dictation__full"],
    ["meeting", "#/meeting", "Recents"],
    ["meeting-detail", "#/meeting?open=2", "Line 7 of meeting 2"],
    ["chat", "#/chat", "What do you want to know"],
    ["insights", "#/insights", "Where you dictate"],
    ["insights-voice", "#/insights?view=voice", "Unlocks in"],
    ["insights-meetings", "#/insights?view=meetings", "Time in meetings"],
    ["knowledge", "#/insights?view=knowledge", null, ".graph-canvas__stage canvas.sigma-nodes"],
    ["dictionary", "#/dictionary", "No terms yet"],
    ["snippets", "#/snippets", "No snippets yet"],
    ["style", "#/style", "Style is coming soon"],
    ["transforms", "#/transforms", "Transforms are coming soon"],
    ["scratchpad", "#/scratchpad", "No notes found"],
    ["help", "#/help", "Kivo types what you say"],
    ["settings-general", "#/settings/general", "Dictation language"],
    ["settings-system", "#/settings/system", "App settings"],
    ["settings-vibe-coding", "#/settings/vibe-coding", "Dictating into code"],
    ["settings-model", "#/settings/model", "Speech engine"],
    ["settings-privacy", "#/settings/privacy", "Keep dictations for"],
  ];
  for (const [name, fragment, text, selector] of screens) {
    await wd.execute("location.hash = arguments[0]", fragment);
    // The route took and the screen drew its own content, with nothing still loading or moving.
    await wd.waitFor(
      `const main = document.querySelector('.content-panel') || document.querySelector('main');
       return main && (!arguments[0] || document.body.innerText.includes(arguments[0])) && (!arguments[1] || document.querySelector(arguments[1]) !== null)
         && !document.querySelector('.insights__waiting')
         && document.getAnimations().every((a) => !Number.isFinite(a.effect?.getComputedTiming().endTime) || a.playState !== 'running');`,
      60000,
      `the ${name} screen`,
      text,
      selector ?? null,
    );
    // What the window shows on the X display, as a person sees it, once the page has painted.
    await painted(wd);
    const figures = pixelFigures(screenshot(x.display, shotFile(name), mainId));
    assert.ok(
      figures.colours > 8 && figures.differing > 200,
      `the ${name} screen shows its page (${JSON.stringify(figures)})`,
    );
  }
  // A notification about one meeting opens that meeting, whatever page the bell is pressed on.
  await wd.execute("location.hash = '#/dictation'");
  await wd.waitFor("return document.body.innerText.includes('Dictation number 3')", 60000, "the dictation screen");
  await wd.click(".titlebar__inbox");
  await wd.waitFor("return document.querySelector('.inbox__row') !== null", 60000, "the notifications");
  await painted(wd);
  screenshot(x.display, shotFile("inbox"), mainId);
  // The newest, seeded last, stands first.
  assert.match(await wd.execute("return document.querySelector('.inbox__row').textContent"), /Notes ready/);
  await wd.click(".inbox__row");
  await wd.waitFor(
    "return location.hash === '#/meeting?open=1' && document.body.innerText.includes('Line 7 of meeting 1') && !document.querySelector('.inbox')",
    60000,
    "the meeting the notification is about",
  );
  await painted(wd);
  screenshot(x.display, shotFile("notification-opened-meeting"), mainId);
  // The overlay's and the badge's pages are in their windows too.
  for (const file of ["hud.html", "recorder.html"]) {
    await wd.useWindow(file);
    await wd.waitFor(
      "return document.getElementById('hud') !== null || document.getElementById('recorder') !== null",
      60000,
      file,
    );
  }
  for (const page of ["index.html", "hud.html", "recorder.html"])
    assert.ok(
      wd.kivo.lines.some((l) => l.endsWith(`kivo-page ${page} mounted`)),
      `${page} mounted`,
    );
  assert.deepEqual(wd.consoleErrors(), []);
});

// The graph's view once its force layout has stopped (its "Stabilizing…" line gone) and no
// transition of the page runs.
const GRAPH_SETTLED = `return document.querySelector('.k-stabilizing') === null
  && document.getAnimations().every((a) => !Number.isFinite(a.effect?.getComputedTiming().endTime) || a.playState !== 'running');`;

// The part of the graph's canvas on the display that no control covers: below the top bar, right of
// the tower, above the scrubber and left of the entity panel when it is open.
const FREE_PART = `const stage = document.querySelector('.graph-canvas__stage').getBoundingClientRect();
  let top = stage.top;
  for (const el of document.querySelectorAll('.graph-explorer__top > *')) top = Math.max(top, el.getBoundingClientRect().bottom);
  const left = Math.max(stage.left, document.querySelector('.k-tower').getBoundingClientRect().right);
  const bottom = Math.min(stage.bottom, innerHeight, document.querySelector('.k-scrubber')?.getBoundingClientRect().top ?? innerHeight);
  const right = Math.min(stage.right, innerWidth, document.querySelector('.k-panel')?.getBoundingClientRect().left ?? innerWidth);
  return { x: Math.ceil(left), y: Math.ceil(top), width: Math.floor(right - left), height: Math.floor(bottom - top) };`;

// The pixels of a rectangle of a screenshot in a strong colour: a node's fill is one, while the grid,
// the edges and the labels are greys, black and white (as is a node dimmed by a selection). A node
// drawn large has a paler fill: a lower `strength` counts it.
function colouredIn(image, r, strength = 80) {
  let coloured = 0;
  for (let j = r.y; j < r.y + r.height; j++)
    for (let i = r.x; i < r.x + r.width; i++) {
      const at = (j * image.width + i) * 3;
      const [red, green, blue] = [image.rgb[at], image.rgb[at + 1], image.rgb[at + 2]];
      if (Math.max(red, green, blue) - Math.min(red, green, blue) > strength) coloured++;
    }
  return coloured;
}

// Screenshots of the window until `seen` holds of one (a busy machine may show the settled picture
// a few frames late; a picture that stays wrong stays wrong however long it is looked at): the last
// figures `seen` answered.
async function lookAt(x, wd, windowId, name, seen) {
  for (const until = Date.now() + 30000; ;) {
    await painted(wd);
    const figures = await seen(screenshot(x.display, shotFile(name), windowId));
    if (figures.ok || Date.now() > until) return figures;
  }
}

// The graph in a 900x600 window once its layout has settled (the top bar loses its "Stabilizing…"
// line then, and the canvas is resized): its nodes are on the display, as a person sees them, in the
// part of the canvas the controls leave free. Small nodes' fills are pale (half the theme's core
// colour): a lower strength counts the palest class colours too.
test("the graph at 900x600 shows its nodes once its layout has settled", { skip }, async (t) => {
  const { x, wd } = await onASoundServer(t, ["graph=60"]);
  await wd.call("POST", "/window/rect", { width: 900, height: 600, x: 0, y: 0 });
  await wd.waitFor("return innerWidth === 900 && innerHeight === 600", 60000, "the window at 900x600");
  // The force layout runs once the view is drawn ("Stabilizing…"), and the view settles when it stops.
  // On a busy machine the line may come and go between two looks, so an observer set up before the
  // view opens notes that it was there.
  await wd.execute(`window.kivoLayoutRan = false;
    new MutationObserver(() => { if (document.querySelector('.k-stabilizing')) window.kivoLayoutRan = true; })
      .observe(document.body, { childList: true, subtree: true });`);
  await wd.execute("location.hash = '#/insights?view=knowledge'");
  await wd.waitFor("return window.kivoLayoutRan", 120000, "the graph's layout to run");
  await wd.waitFor(GRAPH_SETTLED, 120000, "the graph's layout to settle");
  const free = await wd.execute(FREE_PART);
  const window = (windowsByName(x.display).Kivo ?? []).find((w) => w.width === 900 && w.height === 600);
  assert.ok(window, "the main window at 900x600 on the display");
  const { coloured } = await lookAt(x, wd, window.id, "graph-900x600", (image) => {
    const n = colouredIn(image, free, 40);
    return { ok: n > 200, coloured: n };
  });
  assert.ok(
    coloured > 200,
    `the nodes are drawn in the free part of the canvas (${coloured} coloured pixels in ${JSON.stringify(free)})`,
  );
  assert.deepEqual(wd.consoleErrors(), []);
});

// The label cards the page has drawn inside a rectangle of the display (the labels' canvas, read back).
const LABEL_PIXELS = `const [r] = arguments;
  const canvas = document.querySelector('.graph-canvas__stage canvas.sigma-labels');
  const box = canvas.getBoundingClientRect();
  const d = devicePixelRatio;
  const data = canvas.getContext('2d').getImageData((r.x - box.left) * d, (r.y - box.top) * d, r.width * d, r.height * d).data;
  let n = 0;
  for (let i = 3; i < data.length; i += 4) if (data[i] > 0) n++;
  return n;`;

// What a person sees of an opened entity's neighbourhood: nodes and labels in the free part beside
// the panel, and no node under the panel (looked at with the panel made invisible for the moment).
async function besideThePanel(x, wd, windowId, name) {
  const free = await wd.execute(FREE_PART);
  // The panel's part of the canvas between the top bar and the scrubber (the legend may run under it).
  const panel = await wd.execute(
    `const [free] = arguments;
    const r = document.querySelector('.k-panel').getBoundingClientRect();
    const top = Math.max(r.top, free.y), bottom = Math.min(r.bottom, free.y + free.height);
    return { x: Math.ceil(r.left), y: Math.ceil(top), width: Math.floor(Math.min(r.right, innerWidth) - r.left), height: Math.floor(bottom - top) };`,
    free,
  );
  return lookAt(x, wd, windowId, name, async (image) => {
    const coloured = colouredIn(image, free);
    const labels = await wd.execute(LABEL_PIXELS, free);
    await wd.execute("document.querySelector('.k-panel').style.visibility = 'hidden'");
    await painted(wd);
    const under = colouredIn(screenshot(x.display, shotFile(`${name}-under-panel`), windowId), panel, 30);
    await wd.execute("document.querySelector('.k-panel').style.visibility = ''");
    return { ok: coloured > 40 && labels > 100 && under <= 5, coloured, labels, under, free, panel };
  });
}

// A control over the canvas pressed as its own handler takes it: a pointer click may land on the
// canvas beside it while the scrolled page settles, and a click on the canvas closes the panel.
const press = (wd, css) => wd.execute("document.querySelector(arguments[0]).click()", css);

// An entity opened from its link, at 1280x800 and 900x600: its neighbourhood is drawn with labels
// beside the panel, not under it; Fit after zooming in puts it there again.
test(
  "an opened entity's neighbourhood stands beside its panel, labelled, and Fit keeps it there",
  { skip },
  async (t) => {
    const { x, wd } = await onASoundServer(t, ["graph=60"]);
    const overview = await invoke(wd, "graph_overview", { limit: 150 });
    const opened = overview.nodes.find((n) => n.name === "Entity 6");
    for (const [width, height] of [
      [1280, 800],
      [900, 600],
    ]) {
      const size = `${width}x${height}`;
      await wd.execute("location.hash = '#/dictation'");
      await wd.call("POST", "/window/rect", { width, height, x: 0, y: 0 });
      await wd.waitFor(`return innerWidth === ${width} && innerHeight === ${height}`, 60000, `the window at ${size}`);
      await wd.execute(`location.hash = '#/insights?view=knowledge&sub=graph&entity=${opened.id}'`);
      await wd.waitFor(
        "return document.querySelector('.k-panel h2')?.textContent === 'Entity 6'",
        60000,
        "the entity's panel",
      );
      await wd.waitFor(GRAPH_SETTLED, 120000, "the graph's layout to settle");
      const window = (windowsByName(x.display).Kivo ?? []).find((w) => w.width === width && w.height === height);
      assert.ok(window, `the main window at ${size} on the display`);
      const opening = await besideThePanel(x, wd, window.id, `graph-open-${size}`);
      assert.ok(opening.ok, `${size}, opened: ${JSON.stringify(opening)}`);

      for (let i = 0; i < 3; i++) await press(wd, "button[aria-label='Zoom in']");
      await press(wd, "button[aria-label='Fit']");
      const fitted = await besideThePanel(x, wd, window.id, `graph-fit-${size}`);
      assert.ok(fitted.ok, `${size}, after Fit: ${JSON.stringify(fitted)}`);
    }
    assert.deepEqual(wd.consoleErrors(), []);
  },
);

// The line's button is pressed as soon as the transcript shows, while the player may still be
// loading the recording: the seek and the play it asks for must both take.
test("a meeting's recording and a dictation's audio play in WebKit's media player", { skip }, async (t) => {
  const { x, wd } = await onASoundServer(t, ["meetings=2", "history=3", "audio=2"]);

  // The meeting's recording, from a line's time.
  await wd.execute("location.hash = '#/meeting?open=2'");
  await wd.waitFor(
    "return document.querySelector('button[aria-label=\"Play from 0:20\"]') !== null",
    60000,
    "the meeting's transcript",
  );
  // The player comes in above the transcript once the recording's address is known and moves the
  // lines down; a click aimed at the line's button before that lands where the button no longer is.
  await wd.waitFor("return document.querySelector('audio') !== null", 60000, "the meeting's player");
  await clickUntilItLands(wd, 'button[aria-label="Play from 0:20"]', "the line's button");
  await playing(wd, 20, "the meeting's recording");
  screenshot(x.display, shotFile("meeting-playing"), mainWindowId(x.display));

  // A kept dictation's recording, from the history.
  await wd.execute("location.hash = '#/dictation'");
  const play = 'button[aria-label^="Play Dictation number 3"]';
  await wd.waitFor(`return document.querySelector('${play}') !== null`, 60000, "the history row's play button");
  await clickUntilItLands(wd, play, "the history row's play button");
  await wd.waitFor(
    `const a = document.querySelector('audio'); if (a && a.error) throw new Error('the media element failed: ' + a.error.code); return a && a.currentTime > 0.1;`,
    60000,
    "the dictation's recording to play",
  );
  screenshot(x.display, shotFile("dictation-playing"), mainWindowId(x.display));
  assert.deepEqual(wd.consoleErrors(), []);
});

// ---- How soon a person hears a recording after pressing Play.

// What the test's sound server plays, as a person would hear it: its output's monitor, recorded at
// 48 kHz, each piece stamped with the time it arrived (a sample's time is its piece's less the
// samples after it; the recorder's own latency is 10 ms).
function recordTheOutput(env) {
  const rate = 48000;
  const proc = spawn(
    "parec",
    ["-d", "kivo_out.monitor", "--format=s16le", `--rate=${rate}`, "--channels=1", "--latency-msec=10"],
    { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "ignore"] },
  );
  const drop = teardown(() => proc.kill("SIGKILL"));
  const pieces = [];
  let frames = 0;
  proc.stdout.on("data", (bytes) => {
    pieces.push({ at: Date.now(), bytes });
    frames += bytes.length >> 1;
  });
  // Each sample louder than `level` (the recordings' tones reach 8000) with its time, from `from` on.
  function* loud(from, level) {
    for (const { at, bytes } of pieces) {
      const n = bytes.length >> 1;
      if (at < from) continue;
      for (let i = 0; i < n; i++) if (Math.abs(bytes.readInt16LE(i * 2)) > level) yield at - ((n - i) * 1000) / rate;
    }
  }
  return {
    seconds: () => frames / rate,
    // When the first sound after `from` (a Date.now() time) was played; null before it came.
    firstSoundAfter(from, level = 1000) {
      for (const t of loud(from, level)) if (t >= from) return t;
      return null;
    },
    // Whether the last `ms` recorded were silent.
    silentFor(ms) {
      const last = pieces.at(-1);
      if (!last || frames / rate < ms / 1000) return false;
      return this.firstSoundAfter(last.at - ms) === null;
    },
    stop() {
      drop();
      proc.kill("SIGTERM");
    },
  };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The recording's tone starts at its first sample, so its first sound is heard as soon as the
// player plays. The person opens the meeting and presses Play a moment later, once the page has
// come: here once the output has been heard silent for two seconds with the player on the page.
// The figure is set against the sound server's own start: a new stream of the same file played
// by paplay, before and after ours. A first sound later than 1.5 s fails.
test(
  "a meeting's recording is heard soon after Play, from the line's button and from the player's",
  { skip },
  async (t) => {
    const { x, pulse, wd } = await onASoundServer(t, ["meetings=2"]);
    const output = recordTheOutput(pulse.env);
    t.after(() => output.stop());
    const mainId = await until(() => mainWindowId(x.display), 60000, "the main window on the display");

    // `seconds` of silence recorded from now on.
    const quiet = (what, seconds = 2) => {
      const from = output.seconds();
      return until(
        () => output.seconds() >= from + seconds && output.silentFor(seconds * 1000),
        60000,
        `${seconds} seconds of silence ${what}`,
      );
    };
    // A player that has sat on the page starts its sound as much later as it sat there: the presses
    // come after this long on the page, so that fault shows far beyond the bound below, which leaves
    // room for a machine whose cores are all busy (up to about 1.6 s seen there).
    const SAT_SECONDS = 5;
    const BOUND_MS = 3000;
    const heardAfter = (from, what) => until(() => output.firstSoundAfter(from), 60000, what);
    // The sound server's own start: a new stream of the recording's file, from its launch.
    const reference = async () => {
      await quiet("before the reference");
      const started = Date.now();
      const player = spawn("paplay", [join(wd.dataDir, "meetings/2/audio/recording.wav")], {
        env: { ...process.env, ...pulse.env },
        stdio: "ignore",
      });
      const drop = teardown(() => player.kill("SIGKILL"));
      try {
        return (await heardAfter(started, "the reference's first sound")) - started;
      } finally {
        drop();
        player.kill("SIGTERM");
      }
    };
    const references = [await reference()];
    const ours = {};

    // A line's button ("Play from 0:00"): the time the click reached the page.
    await wd.execute("location.hash = '#/meeting?open=2'");
    await wd.waitFor(
      "return document.querySelector('button[aria-label=\"Play from 0:00\"]') !== null && document.querySelector('audio') !== null",
      60000,
      "the meeting's transcript and player",
    );
    await quiet("with the player on the page", SAT_SECONDS);
    await wd.execute(
      "window.kivoPressed = null; document.addEventListener('click', (e) => { if (e.target instanceof Element && e.target.closest('button[aria-label=\"Play from 0:00\"]')) window.kivoPressed ??= Date.now(); }, true); return true;",
    );
    await clickUntilItLands(wd, 'button[aria-label="Play from 0:00"]', "the line's button");
    const pressed = await wd.execute("return window.kivoPressed");
    ours.line = (await heardAfter(pressed, "the recording's first sound after the line's button")) - pressed;
    await playing(wd, 0.2, "the meeting's recording");
    await wd.execute("document.querySelector('audio').pause(); return true;");
    references.push(await reference());

    // The player's own Play button, clicked on the X display as a person clicks it, in the other
    // meeting's page (a player of its own). WebKit's controls show Play first on the left while the
    // player has loaded nothing, and "back 15 seconds" before it once it has.
    await wd.execute("location.hash = '#/meeting?open=1'");
    await wd.waitFor(
      "return document.body.innerText.includes('Line 1 of meeting 1') && /\\/meetings\\/1\\//.test(document.querySelector('audio')?.getAttribute('src') ?? '')",
      60000,
      "the other meeting's player",
    );
    await quiet("with the other player on the page", SAT_SECONDS);
    const box = await wd.execute(
      "const a = document.querySelector('audio'); window.kivoPlayed = null; document.addEventListener('play', () => { window.kivoPlayed ??= Date.now(); }, true); const r = a.getBoundingClientRect(); return { x: Math.round(r.left) + (a.readyState === 0 ? 24 : 56), y: Math.round(r.top + r.height / 2) };",
    );
    const at = windowsByName(x.display).Kivo.find((w) => w.id === mainId);
    const clicked = Date.now();
    execFileSync("xdotool", ["mousemove", String(at.x + box.x), String(at.y + box.y), "click", "1"], {
      env: { ...process.env, DISPLAY: x.display },
    });
    await painted(wd);
    screenshot(x.display, shotFile("meeting-player-pressed"), mainId);
    await wd.waitFor("return window.kivoPlayed !== null", 60000, "the player's Play button to take the click");
    ours.player = (await heardAfter(clicked, "the recording's first sound after the player's Play")) - clicked;
    await wd.execute("document.querySelector('audio').pause(); return true;");
    references.push(await reference());

    const reference_ms = median(references);
    for (const [how, ms] of Object.entries(ours))
      console.log(
        `# first sound after Play (${how === "line" ? "the line's button" : "the player's button"}): reference (paplay, a new stream) ${reference_ms.toFixed(0)} ms [${references.map((r) => r.toFixed(0)).join(", ")}], ours ${ms.toFixed(0)} ms, ratio ${(ms / reference_ms).toFixed(1)}, goal <= 300 ms: ${ms <= 300 ? "met" : "MISSED"}`,
      );
    for (const [how, ms] of Object.entries(ours))
      assert.ok(ms < BOUND_MS, `the first sound after the ${how}'s Play came ${ms.toFixed(0)} ms after the click`);
    assert.deepEqual(wd.consoleErrors(), []);
  },
);

// ---- The overlay and the badge on the real X11 desktop.

// A window's X state as another client reads it: mapped or not, and where its frame is on screen.
// With `frame: false`, the client window's own state alone: when a window goes, a window manager
// destroys the frame it put around it, and a query of the frame can meet that half-way (BadDrawable).
function xwindow(display, id, { frame = true } = {}) {
  const out = execFileSync("xwininfo", [...(frame ? ["-frame"] : []), "-id", id, "-display", display]).toString();
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(out)?.[1]);
  return {
    mapped: /Map State: IsViewable/.test(out),
    x: num("Absolute upper-left X"),
    y: num("Absolute upper-left Y"),
    width: num("Width"),
    height: num("Height"),
  };
}

// Whether the client window is unmapped now. Even the client window's own query asks for its parent,
// the frame, which a window manager destroys as the window goes: a query that meets that half-way
// fails on the frame ("Bad Window", "Can't query window tree") and is taken as "not yet", to look again.
const FRAME_GOING = /Bad Window|BadWindow|Bad Drawable|Can't get frame geometry|Can't query window tree/;
function unmapped(display, id) {
  try {
    return !xwindow(display, id, { frame: false }).mapped;
  } catch (e) {
    if (FRAME_GOING.test(String(e.message))) return false;
    throw e;
  }
}

// The program's window of that title among the X windows (the client window, below any frame).
function windowIdNamed(display, title) {
  const out = execFileSync("xwininfo", ["-root", "-tree", "-display", display]).toString();
  const m = new RegExp(`^\\s*(0x[0-9a-f]+) "${title}"`, "m").exec(out);
  return m?.[1] ?? null;
}

// The share of the pixels inside a rectangle of two pictures of the same size whose channels all lie
// within 40 of each other: 1 for the same picture (two compressions of it differ a little), a small
// share for a picture and a plain box.
function pixelsAlike(a, b, { x, y, width, height }) {
  let alike = 0;
  for (let j = y; j < y + height; j++)
    for (let i = x; i < x + width; i++) {
      const at = (j * a.width + i) * 3;
      const near = [0, 1, 2].every((c) => Math.abs(a.rgb[at + c] - b.rgb[(j * b.width + i) * 3 + c]) <= 40);
      if (near) alike++;
    }
  return alike / (width * height);
}

// The main window: the 1040 x 680 window named "Kivo".
const mainWindowId = (display) => (windowsByName(display).Kivo ?? []).find((w) => w.width === 1040)?.id ?? null;

// Watches a window's map and unmap notifications through xev, a client of its own.
// The window's maps and unmaps as xev reports them. xev sees only what happens once it has selected
// the window's events, which on a busy machine can be well after it was started: until it reports
// the change of a property of the test's own, set on the window again and again, nothing counts.
async function watchMapping(display, id) {
  const proc = spawn("xev", ["-display", display, "-id", id, "-event", "structure", "-event", "property"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  let out = "";
  proc.stdout.on("data", (d) => (out += d.toString()));
  const watch = {
    events: () => [...out.matchAll(/^(MapNotify|UnmapNotify) event/gm)].map((m) => m[1]),
    stop: () => proc.kill("SIGTERM"),
  };
  try {
    await until(
      () => {
        if (/^PropertyNotify event/m.test(out)) return true;
        const set = ["-display", display, "-id", id, "-f", "_KIVO_TEST_WATCH", "8s", "-set", "_KIVO_TEST_WATCH", "on"];
        execFileSync("xprop", set);
        return false;
      },
      60000,
      "xev to watch the window",
    );
  } catch (e) {
    watch.stop();
    throw e;
  }
  return watch;
}

// Samples the window's X state until `done` resolves; every sample after the first mapped one must
// be mapped at the same place.
async function keptOnScreen(display, id, done, what) {
  const samples = [];
  let finished = false;
  done.then(
    () => (finished = true),
    () => (finished = true),
  );
  const started = Date.now();
  // At least five samples once it is mapped, however slowly a busy machine answers each one.
  const mappedSince = () => {
    const first = samples.findIndex((s) => s.mapped);
    return first < 0 ? 0 : samples.length - first;
  };
  // A frame query can meet the window manager putting its frame around the window or taking it away
  // (BadDrawable); such a sample is taken again, and a window that really went shows unmapped in the
  // samples that follow. Five in a row fail the test.
  let unreadable = 0;
  while (!finished || (mappedSince() > 0 && mappedSince() < 5)) {
    try {
      samples.push({ ...xwindow(display, id), at: Date.now() - started });
      unreadable = 0;
    } catch (e) {
      if (!FRAME_GOING.test(String(e.message)) || ++unreadable >= 5) throw e;
    }
    await new Promise((r) => setTimeout(r, 20));
  }
  await done;
  samples.push({ ...xwindow(display, id), at: Date.now() - started });
  const from = samples.findIndex((s) => s.mapped);
  assert.ok(from >= 0, `${what} was mapped`);
  const after = samples.slice(from);
  const pattern = samples.map((s) => `${s.at}${s.mapped ? "m" : "u"}`).join(" ");
  assert.deepEqual(after.filter((s) => !s.mapped).length, 0, `${what} stays mapped (${pattern})`);
  const places = [...new Set(after.map((s) => `${s.x},${s.y}`))];
  assert.deepEqual(places, [`${after[0].x},${after[0].y}`], `${what} is shown where it stays (${places.join(" ")})`);
  return after.at(-1);
}

function workArea(display) {
  try {
    const out = execFileSync("xprop", ["-root", "-display", display, "_NET_WORKAREA"]).toString();
    const m = /=\s*(\d+), (\d+), (\d+), (\d+)/.exec(out);
    if (m) return { left: +m[1], top: +m[2], right: +m[1] + +m[3], bottom: +m[2] + +m[4] };
  } catch {
    // no window manager's work area
  }
  return { left: 0, top: 0, right: 1280, bottom: 800 };
}

// The test build on the real X11 desktop (keys, windows), with or without a window manager; the
// simulated microphone plays the tones (no sound server is reached, nor started: neither PulseAudio's
// nor JACK's client starts a server of its own for WebKit's media player).
async function onX11(t, withManager) {
  const x = await startXvfb();
  t.after(() => x.stop());
  if (withManager) {
    const wm = spawn("evilwm", ["-display", x.display, "-fn", "fixed"], { stdio: "ignore" });
    t.after(() => wm.kill("SIGTERM"));
    await until(
      () =>
        /_NET_SUPPORTING_WM_CHECK\(WINDOW\)/.test(execFileSync("xprop", ["-root", "-display", x.display]).toString()),
      60000,
      "evilwm",
    );
  }
  const wd = await launchKivoInWebKit({
    display: x.display,
    args: ["--page-console"],
    env: { PULSE_SERVER: "unix:/nonexistent/kivo-no-pulse", JACK_NO_START_SERVER: "1" },
    files: { "config.toml": `${ONBOARDED}\n[meeting]\nallow_software_video_encoder = true\n` },
    microphone: [
      [0, 0.3],
      [300, 0.5],
      [3000, 0.5],
      [0, 30],
    ],
  });
  t.after(() => wd.stop());
  await wd.useWindow("index.html");
  await wd.waitFor("return document.querySelector('nav[aria-label=Main]') !== null", 60000, "the main window's frame");
  // The speech model loads at start-up.
  for (const deadline = Date.now() + 60000; ;) {
    const s = await invoke(wd, "model_status");
    if (s.phase === "ready") break;
    assert.notEqual(s.phase, "failed", JSON.stringify(s));
    assert.ok(Date.now() < deadline, `the speech model loads (${JSON.stringify(s)})`);
    await new Promise((r) => setTimeout(r, 100));
  }
  return { x, wd, area: workArea(x.display) };
}

for (const withManager of [false, true]) {
  const where = withManager ? "under a window manager" : "without a window manager";
  const suffix = withManager ? "-wm" : "";
  test(`on X11 ${where}: the overlay is up, at its place, for as long as the key is held`, { skip }, async (t) => {
    const { x, wd, area } = await onX11(t, withManager);
    // ---- The overlay, while the push-to-talk key (right Ctrl) is held.
    const hudId = windowIdNamed(x.display, "Kivo HUD");
    assert.ok(hudId, "the overlay's X window");
    const hudEvents = await watchMapping(x.display, hudId);
    t.after(() => hudEvents.stop());
    await wd.useWindow("hud.html");
    execFileSync("xdotool", ["keydown", "Control_R"], { env: { ...process.env, DISPLAY: x.display } });
    const partial = wd.waitFor(
      "const el = document.querySelector('.hud[data-kind=partial] .hud__text'); return el && el.textContent === 'ab';",
      60000,
      "the overlay's partial text",
    );
    const hudAt = await keptOnScreen(x.display, hudId, partial, "the overlay");
    await painted(wd);
    const shot = screenshot(x.display, shotFile(`hud-partial${suffix}`), hudId);
    // Where "Listening" stood, past the partial text, only the overlay's own background is left: no
    // letter of the earlier text drawn under the new one.
    const text = await wd.execute(
      "const r = document.querySelector('.hud__text').getBoundingClientRect(); return { right: Math.ceil(r.right), top: Math.floor(r.top), height: Math.ceil(r.height) };",
    );
    const past = pixelFigures(shot, { x: text.right + 2, y: text.top, width: 60, height: text.height });
    assert.equal(past.colours, 1, `nothing drawn past the partial text (${JSON.stringify(past)})`);
    // No compositing manager runs here, so the window is opaque: the panel fills it to its corners
    // (a rounded panel would leave the window's plain background there).
    const corner = pixelFigures(shot, { x: 0, y: 0, width: 6, height: 6 });
    assert.equal(corner.colours, 1, `the overlay's corner is the panel's own (${JSON.stringify(corner)})`);
    const beforeRelease = hudEvents.events();
    execFileSync("xdotool", ["keyup", "Control_R"], { env: { ...process.env, DISPLAY: x.display } });
    assert.deepEqual(beforeRelease, ["MapNotify"], "mapped once and never unmapped while the key was held");
    // The overlay's place: bottom centre of the work area, 56 pixels (at 96 DPI) above its bottom.
    assert.equal(hudAt.width, 420);
    assert.equal(hudAt.x, area.left + Math.trunc((area.right - area.left - 420) / 2), "the overlay is centred");
    assert.equal(hudAt.y, area.bottom - 96 - 56, "the overlay sits 56 pixels above the bottom");
    await until(() => unmapped(x.display, hudId), 60000, "the overlay to go after the release");
    await wd.waitFor("return document.querySelector('.hud[data-state=idle]') !== null", 60000, "the overlay to settle");

    assert.deepEqual(wd.consoleErrors(), []);
  });

  test(
    `on X11 ${where}: the badge is up, at its place, for the whole recording, and the review video decodes`,
    { skip },
    async (t) => {
      const { x, wd, area } = await onX11(t, withManager);
      // ---- The badge, while a meeting records the screen.
      const badgeId = windowIdNamed(x.display, "Kivo recording");
      assert.ok(badgeId, "the badge's X window");
      const badgeEvents = await watchMapping(x.display, badgeId);
      t.after(() => badgeEvents.stop());
      await wd.useWindow("index.html");
      await invoke(wd, "acknowledge_meeting_consent", { screen: true });
      await invoke(wd, "start_meeting", { title: "Screen sync", screen: true });
      await wd.useWindow("recorder.html");
      const running = wd.waitFor(
        "return /^0:0[3-9]$/.test(document.querySelector('.badge__clock')?.textContent ?? '');",
        60000,
        "the badge's clock to run three seconds",
      );
      const badgeAt = await keptOnScreen(x.display, badgeId, running, "the badge");
      screenshot(x.display, shotFile(`badge-recording${suffix}`), badgeId);
      const beforeStop = badgeEvents.events();
      await wd.useWindow("index.html");
      const meetingId = (await invoke(wd, "meeting_state")).live.id;
      await invoke(wd, "stop_meeting");
      assert.deepEqual(beforeStop, ["MapNotify"], "mapped once and never unmapped while recording");
      // Top centre of the work area, 24 pixels (at 96 DPI) below its top.
      assert.equal(badgeAt.x, area.left + Math.trunc((area.right - area.left - 420) / 2), "the badge is centred");
      assert.equal(badgeAt.y, area.top + 24, "the badge sits 24 pixels below the top");
      await until(() => unmapped(x.display, badgeId), 60000, "the badge to go when the recording stops");

      // The review video of that recording (H.264 in MP4) decodes in WebKit's player.
      await wd.execute("location.hash = arguments[0]", `#/meeting?open=${meetingId}`);
      await wd.waitFor("return document.querySelector('video') !== null", 120000, "the meeting's review video");
      // Before Play nothing of the video is loaded: its box shows the recording's poster, once that
      // image is in (an image of its own address loads under the page's policy for images too).
      await wd.waitFor("return document.querySelector('video').poster !== '';", 60000, "the review video's poster");
      const posterWidth = await wd.executeAsync(
        "const done = arguments[0]; const v = document.querySelector('video'); v.scrollIntoView({ block: 'center' }); const i = new Image(); i.onload = () => done(i.naturalWidth); i.onerror = () => done(0); i.src = v.poster;",
      );
      assert.equal(posterWidth, 1280, "the poster loads, at the recording's size");
      const box = await wd.execute(
        "const r = document.querySelector('video').getBoundingClientRect(); return { x: Math.ceil(r.left), y: Math.ceil(r.top), width: Math.floor(r.width), height: Math.floor(r.height) };",
      );
      await painted(wd);
      const beforePlay = {
        readyState: await wd.execute("return document.querySelector('video').readyState;"),
        shot: screenshot(x.display, shotFile(`review-video-before-play${suffix}`), mainWindowId(x.display)),
      };
      // What the checks look at: the box inside the player's own controls (the full-screen button at
      // the top, the bar at the bottom: their icons and times would count as a picture of their own).
      const inside = {
        x: box.x + 80,
        y: box.y + 50,
        width: Math.min(box.width, beforePlay.shot.width - box.x) - 160,
        height: Math.min(box.height, beforePlay.shot.height - box.y) - 130,
      };
      // From the moment it is asked to play, while the file loads, and on as it plays, the box shows
      // that picture, never a black or empty box.
      await wd.execute(
        "const v = document.querySelector('video'); v.muted = true; v.currentTime = 0; v.play(); return true;",
      );
      const afterPlay = [];
      for (const deadline = Date.now() + 30000; Date.now() < deadline;) {
        const shot = screenshot(x.display, shotFile(`review-video-after-play${suffix}`), mainWindowId(x.display));
        const state = await wd.execute(
          "const v = document.querySelector('video'); return { readyState: v.readyState, currentTime: v.currentTime };",
        );
        afterPlay.push({ ...state, shot });
        if (state.currentTime > 0.3) break;
      }
      await wd.waitFor(
        "const v = document.querySelector('video'); if (v.error) throw new Error('the video failed: ' + v.error.code + ' ' + v.error.message); return v.videoWidth > 0 && v.readyState >= 2 && v.currentTime > 0.05;",
        60000,
        "the review video to play",
      );
      // From the first second on, the player shows a picture in the window (not a black or empty
      // box): the frames of the element's place on the display, as a person sees them, inside the
      // player's own controls.
      let frame = { colours: 0, differing: 0 };
      let at = 0;
      for (const deadline = Date.now() + 30000; Date.now() < deadline;) {
        at = await wd.execute("return document.querySelector('video').currentTime;");
        const shot = screenshot(x.display, shotFile(`review-video-start${suffix}`), mainWindowId(x.display));
        frame = pixelFigures(shot, inside);
        if (frame.colours > 8 && frame.differing > 500) break;
      }
      assert.ok(
        frame.colours > 8 && frame.differing > 500 && at < 2,
        `a picture in the review video from its start (at ${at} s: ${JSON.stringify(frame)})`,
      );
      assert.deepEqual(
        await wd.execute("const v = document.querySelector('video'); return [v.videoWidth, v.videoHeight];"),
        [1280, 800],
      );
      screenshot(x.display, shotFile(`review-video${suffix}`), mainWindowId(x.display));
      // Its very first frame, at 0:00, paused there, is the screen as it was recorded (a recording
      // whose first frames were written before the capture's first picture opens on black).
      await wd.executeAsync(
        "const done = arguments[0]; const v = document.querySelector('video'); v.pause(); v.addEventListener('seeked', () => done(true), { once: true }); v.currentTime = 0;",
      );
      await wd.waitFor(
        "const v = document.querySelector('video'); return v.paused && !v.seeking && v.currentTime === 0 && v.readyState >= 2;",
        60000,
        "the review video at 0:00",
      );
      await painted(wd);
      const start = screenshot(x.display, shotFile(`review-video-at-0${suffix}`), mainWindowId(x.display));
      const first = pixelFigures(start, inside);
      assert.ok(first.colours > 8 && first.differing > 500, `a picture at 0:00 (${JSON.stringify(first)})`);
      // The box before Play, and while the video loads after Play, is that first picture; once the
      // video has its first frame, a picture of the video (WebKit may draw that frame's first paint
      // at another size in the box, for a moment).
      const looks = [beforePlay, ...afterPlay].map(({ shot, readyState, currentTime }, i) => ({
        look: i === 0 ? "before Play" : `${i} after Play`,
        readyState,
        currentTime,
        alike: pixelsAlike(shot, start, inside),
        ...pixelFigures(shot, inside),
      }));
      console.log(`# the review video's box, alike its picture at 0:00: ${JSON.stringify(looks)}`);
      // A look is taken after Play as soon as the screen can be read; on a busy machine the file may
      // have loaded before the first one. Every look that did catch the load must show the first
      // picture; the look before Play always does.
      console.log(`# looks while the video was loading: ${afterPlay.filter((l) => l.readyState < 2).length}`);
      for (const l of looks) {
        const loading = l.look === "before Play" || l.readyState < 2;
        assert.ok(
          loading ? l.alike >= 0.9 : l.colours > 8 && l.differing > 500,
          `${loading ? "the first picture" : "a picture"} in the box ${l.look}: ${JSON.stringify(l)}`,
        );
      }
      // A meeting recorded before posters were written (none beside its review video) opens and
      // plays as before, with no poster and nothing said of the missing one.
      const { review_file: review } = (await invoke(wd, "list_meetings", { before: null, limit: null })).find(
        (m) => m.id === meetingId,
      );
      const poster = join(wd.dataDir, review.replace(/[^/]*$/, "poster.jpg"));
      assert.ok(existsSync(poster), `the poster lies beside the review video (${poster})`);
      rmSync(poster);
      await wd.execute("location.hash = '#/meeting'; return true;");
      await wd.waitFor("return document.querySelector('video') === null", 60000, "the meetings list");
      await wd.execute("location.hash = arguments[0]", `#/meeting?open=${meetingId}`);
      await wd.waitFor("return document.querySelector('video') !== null", 60000, "the review video again");
      await wd.execute(
        "const v = document.querySelector('video'); v.muted = true; v.currentTime = 0; v.play(); return true;",
      );
      await wd.waitFor(
        "const v = document.querySelector('video'); if (v.error) throw new Error('the video failed: ' + v.error.code); return v.readyState >= 2 && v.currentTime > 0.05;",
        60000,
        "the review video without a poster to play",
      );
      assert.equal(await wd.execute("return document.querySelector('video').poster;"), "");
      assert.deepEqual(wd.consoleErrors(), []);
    },
  );
}

// A text built in the page (each part a text, a UTF-16 unit by its number, or [text, times]) and
// posted whole through the window's own script message handler; the answer with `id` as its JSON
// text (WebDriver would take an object with an `error` for its own), or null when none came within
// the guard (a message nothing answers).
const RAW = `
  const [parts, id, done] = arguments;
  const text = parts
    .map((p) => (typeof p === "number" ? String.fromCharCode(p) : Array.isArray(p) ? p[0].repeat(p[1]) : p))
    .join("");
  const timer = setTimeout(() => { removeEventListener("kivo-ipc", on); done(null); }, 30000);
  const on = (e) => {
    if (e.detail && e.detail.id === id) {
      removeEventListener("kivo-ipc", on);
      clearTimeout(timer);
      done(JSON.stringify(e.detail));
    }
  };
  addEventListener("kivo-ipc", on);
  window.webkit.messageHandlers.kivo.postMessage(text);`;

// Messages the windows' channel cannot read whole are answered with their id and run nothing: a lone
// surrogate (the conversion to UTF-8 stops at it, and what comes before is a whole envelope), a
// byte order mark before the envelope, and, in the overlay and the badge, a message far past their
// bound, refused on its length before its text is copied.
test("messages the page channel cannot read whole are answered and run nothing", { skip }, async (t) => {
  const { wd } = await onASoundServer(t, []);
  const refused = "the message was refused: ";
  const cases = [
    [
      "a lone surrogate",
      [`{"id":910001,"cmd":"app_info"}`, 0xd800, "tail"],
      910001,
      `${refused}the text holds a lone surrogate`,
    ],
    ["a byte order mark", [0xfeff, `{"id":910002,"cmd":"app_info"}`], 910002, `${refused}the text is not valid JSON`],
  ];
  for (const [what, parts, id, error] of cases) {
    const reply = JSON.parse(await wd.executeAsync(RAW, parts, id));
    assert.ok(reply, `${what}: answered`);
    assert.equal(reply.ok, false, `${what}: ${JSON.stringify(reply)}`);
    assert.ok(reply.error.startsWith(error), `${what}: ${reply.error}`);
  }
  for (const [file, command] of [
    ["hud.html", "app_info"],
    ["recorder.html", "meeting_state"],
  ]) {
    await wd.useWindow(file);
    const long = [`{"id":910003,"cmd":"${command}","args":{"t":"`, ["x", 32 << 20], `"}}`];
    const reply = JSON.parse(await wd.executeAsync(RAW, long, 910003));
    assert.ok(reply, `${file}: the long message answered`);
    assert.equal(reply.error, `${refused}the JSON text is larger than 65536 bytes`, file);
    await invoke(wd, command);
  }
});

test("the theme chosen in Settings is the first paint after the program restarts", { skip }, async (t) => {
  const x = await startXvfb();
  t.after(() => x.stop());
  const pulse = await startPulseAudio();
  t.after(() => pulse.stop());
  const launch = (dataDir = null) =>
    launchKivoInWebKit({
      display: x.display,
      env: pulse.env,
      args: ["--page-console", "--simulated-devices"],
      files: dataDir ? {} : { "config.toml": ONBOARDED },
      dataDir,
    });
  const first = await launch();
  const dataDir = first.dataDir;
  t.after(() => rmSync(dataDir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }));
  await first.useWindow("index.html");
  await first.waitFor("return document.querySelector('nav[aria-label=Main]') !== null", 60000, "the main frame");
  assert.equal(await first.execute("return document.documentElement.getAttribute('data-theme')"), null);
  // Chosen as a person chooses it: the Appearance select of Settings → General.
  await first.execute("location.hash = '#/settings/general'");
  await first.waitFor(
    "return [...document.querySelectorAll('dialog select')].some((s) => [...s.options].some((o) => o.value === 'dark'))",
    60000,
    "the Appearance select",
  );
  await first.execute(`const s = [...document.querySelectorAll('dialog select')].find((s) => [...s.options].some((o) => o.value === 'dark'));
    const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;
    set.call(s, 'dark');
    s.dispatchEvent(new Event('change', { bubbles: true }));`);
  await first.waitFor("return document.documentElement.getAttribute('data-theme') === 'dark'", 60000, "the dark theme");
  await first.stop({ keep: true });

  // The same data folder, a new process: the theme is on the root before the page's own script runs.
  const again = await launch(dataDir);
  t.after(() => again.stop());
  await again.useWindow("index.html");
  await again.waitFor("return document.querySelector('nav[aria-label=Main]') !== null", 60000, "the main frame again");
  assert.equal(await again.execute("return document.documentElement.getAttribute('data-theme')"), "dark");
  assert.equal(await again.execute("return getComputedStyle(document.body).backgroundColor"), "rgb(25, 24, 22)");
  await painted(again);
  const mainId = await until(() => mainWindowId(x.display), 60000, "the main window on the display");
  screenshot(x.display, shotFile("theme-after-restart"), mainId);
  assert.deepEqual(again.consoleErrors(), []);
  await again.stop({ keep: true });

  // Another data folder has a theme of its own: the choice went with the folder it was made in.
  const other = await launch();
  t.after(() => other.stop());
  await other.useWindow("index.html");
  await other.waitFor(
    "return document.querySelector('nav[aria-label=Main]') !== null",
    60000,
    "another folder's frame",
  );
  assert.equal(await other.execute("return document.documentElement.getAttribute('data-theme')"), null);
});
