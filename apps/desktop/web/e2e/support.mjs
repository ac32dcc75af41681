// What the browser and desktop tests share: a private Xvfb, the real `kivo` binary on a temporary
// data folder, its test transport's token file, screenshots of the X screen, and Debian's Chromium.
import assert from "node:assert/strict";
import { spawn, execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, existsSync, writeFileSync, mkdirSync, cpSync } from "node:fs";
import { tmpdir, constants as osConstants } from "node:os";
import { join, dirname } from "node:path";
import { deflateSync, crc32 } from "node:zlib";

// A settings file of a finished first start: the main window shows its frame, not onboarding.
export const ONBOARDED = "[onboarding]\ncompleted = true\n";

export const KIVO_BINARY = process.env.KIVO_BINARY ?? "";
export const OUTPUT_DIR = process.env.KIVO_TEST_OUTPUT ?? join(tmpdir(), "kivo-e2e-output");
// The test build of the program that can transcribe: its default speech model is pinned to the tone
// transducer in KIVO_E2E_MODELS (a low tone is heard as "a", a high one as "b"), and its simulated
// microphone plays the WAV file named by KIVO_E2E_MICROPHONE_WAV. Empty where the build has none.
export const KIVO_E2E_BINARY = process.env.KIVO_E2E_BINARY ?? "";
const KIVO_E2E_MODELS = process.env.KIVO_E2E_MODELS ?? "";
// The voice-activity file of that build, as an install leaves it: with it in the data folder the
// program hears the pauses of speech, so a dictation is typed part by part while the key is held.
const KIVO_E2E_VAD = process.env.KIVO_E2E_VAD ?? "";

// A 16 kHz mono 16-bit WAV file of tones and pauses: `parts` are [frequency in Hz (0: silence), seconds].
export function writeToneWav(file, parts) {
  const samples = [];
  for (const [hz, seconds] of parts)
    for (let i = 0; i < Math.round(seconds * 16000); i++)
      samples.push(hz > 0 ? Math.round(8000 * Math.sin((2 * Math.PI * hz * i) / 16000)) : 0);
  const data = Buffer.alloc(samples.length * 2);
  samples.forEach((v, i) => data.writeInt16LE(v, i * 2));
  const header = Buffer.alloc(44);
  header.write("RIFF", 0, "ascii");
  header.writeUInt32LE(36 + data.length, 4);
  header.write("WAVEfmt ", 8, "ascii");
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20); // PCM
  header.writeUInt16LE(1, 22); // mono
  header.writeUInt32LE(16000, 24);
  header.writeUInt32LE(32000, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write("data", 36, "ascii");
  header.writeUInt32LE(data.length, 40);
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, Buffer.concat([header, data]));
}

// How long the program may take to start, print a line or load its speech model: on a busy two-core
// machine a start alone can pass half a minute (a failure limit, never a pacing wait).
export const START_MS = 120000;

// Resolves when `check` answers true; rejects after `ms` (a failure limit, never a pacing sleep:
// every wait is for something to happen).
export function until(check, ms, what) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const tick = () => {
      let value;
      try {
        value = check();
      } catch (e) {
        reject(e);
        return;
      }
      if (value) return resolve(value);
      if (Date.now() - started > ms) return reject(new Error(`timed out waiting for ${what}`));
      setTimeout(tick, 25);
    };
    tick();
  });
}

// ---- What must go however this test process ends: at its exit, on a quit signal (whose default
// action would end the process without running any exit handler: ctest's SIGTERM reaches the test
// runner, and the runner passes it on), and once the runner that started this process has gone.
// Each clean-up is synchronous and runs once; `teardown` answers the function that drops it again.
const teardowns = new Set();
function runTeardowns() {
  for (const fn of [...teardowns]) {
    teardowns.delete(fn);
    try {
      fn();
    } catch {
      // one that fails does not keep the others from running
    }
  }
}
export function teardown(fn) {
  teardowns.add(fn);
  return () => teardowns.delete(fn);
}
process.once("exit", runTeardowns);
for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"])
  process.once(signal, () => {
    runTeardowns();
    process.exit(128 + osConstants.signals[signal]);
  });
{
  const runner = process.ppid;
  const watch = setInterval(() => {
    if (process.ppid === runner) return;
    runTeardowns();
    process.exit(1);
  }, 500);
  watch.unref();
}

