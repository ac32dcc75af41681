// Caret streaming through the running program on a real X display: the test build with its
// voice-activity file installed hears the pauses of spoken words (the tone transducer hears speech
// below 800 Hz as "a", and a 3 kHz tone over speech as "b"), types each settled part into the focused
// window while the push-to-talk key is held, and stops typing in place once the person switches
// windows or moves the caret. The key, the person's keys and the focus are real X input (xdotool);
// the targets are Chromium windows on that display, whose text is read byte for byte.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  startXvfb,
  launchChromium,
  openPage,
  speechModelReady,
  callElsewhere,
  KIVO_E2E_BINARY,
  launchKivo,
  ONBOARDED,
  until,
} from "./support.mjs";

let x, browser, audio;
const have = (p) => spawnSync("sh", ["-c", `command -v ${p}`]).status === 0;
const haveSox = ["espeak-ng", "sox"].every(have);
const haveGtk = spawnSync("/usr/bin/python3", ["-c", "import gi; gi.require_version('Gtk', '3.0')"]).status === 0;

// "hello world" below 800 Hz ("a"), a pause long enough to settle it and to act in (2 s: past about
// 2.4 s of silence the recognizer's endpoint ends the stream), then "this is kivo" below 800 Hz with a
// 3 kHz tone over it ("ababab"), and its pause.
function speechWav(dir) {
  const run = (cmd, args) => execFileSync(cmd, args, { cwd: dir, stdio: ["ignore", "ignore", "inherit"] });
  run("espeak-ng", ["-w", "one-22k.wav", "hello world"]);
  run("espeak-ng", ["-w", "two-22k.wav", "this is kivo"]);
  for (const n of ["one", "two"])
    run("sox", [`${n}-22k.wav`, "-r", "16000", `${n}.wav`, "lowpass", "800", "lowpass", "800"]);
  const seconds = execFileSync("soxi", ["-D", "two.wav"], { cwd: dir }).toString().trim();
  run("sox", ["-n", "-r", "16000", "-c", "1", "-b", "16", "tone.wav", "synth", seconds, "sine", "3000", "vol", "0.3"]);
  run("sox", ["-m", "two.wav", "tone.wav", "-b", "16", "two-toned.wav"]);
  const silence = (name, s) => run("sox", ["-n", "-r", "16000", "-c", "1", "-b", "16", name, "trim", "0", String(s)]);
  silence("lead.wav", 0.3);
  silence("gap.wav", 2);
  silence("tail.wav", 2);
  run("sox", ["lead.wav", "one.wav", "gap.wav", "two-toned.wav", "tail.wav", "-b", "16", "speech.wav"]);
  return join(dir, "speech.wav");
}

before(async () => {
  x = await startXvfb();
  browser = await launchChromium();
  if (haveSox) {
    audio = mkdtempSync(join(tmpdir(), "kivo-typing-"));
    speechWav(audio);
  }
});

after(async () => {
  if (browser) await browser.close();
  if (x) await x.stop();
  if (audio) rmSync(audio, { recursive: true, force: true });
});

const xdotool = (...args) =>
  execFileSync("xdotool", args, { env: { ...process.env, DISPLAY: x.display } })
    .toString()
    .trim();

// The push-to-talk key, pressed and released as real X input. A test that fails while holding it
// lets it go at its end, so the next test's press is a press and not a key already down.
let held = false;
const pressKey = (t) => {
  xdotool("keydown", "Control_R");
  if (!held) t.after(() => held && releaseKey());
  held = true;
};
const releaseKey = () => {
  xdotool("keyup", "Control_R");
  held = false;
};

