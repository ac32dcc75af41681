// The real `kivo` binary on a private Xvfb: its main window shows a page that is not blank, every
// page mounts in its window, and one command from a page of the test transport is served (and
// nothing the program started outlives it); on a desktop without tray icons the window opens at
// every start and a second launch brings it forward.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import {
  processesOf,
  startXvfb,
  launchKivo,
  prepareKivoData,
  KIVO_BINARY,
  ONBOARDED,
  launchChromium,
  openPage,
  screenshot,
  pixelFigures,
  windowsByName,
  until,
  OUTPUT_DIR,
} from "./support.mjs";

test("the desktop windows show their pages and serve a command", async () => {
  const x = await startXvfb();
  // The microphone monitor opens the simulated microphone (no sound server runs here).
  const kivo = launchKivo({ display: x.display, args: ["--page-console", "--test-transport", "--simulated-devices"] });
  let browser;
  try {
    for (const page of ["index.html", "hud.html", "recorder.html"])
      await kivo.waitForLine(new RegExp(`kivo-page ${page.replace(".", "\\.")} mounted$`), 90000);
    // The pages' console comes on standard error, the stream --help names.
    assert.match(kivo.stderr(), /kivo-page index\.html mounted/);
    assert.match(
      execFileSync(KIVO_BINARY, ["--help"]).toString(),
      /--page-console +the pages' console messages go to standard error\n/,
    );
    // A first start opens the main window; it is the 1040 x 680 page window.
    const main = await until(
      () => (windowsByName(x.display).Kivo ?? []).find((w) => w.width === 1040),
      60000,
      "the main window",
    );
    assert.equal(main.height, 680);
    // The frame paints once its first reads are answered: wait for a picture that is not flat.
    let figures = { colours: 0, differing: 0 };
    await until(
      () => {
        figures = pixelFigures(screenshot(x.display, join(OUTPUT_DIR, "desktop-main-window.png"), main.id));
        return figures.colours > 8 && figures.differing > 200;
      },
      60000,
      "the main window to paint its page",
    ).catch(() => undefined);
    assert.ok(figures.colours > 8, `the main window shows more than a flat colour (${figures.colours} colours)`);
    assert.ok(figures.differing > 200, `the page draws text (${figures.differing} pixels differ from the corner)`);

    // One command: the main page (through the test transport) starts the microphone monitor.
    const tokens = await kivo.tokens();
    browser = await launchChromium();
    const page = await browser.context.newPage();
    await page.goto(`${tokens.origin}/index.html?token=${tokens.windows.main}`);
    const reply = await page.evaluate(async (token) => {
      const ws = new WebSocket(`ws://${location.host}/ipc?window=main&token=${token}`);
      await new Promise((resolve, reject) => {
        ws.onopen = resolve;
        ws.onerror = reject;
      });
      return await new Promise((resolve) => {
        ws.onmessage = (e) => {
          const m = JSON.parse(e.data);
          if (m.id === 1) resolve(m);
        };
        ws.send(JSON.stringify({ id: 1, cmd: "start_mic_monitor", args: { device: null } }));
      });
    }, tokens.windows.main);
    assert.equal(reply.ok, true, JSON.stringify(reply));
  } finally {
    if (browser) await browser.close();
    await kivo.stop();
    await x.stop();
  }
  // Nothing the program started outlives it and its display: what it starts, and what is started for
  // it (a session bus, the accessibility bus), carries its data folder in the environment.
  const left = () => processesOf(kivo.dataDir).map((p) => `${p.pid} ${p.comm}`);
  await until(() => left().length === 0, 10000, "the program's processes to end").catch(() => undefined);
  assert.deepEqual(left(), []);
});

// Whether another client sees the window mapped.
function mapped(display, id) {
  return /Map State: IsViewable/.test(execFileSync("xwininfo", ["-id", id, "-display", display]).toString());
}