// Ends a server started here (SIGTERM) and, once it has gone, removes its folder; `drop` takes its
// teardown off the list. The wait keeps the test process alive until the server has gone.
function stopAndRemove(proc, exited, drop, dir) {
  return new Promise((resolve) => {
    drop();
    const done = () => {
      rmSync(dir, { recursive: true, force: true });
      resolve();
    };
    if (exited()) return done();
    proc.ref();
    proc.on("exit", done);
    proc.kill("SIGTERM");
  });
}

// A D-Bus session bus of the display's own that starts no services: a program on the display that
// asks it for one (the accessibility bus a WebKitGTK window asks for) is told there is none. Without
// it GLib launches a bus for the program, and the accessibility bus that one starts outlives the
// test (with the quit signals blocked, as the program's threads have them). Null when dbus-daemon
// does not start; the programs then go without.
async function startSessionBus() {
  const dir = mkdtempSync(join(tmpdir(), "kivo-bus-"));
  const config = join(dir, "session.conf");
  writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${join(dir, "bus")}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`,
  );
  const proc = spawn("dbus-daemon", ["--nofork", `--config-file=${config}`, "--print-address=1"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  let out = "";
  proc.stdout.on("data", (d) => (out += d.toString()));
  let exited = false;
  proc.on("exit", () => (exited = true));
  proc.on("error", () => (exited = true));
  await until(() => out.includes("\n") || exited, 60000, "the session bus to report its address");
  if (exited) {
    rmSync(dir, { recursive: true, force: true });
    return null;
  }
  proc.unref();
  proc.stdout.unref();
  const drop = teardown(() => proc.kill("SIGTERM"));
  return {
    address: out.trim(),
    stop: () => stopAndRemove(proc, () => exited, drop, dir),
  };
}

// The session bus of each display startXvfb started, by display.
const sessionBuses = new Map();

// The environment `base` with a test's own `env` over it, for a program on `display` (none: no
// display): that display, its session bus unless `env` names one, and no bridge of GTK's to the
// accessibility interface, which no test reads the windows through.
function onDisplay(base, env, display) {
  const out = { ...base };
  delete out.DBUS_SESSION_BUS_ADDRESS;
  const bus = display && sessionBuses.get(display);
  if (bus) out.DBUS_SESSION_BUS_ADDRESS = bus.address;
  Object.assign(out, env);
  // The display is the test's X server, unless the test sets a Wayland display of its own.
  if (!("WAYLAND_DISPLAY" in env)) delete out.WAYLAND_DISPLAY;
  if (!display) {
    delete out.DISPLAY;
    return out;
  }
  out.DISPLAY = display;
  out.NO_AT_BRIDGE = "1";
  return out;
}

// Starts Xvfb on a free display (it reports the number it took on a pipe), and a session bus for
// the programs on it.
export async function startXvfb() {
  const proc = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  let out = "";
  proc.stdio[3].on("data", (d) => (out += d.toString()));
  let stderr = "";
  proc.stderr.on("data", (d) => (stderr += d.toString()));
  let exited = false;
  proc.on("exit", () => (exited = true));
  await until(() => out.includes("\n") || exited, 60000, "Xvfb to report its display");
  if (exited) throw new Error(`Xvfb did not start: ${stderr}`);
  const display = `:${out.trim()}`;
  // A test file whose last hook failed before it stopped the server must still end: the server does
  // not keep this process alive and goes with it.
  proc.unref();
  for (const stream of [proc.stderr, proc.stdio[3]]) stream.unref();
  const drop = teardown(() => proc.kill("SIGTERM"));
  const bus = await startSessionBus();
  if (bus) sessionBuses.set(display, bus);
  return {
    display,
    pid: proc.pid,
    stop: () =>
      new Promise((resolve) => {
        drop();
        if (exited) return resolve();
        proc.ref(); // this wait keeps the test process alive until the server has gone
        proc.on("exit", resolve);
        proc.kill("SIGTERM");
      }).then(async () => {
        sessionBuses.delete(display);
        if (bus) await bus.stop();
      }),
  };
}

// A PulseAudio of the test's own in user mode (its own socket, runtime folder and cookie) with a null
// sink as the default output: a media player whose output goes there plays on that sink's clock, as
// on a desktop, where with no sound server at all its time may never move. With `microphone`, a
// default source too ("kivo_mic", fed by what is played into the sink "kivo_mic_in"). `env` is what a
// client needs; `kill` ends the server at once (SIGKILL, as a crash does) and `start` brings a new one
// up on the same socket with the same devices; `stop` ends the server and removes its folder.
export async function startPulseAudio({ microphone = false } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "kivo-pa-"));
  const runtime = join(dir, "runtime");
  mkdirSync(runtime);
  const env = {
    XDG_RUNTIME_DIR: runtime,
    PULSE_RUNTIME_PATH: runtime,
    PULSE_STATE_PATH: join(dir, "state"),
    PULSE_COOKIE: join(dir, "cookie"),
    PULSE_SERVER: `unix:${join(dir, "native")}`,
  };
  const args = ["-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes"];
  args.push("-L", `module-native-protocol-unix socket=${join(dir, "native")} auth-anonymous=1`);
  args.push("-L", "module-null-sink sink_name=kivo_out sink_properties=device.description=Kivo-Out");
  if (microphone) {
    args.push("-L", "module-null-sink sink_name=kivo_mic_in");
    args.push("-L", "module-virtual-source source_name=kivo_mic master=kivo_mic_in.monitor");
  }
  const pactl = (...a) => spawnSync("pactl", a, { env: { ...process.env, ...env }, stdio: "ignore" }).status === 0;
  let proc = null;
  let exited = false;
  const run = async () => {
    rmSync(join(dir, "native"), { force: true });
    const p = spawn("pulseaudio", args, {
      env: { ...process.env, ...env, HOME: dir },
      stdio: ["ignore", "ignore", "pipe"],
    });
    proc = p;
    exited = false;
    let stderr = "";
    p.stderr.on("data", (d) => (stderr += d.toString()));
    p.on("exit", () => p === proc && (exited = true));
    p.on("error", () => p === proc && (exited = true));
    await until(() => exited || pactl("info"), 60000, "PulseAudio to answer");
    if (exited) throw new Error(`PulseAudio did not start: ${stderr}`);
    pactl("set-default-sink", "kivo_out");
    if (microphone) pactl("set-default-source", "kivo_mic");
  };
  const drop = teardown(() => {
    if (proc) proc.kill("SIGKILL");
    rmSync(dir, { recursive: true, force: true });
  });
  try {
    await run();
  } catch (e) {
    drop();
    rmSync(dir, { recursive: true, force: true });
    throw e;
  }
  return {
    env,
    kill: async () => {
      if (exited) return;
      const gone = new Promise((resolve) => proc.once("exit", resolve));
      proc.kill("SIGKILL");
      await gone;
    },
    start: run,
    stop: () => stopAndRemove(proc, () => exited, drop, dir),
  };
}

// Starts `kivo` with its own data folder; collects its standard output line by line.
// With `microphone` (tones and pauses, as writeToneWav takes them) it starts the test build that
// transcribes instead: the tone transducer installed in the data folder's models/, and the simulated
// microphone playing those tones from the start of each capture (pass --simulated-devices, or keep
// the program from any sound server with PULSE_SERVER pointing nowhere).
// With `speech` (a 16 kHz WAV file of speech) the microphone plays that file instead, and the
// voice-activity file is installed beside the tone transducer.
// With `diskFree` (a number of bytes) the test build starts too, and every drive has that much free:
// the free space of the machine running the tests is no part of what they check.
export function launchKivo({
  display,
  args = [],
  env = {},
  seed = [],
  files = {},
  microphone = null,
  speech = null,
  diskFree = null,
}) {
  const testBuild = microphone || speech || diskFree !== null;
  const binary = testBuild ? KIVO_E2E_BINARY : KIVO_BINARY;
  if (!binary) throw new Error(testBuild ? "KIVO_E2E_BINARY is not set" : "KIVO_BINARY is not set");
  if (diskFree !== null) env = { ...env, KIVO_E2E_DISK_FREE: String(diskFree) };
  const { dataDir, childEnv } = prepareKivoData({ display, env, seed, files, microphone, speech });
  // Line-buffered standard output all the way down to the web processes, whose console lines the
  // tests read.
  const proc = spawn("stdbuf", ["-oL", "-eL", binary, ...args], { env: childEnv, stdio: ["ignore", "pipe", "pipe"] });
  return watchKivo(proc, dataDir);
}

// A temporary data folder laid out for a launch (the tone model and the microphone's sound file,
// seeded records, files), and the environment the program starts with on it.
// With `dataDir` the launch reuses a folder an earlier launch left (a restart).
export function prepareKivoData({
  display,
  env = {},
  seed = [],
  files = {},
  microphone = null,
  speech = null,
  dataDir = null,
}) {
  if (dataDir) {
    const childEnv = onDisplay({ ...process.env, KIVO_DATA_DIR: dataDir }, env, display);
    return { dataDir, childEnv };
  }
  dataDir = mkdtempSync(join(tmpdir(), "kivo-e2e-"));
  if (microphone || speech) {
    cpSync(KIVO_E2E_MODELS, join(dataDir, "models"), { recursive: true });
    if (speech) {
      if (!KIVO_E2E_VAD) throw new Error("KIVO_E2E_VAD is not set");
      cpSync(KIVO_E2E_VAD, join(dataDir, "models"), { recursive: true });
      cpSync(speech, join(dataDir, "microphone.wav"));
    } else {
      writeToneWav(join(dataDir, "microphone.wav"), microphone);
    }
    env = { KIVO_E2E_MICROPHONE_WAV: join(dataDir, "microphone.wav"), ...env };
  }
  // Records seeded through the store library, and files laid into the data folder, before the start.
  if (seed.length > 0) {
    if (!process.env.KIVO_SEED) throw new Error("KIVO_SEED is not set");
    execFileSync(process.env.KIVO_SEED, [dataDir, ...seed], { stdio: ["ignore", "ignore", "inherit"] });
  }
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(dirname(join(dataDir, name)), { recursive: true });
    writeFileSync(join(dataDir, name), text);
  }
  const childEnv = onDisplay({ ...process.env, KIVO_DATA_DIR: dataDir }, env, display);
  return { dataDir, childEnv };
}

// The WebKit helper processes (network, web) still running for the program of the data folder
// `dataDir`: they inherit its environment. Processes that end or hide their environment while
// they are read are passed over.
function webkitHelpersOf(dataDir) {
  return processesOf(dataDir, (comm) => comm.startsWith("WebKit")).map((p) => p.pid);
}

// The processes started on the data folder `dataDir` (the program and its WebKit helpers carry its
// environment) whose name passes `named`, as { pid, comm }.
export function processesOf(dataDir, named = () => true) {
  const mark = `KIVO_DATA_DIR=${dataDir}`;
  const found = [];
  for (const pid of readdirSync("/proc")) {
    if (!/^[0-9]+$/.test(pid)) continue;
    try {
      const comm = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      if (!named(comm)) continue;
      if (readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(mark))
        found.push({ pid: Number(pid), comm });
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}

// Where the program and its WebKit processes on `dataDir` stand: each one's main thread in full and
// the top frames of its other threads, read with gdb. For a failure that is a hang, so that its
// report says what was waited on; a text saying why when gdb cannot tell.
export function stacksOf(dataDir) {
  const processes = processesOf(dataDir, (comm) => comm.startsWith("WebKit") || comm.startsWith("kivo"));
  if (processes.length === 0) return "(no process of the data folder is left)";
  return processes
    .map(({ pid, comm }) => {
      const r = spawnSync(
        "gdb",
        [
          "-p",
          String(pid),
          "-batch",
          "-nx",
          "-ex",
          "set pagination off",
          "-ex",
          "thread 1",
          "-ex",
          "bt 40",
          "-ex",
          "thread apply all bt 4",
        ],
        { encoding: "utf8", timeout: 60000 },
      );
      const text = r.error
        ? `gdb: ${r.error.message}`
        : (r.stdout || r.stderr).split("\n").filter((l) => /^(#|Thread )/.test(l));
      return `---- ${comm} (${pid})\n${Array.isArray(text) ? text.join("\n") : text}`;
    })
    .join("\n");
}

// The handle of a started program (or of the process that started it and shares its output):
// its output line by line, its log, its token file and the orderly quit.
export function watchKivo(proc, dataDir) {
  // Both streams, line by line (the web processes write the pages' console to either).
  const lines = [];
  let stderr = "";
  for (const stream of [proc.stdout, proc.stderr]) {
    let partial = "";
    stream.on("data", (d) => {
      const text = d.toString();
      if (stream === proc.stderr) stderr += text;
      partial += text;
      const parts = partial.split("\n");
      partial = parts.pop();
      lines.push(...parts);
    });
  }
  let exitCode = null;
  proc.on("exit", (code, signal) => (exitCode = code ?? signal));
  // A test process that ends before its stop takes the program and every process it started on
  // its folder (WebKit's, the accessibility bus's) along, and the folder.
  const drop = teardown(() => {
    for (const { pid } of processesOf(dataDir)) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // already gone
      }
    }
    if (exitCode === null) proc.kill("SIGKILL");
    rmSync(dataDir, { recursive: true, force: true });
  });
  return {
    proc,
    dataDir,
    lines,
    stderr: () => stderr,
    exited: () => exitCode !== null,
    exitCode: () => exitCode,
    // A line the program printed, or one that a library wrote to standard error, which the program
    // routes into its log (the `line` of the log record).
    waitForLine(pattern, ms = START_MS) {
      const logged = () => {
        const folder = join(dataDir, "logs");
        if (!existsSync(folder)) return undefined;
        for (const name of readdirSync(folder))
          for (const text of readFileSync(join(folder, name), "utf8").split("\n")) {
            if (!text.includes('"line"')) continue;
            try {
              const line = JSON.parse(text).line;
              if (typeof line === "string" && pattern.test(line)) return line;
            } catch {
              // a record still being written
            }
          }
        return undefined;
      };
      return until(
        () => {
          if (exitCode !== null) throw new Error(`kivo ended (${exitCode}) before printing ${pattern}: ${stderr}`);
          return lines.find((l) => pattern.test(l)) ?? logged();
        },
        ms,
        String(pattern),
      );
    },
    // The warnings and errors of the program's log so far.
    warnings() {
      const folder = join(dataDir, "logs");
      if (!existsSync(folder)) return [];
      const out = [];
      for (const name of readdirSync(folder).sort())
        for (const text of readFileSync(join(folder, name), "utf8").split("\n")) {
          if (!/"level":"(WARN|ERROR)"/.test(text)) continue;
          out.push(text);
        }
      return out;
    },
    async tokens(ms = START_MS) {
      const file = join(dataDir, "test-transport.json");
      await until(
        () => {
          if (exitCode !== null) throw new Error(`kivo ended (${exitCode}): ${stderr}`);
          return existsSync(file);
        },
        ms,
        "the test transport's token file",
      );
      return JSON.parse(readFileSync(file, "utf8"));
    },
    // The orderly quit (SIGTERM), then the data folder goes (unless `keep`, for a restart).
    async stop({ keep = false } = {}) {
      if (exitCode === null) {
        const done = new Promise((resolve) => proc.on("exit", resolve));
        proc.kill("SIGTERM");
        const hard = setTimeout(() => proc.kill("SIGKILL"), 15000);
        await done;
        clearTimeout(hard);
      }
      // WebKit's helper processes outlive the program for a while and may still write their storage
      // into the data folder: the folder goes once none of them is left (then a folder that gains a
      // file while it is removed is removed again).
      if (!keep) {
        await until(() => webkitHelpersOf(dataDir).length === 0, START_MS, `WebKit's helpers of ${dataDir} to end`);
        rmSync(dataDir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
      }
      drop();
      return exitCode;
    },
  };
}