// The test build on the speech file, a shown Chromium whose windows are the targets, and the overlay's
// page (in the headless browser) for what the person is told.
async function streamingBackend(t) {
  const kivo = launchKivo({
    display: x.display,
    args: ["--test-transport"],
    files: { "config.toml": ONBOARDED },
    env: { PULSE_SERVER: "unix:/nonexistent/pulse" },
    speech: join(audio, "speech.wav"),
  });
  t.after(() => kivo.stop());
  const tokens = await kivo.tokens();
  const hud = await openPage(browser, tokens, "hud");
  t.after(() => hud.page.close());
  await speechModelReady(hud.page, tokens);
  // A target window: a text box in a Chromium of its own (each its own X window), found by its title.
  // The X focus goes to it by xdotool; Chromium takes keys from the X server only once its page is
  // also the one it shows in front.
  const target = async (title) => {
    const shown = await launchChromium({ display: x.display });
    t.after(() => shown.close());
    const page = shown.context.pages()[0] ?? (await shown.context.newPage());
    await page.setContent(`<title>${title}</title><textarea aria-label="${title}" style="width:90%;height:8em">`);
    const box = page.getByRole("textbox", { name: title });
    const id = xdotool("search", "--sync", "--onlyvisible", "--name", `^${title} `).split("\n")[0];
    const focus = async () => {
      xdotool("windowraise", id, "windowfocus", "--sync", id);
      await page.bringToFront();
      await box.focus();
    };
    // The person clicks into the text box with the pointer, a real X click, below its text's last
    // line: the caret goes to the end of the text. The page says where its text box is on the screen.
    const click = async () => {
      const r = await box.boundingBox();
      const at = await page.evaluate(() => ({
        x: screenX + outerWidth - innerWidth,
        y: screenY + outerHeight - innerHeight,
      }));
      xdotool(
        "mousemove",
        String(Math.round(at.x + r.x + r.width / 2)),
        String(Math.round(at.y + r.y + r.height - 8)),
        "click",
        "1",
      );
    };
    // Waits until the text box holds exactly `want` (on a time-out the test fails showing what it holds).
    const holds = async (want, timeout) => {
      await page
        .waitForFunction(([el, w]) => el.value === w, [await box.elementHandle(), want], { timeout })
        .catch(() => {});
      assert.equal(await box.inputValue(), want);
    };
    return { page, box, focus, click, holds };
  };
  const partial = (text) =>
    hud.page.locator(".hud[data-kind=partial] .hud__text", { hasText: new RegExp(`^${text}$`) }).waitFor();
  const told = async () => {
    const el = hud.page.locator(".hud[data-kind=problem] .hud__text");
    await el.waitFor();
    return el.textContent();
  };
  // What the overlay says once it says exactly `text`.
  const saying = (text) =>
    hud.page.locator(".hud[data-kind=problem] .hud__text", { hasText: new RegExp(`^${escaped(text)}$`) }).waitFor();
  // Programs of other toolkits: a real xterm whose shell side writes every byte it receives into a
  // file, and a GTK text view that writes its whole text to a file at every change. Each is found by
  // its title and focused; `text()` reads its text byte for byte.
  const folder = mkdtempSync(join(tmpdir(), "kivo-targets-"));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  // The GTK editor is on a session bus of its own, whose accessibility bus it starts: there Kivo
  // reads the text before its caret.
  let bus = null;
  const sessionBus = async () => {
    if (bus) return bus;
    const socket = join(folder, "bus");
    const daemon = spawn("dbus-daemon", ["--session", "--nofork", `--address=unix:path=${socket}`], {
      env: { ...process.env, DISPLAY: x.display },
      stdio: "ignore",
    });
    t.after(() => daemon.kill("SIGTERM"));
    await until(() => existsSync(socket), 30000, "the session bus");
    bus = `unix:path=${socket}`;
    return bus;
  };
  const program = async (title, argv, out, env = {}) => {
    const proc = spawn(argv[0], argv.slice(1), {
      env: { ...process.env, DISPLAY: x.display, LANG: "C.UTF-8", LC_ALL: "C.UTF-8", ...env },
      stdio: "ignore",
    });
    t.after(() => proc.kill("SIGKILL"));
    await until(() => existsSync(out), 30000, `${title} to start`);
    const id = xdotool("search", "--sync", "--onlyvisible", "--name", `^${title}$`).split("\n")[0];
    const focus = () => xdotool("windowraise", id, "windowfocus", "--sync", id);
    focus();
    // The person clicks into the window's text, below its last line.
    const click = () => xdotool("mousemove", "--window", id, "300", "120", "click", "1");
    return { id, focus, click, text: () => readFileSync(out, "utf8") };
  };
  const xterm = (title) => {
    const out = join(folder, `${title}.txt`);
    const shell = `stty -icanon -echo; exec cat > '${out}'`;
    return program(title, ["xterm", "-title", title, "-e", "sh", "-c", shell], out);
  };
  const gtkEditor = async (title, text) => {
    const out = join(folder, `${title}.txt`);
    const editor = new URL("../../../../libs/kivo-core/testing/kivo/testing/gtk_editor.py", import.meta.url).pathname;
    const env = have("dbus-daemon") ? { DBUS_SESSION_BUS_ADDRESS: await sessionBus() } : { NO_AT_BRIDGE: "1" };
    return program(title, ["/usr/bin/python3", editor, title, out, text], out, env);
  };
  return { kivo, tokens, hud, target, partial, told, saying, xterm, gtkEditor };
}

const skip = !KIVO_E2E_BINARY || !haveSox;
const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