// Onboarded, on a desktop that shows no tray icons (no StatusNotifierWatcher on a session bus, no
// XEmbed tray owning _NET_SYSTEM_TRAY_S0): the window opens and paints; hidden again, a second
// launch on the same data folder brings it forward and ends with 0.
test("without a tray host the window opens, and a second launch brings it forward", async (t) => {
  const x = await startXvfb();
  t.after(() => x.stop());
  const env = { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/kivo-test-bus" };
  const kivo = launchKivo({
    display: x.display,
    env,
    args: ["--simulated-devices"],
    files: { "config.toml": ONBOARDED },
  });
  t.after(() => kivo.stop());
  const main = await until(
    () => {
      const w = (windowsByName(x.display).Kivo ?? []).find((w) => w.width === 1040);
      return w && mapped(x.display, w.id) ? w : null;
    },
    90000,
    "the main window mapped",
  );
  let figures = { colours: 0, differing: 0 };
  await until(
    () => {
      figures = pixelFigures(screenshot(x.display, join(OUTPUT_DIR, "desktop-no-tray.png"), main.id));
      return figures.colours > 8 && figures.differing > 200;
    },
    60000,
    "the main window to paint its page",
  ).catch(() => undefined);
  assert.ok(figures.colours > 8 && figures.differing > 200, `the window shows its page (${JSON.stringify(figures)})`);

  // Hidden, as when it is minimised; then Kivo is launched again.
  execFileSync("xdotool", ["windowunmap", "--sync", main.id], { env: { ...process.env, DISPLAY: x.display } });
  assert.equal(mapped(x.display, main.id), false);
  const { childEnv } = prepareKivoData({ display: x.display, env, dataDir: kivo.dataDir });
  const second = spawn(KIVO_BINARY, [], { env: childEnv, stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  second.stdout.on("data", (d) => (out += d));
  second.stderr.on("data", (d) => (out += d));
  const code = await new Promise((resolve) => second.on("exit", (c, signal) => resolve(c ?? signal)));
  assert.equal(code, 0, out);
  assert.match(out, /already running; its window was brought forward/);
  await until(() => mapped(x.display, main.id), 30000, "the window brought forward");
  assert.equal(kivo.exited(), false, "the running Kivo carries on");
});

// ctest ends a suite that runs past its time with SIGTERM to `node --test` alone: the test file's
// own process then takes the program, its helper processes and its display along.
test("a suite ended half-way leaves no program, helper or display behind", async () => {
  const folder = mkdtempSync(join(tmpdir(), "kivo-interrupted-"));
  const mark = join(folder, "mark.json");
  const fixture = fileURLToPath(new URL("./interrupted-run.fixture.mjs", import.meta.url));
  const runner = spawn(process.execPath, ["--test", fixture], {
    // A runner of its own, not one that reports to this one (the test runner marks its children).
    env: {
      ...Object.fromEntries(Object.entries(process.env).filter(([k]) => k !== "NODE_TEST_CONTEXT")),
      KIVO_FIXTURE_MARK: mark,
    },
    stdio: "ignore",
  });
  const alive = (pid) => {
    try {
      process.kill(pid, 0);
      return true;
    } catch {
      return false;
    }
  };
  try {
    const started = await until(() => existsSync(mark) && JSON.parse(readFileSync(mark, "utf8")), 60000, "the mark");
    // Half-way: the program has started its windows.
    await until(
      () => {
        const logs = join(started.dataDir, "logs");
        return (
          existsSync(logs) && readdirSync(logs).some((f) => readFileSync(join(logs, f), "utf8").includes('"ready"'))
        );
      },
      120000,
      "the program to be ready",
    );
    runner.kill("SIGTERM");
    await until(
      () => processesOf(started.dataDir).length === 0 && !alive(started.kivo) && !alive(started.xvfb),
      60000,
      "the program, its helpers and the display to end",
    );
    assert.equal(existsSync(started.dataDir), false, "the data folder goes too");
  } finally {
    runner.kill("SIGKILL");
    rmSync(folder, { recursive: true, force: true });
  }
});

// A Wayland session (its two variables set; the display is still the test's X server, through which
// Kivo listens and types): the log says once what does not work there, and so does the key step of
// onboarding; an X11 session says nothing of it.
test("a Wayland session is told once, in the log and at the key step of onboarding", async (t) => {
  const x = await startXvfb();
  t.after(() => x.stop());
  const browser = await launchChromium();
  t.after(() => browser.close());
  const NOTE =
    "a Wayland session: the push-to-talk key is heard, and dictations are typed, only in windows that run under XWayland";
  for (const [session, env] of [
    ["wayland", { XDG_SESSION_TYPE: "wayland", WAYLAND_DISPLAY: "kivo-test-no-such-wayland" }],
    ["wayland display only", { XDG_SESSION_TYPE: "", WAYLAND_DISPLAY: "wayland-0" }],
    ["x11", { XDG_SESSION_TYPE: "x11", WAYLAND_DISPLAY: "" }],
  ]) {
    const wayland = session !== "x11";
    const kivo = launchKivo({ display: x.display, env, args: ["--test-transport", "--simulated-devices"] });
    try {
      const tokens = await kivo.tokens();
      const { page, problems } = await openPage(browser, tokens, "main", "");
      try {
        await page.getByRole("heading", { name: "Getting the speech model" }).waitFor();
        for (const heading of ["Test your microphone", "Test your key"]) {
          await page.getByRole("button", { name: "Next" }).press("Enter");
          await page.getByRole("heading", { name: heading }).waitFor();
        }
        await page.getByText("Hold the key now.").waitFor();
        const banner = page.getByText("This is a Wayland session");
        if (wayland) {
          await banner.waitFor();
          await page
            .getByText(
              "Kivo hears the push-to-talk key and types what you say only while an application that runs under XWayland has the focus. In native Wayland windows holding the key does nothing and nothing is typed, and a screen recording shows only XWayland applications. Meeting audio and transcripts, and everything in Kivo's own window, work as usual. To dictate everywhere, log in to an X11 session.",
            )
            .waitFor();
          await page.screenshot({ path: join(OUTPUT_DIR, "desktop-wayland-key-step.png") });
        } else assert.equal(await banner.count(), 0, "an X11 session says nothing of Wayland");
        const told = kivo
          .warnings()
          .map((l) => JSON.parse(l))
          .filter((l) => l.message === NOTE);
        assert.equal(told.length, wayland ? 1 : 0, `${session}: the log tells of it ${wayland ? "once" : "never"}`);
        assert.deepEqual(problems, []);
      } finally {
        await page.close();
      }
    } finally {
      await kivo.stop();
    }
  }
});

// Waits until the window on the display shows more than `least` colours and differing pixels (its
// page drawn, not a flat box), and asserts it did; the last screenshot is `file` in the test output.
async function drawn(display, id, file, least, what) {
  let figures = { colours: 0, differing: 0 };
  await until(
    () => {
      figures = pixelFigures(screenshot(display, join(OUTPUT_DIR, file), id));
      return figures.colours > least.colours && figures.differing > least.differing;
    },
    60000,
    `${what} to be drawn`,
  ).catch(() => undefined);
  assert.ok(
    figures.colours > least.colours && figures.differing > least.differing,
    `${what} shows its page (${JSON.stringify(figures)})`,
  );
}

// The web process of each window's page killed in turn, as the system kills one (memory pressure, a
// graphics driver, an update of the libraries under the running program), on a desktop without a
// tray host: the program logs whose page ended and loads it again. The main window is drawn again
// and its own close button answers (without a tray it is the way to close it); the overlay shows
// again, with what it has to say, when the key is held.
test("a window whose page's web process dies is drawn again and answers", async (t) => {
  const x = await startXvfb();
  t.after(() => x.stop());
  const env = { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/kivo-test-bus" };
  const kivo = launchKivo({ display: x.display, env, args: ["--page-console"], files: { "config.toml": ONBOARDED } });
  t.after(() => kivo.stop());
  const pages = { main: "index.html", hud: "hud.html", recorder: "recorder.html" };
  const mounts = (file) => kivo.lines.filter((l) => l.endsWith(`kivo-page ${file} mounted`)).length;
  for (const file of Object.values(pages)) await until(() => mounts(file) === 1, 90000, `${file} mounted`);
  const main = await until(
    () => (windowsByName(x.display).Kivo ?? []).find((w) => w.width === 1040 && mapped(x.display, w.id)),
    60000,
    "the main window mapped",
  );
  const ENDED = "a window's page ended with its web process; loading it again";
  const reports = () =>
    kivo
      .warnings()
      .map((l) => JSON.parse(l))
      .filter((l) => l.message === ENDED);
  const ended = [];
  for (const { pid } of processesOf(kivo.dataDir, (comm) => comm.startsWith("WebKitWebProc"))) {
    const before = reports().length;
    process.kill(pid, "SIGKILL");
    const report = await until(() => reports()[before], 60000, `the program to see web process ${pid} end`);
    assert.equal(report.reason, "crashed");
    ended.push(report.window);
    await until(() => mounts(pages[report.window]) === 2, 90000, `${report.window}'s page mounted again`);
  }
  assert.deepEqual(ended.sort(), ["hud", "main", "recorder"], "every window's page ended once, and came back");

  // The main window shows its page again, and its close button (the page's own) hides it.
  await drawn(x.display, main.id, "desktop-page-back-main.png", { colours: 8, differing: 200 }, "the main window");
  const xdo = (...a) => execFileSync("xdotool", a, { env: { ...process.env, DISPLAY: x.display } });
  await until(
    () => {
      xdo("mousemove", "--window", main.id, String(main.width - 23), "16", "click", "1");
      return !mapped(x.display, main.id);
    },
    60000,
    "the main window's close button to hide it",
  );

  // The overlay, when the key is held: no speech model here, so it says what to do, and without a
  // tray host it sends the person to the window.
  const hud = (windowsByName(x.display)["Kivo HUD"] ?? [])[0];
  assert.ok(hud, "the overlay's window");
  xdo("keydown", "Control_R");
  try {
    await until(() => mapped(x.display, hud.id), 60000, "the overlay on the display");
    await drawn(x.display, hud.id, "desktop-page-back-hud.png", { colours: 4, differing: 100 }, "the overlay");
  } finally {
    xdo("keyup", "Control_R");
  }
});