// ---- Screenshots: xwd's dump of the root window turned into a PNG and simple pixel figures.

function parseXwd(buf) {
  // XWD header: 25 CARD32 fields; byte order of the values follows the file's own header.
  let read = (i) => buf.readUInt32BE(i * 4);
  if (read(1) !== 7) read = (i) => buf.readUInt32LE(i * 4);
  const headerSize = read(0);
  const width = read(4);
  const height = read(5);
  const byteOrder = read(7); // 0 LSBFirst, 1 MSBFirst
  const bitsPerPixel = read(11);
  const bytesPerLine = read(12);
  const redMask = read(14);
  const ncolors = read(19);
  if (bitsPerPixel !== 32 && bitsPerPixel !== 24) throw new Error(`unsupported xwd depth ${bitsPerPixel}`);
  const dataStart = headerSize + ncolors * 12;
  const bpp = bitsPerPixel / 8;
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const o = dataStart + y * bytesPerLine + x * bpp;
      const v = bpp === 4 ? (byteOrder === 0 ? buf.readUInt32LE(o) : buf.readUInt32BE(o)) : buf.readUIntLE(o, 3);
      const r = redMask === 0xff0000 ? (v >> 16) & 255 : v & 255;
      const g = (v >> 8) & 255;
      const b = redMask === 0xff0000 ? v & 255 : (v >> 16) & 255;
      const p = (y * width + x) * 3;
      rgb[p] = r;
      rgb[p + 1] = g;
      rgb[p + 2] = b;
    }
  }
  return { width, height, rgb };
}