test(
  "a window switched while the key is held: the first window keeps its part, the second gets the whole text",
  { skip },
  async (t) => {
    const s = await streamingBackend(t);
    // With the voice-activity file installed nothing tells the person that typing as they pause is off.
    const items = await callElsewhere(s.hud.page, s.tokens, "setup_items", {});
    assert.ok(!(items.value ?? []).some((i) => i.id === "streaming-unavailable"), JSON.stringify(items));
    const first = await s.target("kivo-first");
    const second = await s.target("kivo-second");
    await first.focus();
    pressKey(t);
    // The first part is typed while the key is still held.
    await first.page.waitForFunction((el) => el.value !== "", await first.box.elementHandle(), { timeout: 60000 });
    assert.equal(await first.box.inputValue(), "A");
    await second.focus();
    // While the key is still held the overlay says that typing stopped, not just what it hears.
    await s.saying(
      "You switched windows, so Kivo stopped typing. When you release the key, the whole text goes to the window in front.",
    );
    releaseKey();
    await s.saying(
      "You switched windows while Kivo was typing, so it stopped typing there. The 1 character it had typed stays in the window you left; the whole text went to the window you switched to.",
    );
    assert.equal(await first.box.inputValue(), "A");
    await second.page.waitForFunction((el) => el.value.length >= "Ababab.".length, await second.box.elementHandle());
    assert.equal(await second.box.inputValue(), "Ababab.");
  },
);

test(
  "the caret moved while the key is held: nothing of the person's text is erased, the text waits on the clipboard",
  { skip },
  async (t) => {
    const s = await streamingBackend(t);
    // The second part becomes a word of the dictionary, so the stream would have to take back the
    // first one it typed.
    const added = await callElsewhere(s.hud.page, s.tokens, "add_dictionary_entry", {
      spoken: "ababab",
      written: "Kivo",
    });
    assert.ok(!added.error, JSON.stringify(added));
    const note = await s.target("kivo-note");
    await note.focus();
    xdotool("type", "--delay", "20", "Note: ");
    await note.page.waitForFunction((el) => el.value === "Note: ", await note.box.elementHandle());
    pressKey(t);
    await note.page.waitForFunction((el) => el.value !== "Note: ", await note.box.elementHandle(), { timeout: 60000 });
    assert.equal(await note.box.inputValue(), "Note: A");
    // The person moves the caret back before the "A" (the key is held, so the arrow goes by a word).
    xdotool("key", "Left");
    await s.saying(
      "You pressed a key or clicked, so Kivo stopped typing. When you release the key, what it has not typed goes to the clipboard.",
    );
    releaseKey();
    await s.saying(
      "You pressed a key or clicked while Kivo was typing, so it stopped typing there. The 1 character it had typed stays where it was; the whole text is on the clipboard \u2014 press Ctrl+V.",
    );
    assert.equal(await note.box.inputValue(), "Note: A");
    // The person does as told, at the caret they chose.
    xdotool("key", "ctrl+v");
    await note.page.waitForFunction((el) => el.value !== "Note: A", await note.box.elementHandle());
    assert.equal(await note.box.inputValue(), "Note: Kivo.A");
  },
);

test(
  "a selection made in a GTK editor while the key is held is never typed over; the rest waits on the clipboard",
  { skip: skip || !haveGtk },
  async (t) => {
    const s = await streamingBackend(t);
    const editor = await s.gtkEditor("kivo-gtk-editor", "The quick brown fox ");
    pressKey(t);
    await until(() => editor.text() !== "The quick brown fox ", 60000, "the first part typed");
    assert.equal(editor.text(), "The quick brown fox A");
    // Shift+Home under the held Right Ctrl selects everything up to the start of the document.
    xdotool("key", "shift+Home");
    await s.saying(
      "You pressed a key or clicked, so Kivo stopped typing. When you release the key, what it has not typed goes to the clipboard.",
    );
    releaseKey();
    await s.saying(
      "You pressed a key or clicked while Kivo was typing, so it stopped typing there. The 1 character it had typed stays where it was; the rest is on the clipboard \u2014 press Ctrl+V.",
    );
    assert.equal(editor.text(), "The quick brown fox A");
    // The person does as told where the stream stopped: the dictation is whole, typed once.
    xdotool("key", "ctrl+End", "ctrl+v");
    await until(() => editor.text() !== "The quick brown fox A", 30000, "the paste");
    assert.equal(editor.text(), "The quick brown fox Ababab.");
  },
);