function pngOf({ width, height, rgb }) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body) >>> 0);
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2; // RGB
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) rgb.copy(raw, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// Saves a PNG of the window (or the root) and answers figures of its pixels inside `rect`.
export function screenshot(display, file, windowId = "root") {
  const args =
    windowId === "root" ? ["-root", "-silent", "-display", display] : ["-id", windowId, "-silent", "-display", display];
  const dump = execFileSync("xwd", args, { maxBuffer: 64 * 1024 * 1024 });
  const image = parseXwd(dump);
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, pngOf(image));
  return image;
}

// The distinct colours inside a rectangle of an image, and how many pixels differ from the first.
export function pixelFigures(image, { x = 0, y = 0, width = image.width, height = image.height } = {}) {
  const colours = new Set();
  let differing = 0;
  const first = image.rgb.readUIntBE((y * image.width + x) * 3, 3);
  for (let j = y; j < y + height; j++)
    for (let i = x; i < x + width; i++) {
      const v = image.rgb.readUIntBE((j * image.width + i) * 3, 3);
      colours.add(v);
      if (v !== first) differing++;
    }
  return { colours: colours.size, differing };
}

// The X window ids of the top-level windows with a name, from xwininfo.
export function windowsByName(display) {
  const out = execFileSync("xwininfo", ["-root", "-tree", "-display", display]).toString();
  const found = {};
  for (const line of out.split("\n")) {
    const m = line.match(/^\s*(0x[0-9a-f]+) "([^"]*)": \([^)]*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)/);
    if (m) (found[m[2]] ??= []).push({ id: m[1], width: +m[3], height: +m[4], x: +m[7], y: +m[8] });
  }
  return found;
}