test(
  "a click into a terminal while the key is held does not stop the typing",
  { skip: skip || !have("xterm") },
  async (t) => {
    const s = await streamingBackend(t);
    const term = await s.xterm("kivo-xterm");
    pressKey(t);
    await until(() => term.text() !== "", 60000, "the first part typed");
    assert.equal(term.text(), "A");
    // A click selects in a terminal; its caret stays where the stream left it.
    xdotool("mousemove", "--window", term.id, "40", "20", "click", "1");
    // The terminal receives the part a byte at a time: it is read once it is as long as the part.
    await until(() => term.text().length >= "Ababab".length, 60000, "the second part typed while the key is held");
    assert.equal(term.text(), "Ababab");
    releaseKey();
    await until(() => term.text() !== "Ababab", 30000, "the release");
    assert.equal(term.text(), "Ababab.");
    const stopped = s.kivo.warnings().filter((w) => w.includes("while streaming"));
    assert.deepEqual(stopped, []);
  },
);

test(
  "dictations into a GTK editor and an xterm in turn, each clicked into, and after a restart, keep a blank between them",
  { skip: skip || !haveGtk || !have("xterm") || !have("dbus-daemon") },
  async (t) => {
    const s = await streamingBackend(t);
    const editor = await s.gtkEditor("kivo-gtk-turns", "Hello there.");
    const term = await s.xterm("kivo-xterm-turns");
    // One dictation into `target` after the person's click there: typed as it is heard, then the
    // full stop at the release.
    const dictate = async (target, before) => {
      target.focus();
      target.click();
      pressKey(t);
      await until(() => target.text() === `${before}Ababab`, 60000, `"${before}Ababab" while the key is held`);
      releaseKey();
      await until(() => target.text() !== `${before}Ababab`, 30000, "the release");
      assert.equal(target.text(), `${before}Ababab.`);
    };
    await dictate(editor, "Hello there. ");
    await dictate(term, "");
    await dictate(editor, "Hello there. Ababab. ");
    await dictate(term, "Ababab. ");
    // A new start knows nothing of what it typed before; the editor's text still says.
    await s.kivo.stop();
    await streamingBackend(t);
    await dictate(editor, "Hello there. Ababab. Ababab. ");
  },
);

test(
  "a text box whose text cannot be read: after a click at the end of its text and after an Enter in an xterm, a dictation there keeps a blank before it",
  { skip: skip || !have("xterm") },
  async (t) => {
    const s = await streamingBackend(t);
    const term = await s.xterm("kivo-xterm-enter");
    const box = await s.target("kivo-text-box");
    const dictate = async (before) => {
      pressKey(t);
      await box.holds(`${before}Ababab`, 60000);
      releaseKey();
      await box.holds(`${before}Ababab.`, 30000);
    };
    // Text Kivo did not type, and a click at its end.
    await box.box.fill("Hello there.");
    await box.focus();
    await box.click();
    await box.page.waitForFunction((el) => el.selectionStart === el.value.length, await box.box.elementHandle());
    await dictate("Hello there. ");
    // The person runs a command in the xterm, then comes back to the text box by the focus alone.
    term.focus();
    xdotool("type", "ls");
    xdotool("key", "Return"); // the Return key: a typed "\n" is the Linefeed key
    await until(() => term.text() === "ls\n", 30000, "the command in the xterm");
    await box.focus();
    await dictate("Hello there. Ababab. ");
  },
);

test(
  "a keyboard layout loaded while Kivo runs: characters without a key still reach an xterm, byte for byte",
  { skip: skip || !have("xterm") || !have("setxkbmap") },
  async (t) => {
    const s = await streamingBackend(t);
    // The dictation ends in characters the layouts have no key for, typed through spare keycodes.
    const added = await callElsewhere(s.hud.page, s.tokens, "add_dictionary_entry", {
      spoken: "ababab",
      written: "Ababab \u00eb\u00e9\u00e0\u20ac\u00f1",
    });
    assert.ok(!added.error, JSON.stringify(added));
    const term = await s.xterm("kivo-xterm-layout");
    const dictate = async (before) => {
      pressKey(t);
      await until(() => term.text().endsWith("\u00f1"), 60000, "the dictation typed while the key is held");
      releaseKey();
      await until(() => term.text().endsWith("."), 30000, "the release");
      assert.equal(term.text(), `${before}Ababab \u00eb\u00e9\u00e0\u20ac\u00f1.`);
    };
    await dictate("");
    execFileSync("setxkbmap", ["de"], { env: { ...process.env, DISPLAY: x.display } });
    t.after(() => execFileSync("setxkbmap", ["us"], { env: { ...process.env, DISPLAY: x.display } }));
    await dictate("Ababab \u00eb\u00e9\u00e0\u20ac\u00f1. ");
  },
);