// Debian's Chromium through playwright-core, with a fresh profile; never a downloaded browser.
// With `webgl` the browser draws WebGL in software (SwiftShader) instead of having no GPU at all.
// With `display` the browser shows its windows on that X display instead of running headless, so
// that keys typed there by the program reach its page.
export async function launchChromium({ webgl = false, display = null } = {}) {
  const { chromium } = await import("playwright-core");
  const profile = mkdtempSync(join(tmpdir(), "kivo-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: !display,
    ...(display ? { env: onDisplay(process.env, {}, display), viewport: { width: 1000, height: 700 } } : {}),
    args: [
      "--no-sandbox",
      ...(webgl
        ? ["--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist"]
        : ["--disable-gpu"]),
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  // Playwright's waits fail after 30 s by default; on a loaded two-core machine a page can take that
  // long to answer, and the guard only decides how long a failed test takes to say so.
  context.setDefaultTimeout(120000);
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens a window's page of the test transport in the browser; collects its console warnings and
// page errors so that a test can assert there were none it did not expect.
export async function openPage(browser, tokens, label = "main", fragment = "", init = null) {
  const page = await browser.context.newPage();
  const problems = [];
  // The page's warnings and errors as they came, for a failed wait to say.
  const pageLog = [];
  page.on("pageerror", (e) => problems.push(`pageerror: ${e.message}`));
  page.on("console", (m) => {
    if (m.type() === "warning" || m.type() === "error")
      pageLog.push(`${new Date().toISOString()} ${m.type()}: ${m.text()}`);
    if (m.type() === "error" && !m.text().startsWith("Failed to load resource")) problems.push(`console: ${m.text()}`);
  });
  // A missing file is named by its address (the browser's own favicon request aside).
  page.on("response", (r) => {
    if (r.status() >= 400 && !r.url().endsWith("/favicon.ico")) problems.push(`${r.status()}: ${r.url()}`);
  });
  if (init) await page.addInitScript(init.fn, init.arg);
  const file = label === "main" ? "index.html" : `${label}.html`;
  await page.goto(`${tokens.origin}/${file}?token=${tokens.windows[label]}${fragment}`);
  return { page, problems, pageLog };
}

// Every button, link, input, select and text area on the page has an accessible name.
export async function unnamedControls(page) {
  return page.evaluate(() => {
    const out = [];
    for (const el of document.querySelectorAll(
      "button, a[href], input, select, textarea, [role=switch], [role=tab], [role=menuitem]",
    )) {
      if (el.closest("[aria-hidden=true]") || el.type === "hidden") continue;
      const style = getComputedStyle(el);
      if (style.display === "none" || style.visibility === "hidden") continue;
      const labelled = (el.getAttribute("aria-labelledby") || "")
        .split(/\s+/)
        .filter(Boolean)
        .map((id) => document.getElementById(id)?.textContent?.trim() ?? "")
        .join("");
      const wrapped = el.closest("label")?.textContent?.trim() ?? "";
      const forLabel = el.id ? (document.querySelector(`label[for="${el.id}"]`)?.textContent?.trim() ?? "") : "";
      const name = (
        el.getAttribute("aria-label") ||
        labelled ||
        el.textContent?.trim() ||
        el.getAttribute("title") ||
        wrapped ||
        forLabel ||
        el.getAttribute("placeholder") ||
        ""
      ).trim();
      if (!name) out.push(el.outerHTML.slice(0, 120));
    }
    return out;
  });
}

// The commands of `names` that this build does not serve yet (the backend answers them with its
// not-available or not-found text). Each name is called with `{}` only: a served command with
// arguments refuses the missing key before it does anything, and the read-only ones just read.
export async function unavailableCommands(page, tokens, names) {
  return page.evaluate(
    async ({ url, names }) => {
      const ws = new WebSocket(url);
      await new Promise((resolve, reject) => {
        ws.onopen = resolve;
        ws.onerror = reject;
      });
      const out = [];
      for (const [i, name] of names.entries()) {
        const reply = await new Promise((resolve) => {
          ws.onmessage = (e) => {
            const m = JSON.parse(e.data);
            if (m.id === 1000 + i) resolve(m);
          };
          ws.send(JSON.stringify({ id: 1000 + i, cmd: name, args: {} }));
        });
        if (!reply.ok && /^Command \S+ not found$/.test(reply.error)) out.push(name);
      }
      ws.close();
      return out;
    },
    { url: `ws://127.0.0.1:${tokens.port}/ipc?window=main&token=${tokens.windows.main}`, names },
  );
}

// Calls a command over the test transport from the page, as another window would.
export function callElsewhere(page, tokens, cmd, args) {
  return page.evaluate(
    async ({ url, cmd, args }) => {
      const ws = new WebSocket(url);
      await new Promise((r) => (ws.onopen = r));
      const reply = await new Promise((resolve) => {
        ws.onmessage = (e) => resolve(JSON.parse(e.data));
        ws.send(JSON.stringify({ id: 1, cmd, args }));
      });
      ws.close();
      return reply;
    },
    { url: `ws://127.0.0.1:${tokens.port}/ipc?window=main&token=${tokens.windows.main}`, cmd, args },
  );
}

// Starts a fresh backend (onboarding done unless asked otherwise), checks that the commands a screen
// needs are served (only commands that refuse `{}` or merely read may be probed) and opens the main
// page on `fragment`; a command that is not served fails the test.
// With `microphone` (see launchKivo) the backend is the test build that transcribes those tones, on
// simulated devices.
export async function openServed(
  t,
  { browser, display, fragment, commands, seed = [], onboarded = true, microphone = null, diskFree = null },
) {
  const files = onboarded ? { "config.toml": ONBOARDED } : {};
  const args = microphone ? ["--test-transport", "--simulated-devices"] : ["--test-transport"];
  const kivo = launchKivo({ display, args, seed, files, microphone, diskFree });
  t.after(() => kivo.stop());
  const tokens = await kivo.tokens();
  const probe = await browser.context.newPage();
  await probe.goto(`${tokens.origin}/hud.html?token=${tokens.windows.hud}`);
  const missing = await unavailableCommands(probe, tokens, commands);
  await probe.close();
  // A command the page needs that the backend does not serve is a failure, never a skip.
  assert.deepEqual(missing, [], "commands the backend does not serve");
  const { page, problems } = await openPage(browser, tokens, "main", fragment);
  await page.setViewportSize({ width: 1342, height: 846 });
  t.after(() => page.close());
  return { kivo, tokens, page, problems };
}

// Starts a fresh backend, onboarding done and two meetings seeded, that may install the language model
// `model` serves (see makeLanguageModel), and opens the main page on `fragment` with the clipboard
// readable and writable.
export async function openWithLanguageModel(t, { browser, display, model, fragment }) {
  const kivo = launchKivo({
    display,
    args: ["--test-transport", "--simulated-devices", model.arg],
    seed: ["meetings=2"],
    files: { "config.toml": ONBOARDED },
  });
  t.after(() => kivo.stop());
  const tokens = await kivo.tokens();
  const { page, problems } = await openPage(browser, tokens, "main", fragment);
  await page.setViewportSize({ width: 1342, height: 846 });
  t.after(() => page.close());
  await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: tokens.origin });
  return { kivo, tokens, page, problems };
}

// The speech model's status as the backend answers it now (one call over the test transport).
export function speechModelStatus(page, tokens) {
  return callElsewhere(page, tokens, "model_status", {}).then((reply) => reply.value ?? reply);
}

// Resolves once the backend reports its speech model loaded ("ready"); rejects with the backend's
// text when the load failed, and with the last status it answered when `ms` pass first. The test
// build loads the tone transducer at start-up. Each look is one call whose answer is awaited here:
// the page only carries it.
export async function speechModelReady(page, tokens, ms = START_MS) {
  const deadline = Date.now() + ms;
  for (;;) {
    const status = await speechModelStatus(page, tokens);
    if (status?.phase === "ready") return status;
    if (status?.phase === "failed") throw new Error(`the speech model did not load: ${status.message}`);
    if (Date.now() > deadline)
      throw new Error(`timed out waiting for the speech model to load; its status: ${JSON.stringify(status)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Runs `body`; when it fails, the error says beside its own message the speech model's status and
// the program's logged warnings and errors, for whoever reads a failure that came only under load.
export async function explainedByTheProgram(page, tokens, kivo, body) {
  try {
    return await body();
  } catch (e) {
    const model = await speechModelStatus(page, tokens).then(
      (s) => JSON.stringify(s),
      (err) => `(no answer: ${err.message})`,
    );
    throw new Error(`${e.message}\nthe speech model: ${model}\nthe program's warnings: ${kivo.warnings().join("\n")}`, {
      cause: e,
    });
  }
}

// Resolves once the page's running animations that end have ended (a dialog's fade-in, say), so a
// screenshot or a measurement sees the settled page; endless ones (a spinner) are not waited for.
export function animationsDone(page) {
  return page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => Number.isFinite(a.effect?.getComputedTiming().endTime))
        .map((a) => a.finished.catch(() => undefined)),
    ),
  );
}

// ---- Language models: a tiny GGUF file written by llama.cpp itself (`kivo-llm-make-model`), served
// on the loopback interface and pinned with --test-language-model, so the program downloads,
// verifies and installs it as it would a released model. `zero` gives the all-zero-weights model,
// whose grammar replies are exact; otherwise a small random model that writes free text.

export async function makeLanguageModel({ zero = false, seed = 1 } = {}) {
  const tool = process.env.KIVO_MAKE_MODEL;
  if (!tool) throw new Error("KIVO_MAKE_MODEL is not set");
  const folder = mkdtempSync(join(tmpdir(), "kivo-e2e-model-"));
  const file = join(folder, "model.gguf");
  execFileSync(tool, [file, ...(zero ? ["--zero"] : ["--seed", String(seed)])], {
    stdio: ["ignore", "ignore", "inherit"],
  });
  const bytes = readFileSync(file);
  const { createHash } = await import("node:crypto");
  const { createServer } = await import("node:http");
  const requests = [];
  const server = createServer((req, res) => {
    requests.push({ url: req.url, range: req.headers.range ?? null });
    if (req.url !== "/model.gguf") {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": "application/octet-stream", "content-length": bytes.length }).end(bytes);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const url = `http://127.0.0.1:${server.address().port}/model.gguf`;
  const sha256 = createHash("sha256").update(bytes).digest("hex");
  return {
    requests,
    size: bytes.length,
    arg: `--test-language-model=${sha256},${bytes.length},${url}`,
    async close() {
      await new Promise((resolve) => server.close(resolve));
      rmSync(folder, { recursive: true, force: true });
    },
  };
}
