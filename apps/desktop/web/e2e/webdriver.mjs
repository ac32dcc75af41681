// The program's own WebKitGTK windows driven over WebDriver: Debian's WebKitWebDriver starts the test
// build (`kivo-e2e --automation`) on a prepared data folder, and a session reaches every window's
// page (main, hud, recorder) as one of its browsing contexts.
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import { existsSync, readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { dirname } from "node:path";
import { KIVO_E2E_BINARY, prepareKivoData, watchKivo, until, stacksOf } from "./support.mjs";

export const WEBDRIVER = ["/usr/bin/WebKitWebDriver", "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebDriver"].find(
  (p) => existsSync(p),
);

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// No command of these tests takes long (each wait is a series of short ones); one that has had no
// answer in this time has met a hang, and fails with where the program's processes stand.
const COMMAND_MS = 150000;

// One WebDriver command; answers its value or throws with the driver's error. `stuck` says what the
// program is doing when the command has had no answer in COMMAND_MS.
async function command(base, method, path, body, stuck = () => "") {
  let res;
  try {
    res = await fetch(`${base}${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(COMMAND_MS),
    });
  } catch (e) {
    if (e.name !== "TimeoutError") throw e;
    throw new Error(`WebDriver ${method} ${path}: no answer in ${COMMAND_MS / 1000} s\n${stuck()}`, { cause: e });
  }
  const reply = await res.json();
  if (!res.ok || (reply.value && reply.value.error))
    throw new Error(`WebDriver ${method} ${path}: ${reply.value?.error ?? res.status}: ${reply.value?.message ?? ""}`);
  return reply.value;
}

const ELEMENT = "element-6066-11e4-a52e-4f735466cecc";

// Starts the test build under WebKitWebDriver with a session on its windows. The program's output
// (and the pages' console with --page-console) is read through the driver, whose child it is.
export async function launchKivoInWebKit({
  display,
  args = [],
  env = {},
  seed = [],
  files = {},
  microphone = null,
  dataDir: reused = null,
}) {
  if (!KIVO_E2E_BINARY) throw new Error("KIVO_E2E_BINARY is not set");
  if (!WEBDRIVER) throw new Error("WebKitWebDriver is not installed (Debian webkit2gtk-driver)");
  const { dataDir, childEnv } = prepareKivoData({ display, env, seed, files, microphone, dataDir: reused });
  const port = await freePort();
  const driver = spawn("stdbuf", ["-oL", "-eL", WEBDRIVER, `--port=${port}`], {
    env: childEnv,
    stdio: ["ignore", "pipe", "pipe"],
  });
  const kivo = watchKivo(driver, dataDir);
  const base = `http://127.0.0.1:${port}`;
  // The driver prints nothing once it listens: its status answers ready then.
  const deadline = Date.now() + 60000;
  for (;;) {
    if (kivo.exited()) throw new Error(`WebKitWebDriver ended (${kivo.exitCode()}): ${kivo.stderr()}`);
    const ready = await fetch(`${base}/status`)
      .then((r) => r.json())
      .then((r) => r.value?.ready === true)
      .catch(() => false);
    if (ready) break;
    if (Date.now() > deadline) throw new Error("timed out waiting for WebKitWebDriver to listen");
    await new Promise((r) => setTimeout(r, 50));
  }
  const session = await command(base, "POST", "/session", {
    capabilities: {
      alwaysMatch: {
        "webkitgtk:browserOptions": { binary: KIVO_E2E_BINARY, args: ["--automation", ...args] },
      },
    },
  });
  const sid = session.sessionId;
  const call = (method, path, body) =>
    command(base, method, `/session/${sid}${path}`, body, () => `where the program stands:\n${stacksOf(dataDir)}`);

  // The program's own process: the driver's child.
  const programPid = () => {
    const file = `/proc/${driver.pid}/task/${driver.pid}/children`;
    const pid = existsSync(file) ? Number(readFileSync(file, "utf8").trim().split(/\s+/)[0]) : 0;
    return pid > 0 ? pid : null;
  };

  const wd = {
    kivo,
    dataDir,
    session,
    call,
    execute: (script, ...args) => call("POST", "/execute/sync", { script, args }),
    // `script` gets its arguments and, last, the callback that answers.
    executeAsync: (script, ...args) => call("POST", "/execute/async", { script, args }),
    handles: () => call("GET", "/window/handles"),
    switchTo: (handle) => call("POST", "/window", { handle }),
    // Switches to the browsing context whose page is `file` ("index.html", "hud.html", ...).
    async useWindow(file, ms = 60000) {
      let found = null;
      const deadline = Date.now() + ms;
      while (!found && Date.now() < deadline) {
        for (const h of await wd.handles()) {
          await wd.switchTo(h);
          const path = await wd.execute("return location.pathname");
          if (path === `/${file}`) {
            found = h;
            break;
          }
        }
        if (!found) await new Promise((r) => setTimeout(r, 100));
      }
      if (!found) throw new Error(`no browsing context shows ${file}`);
      return found;
    },
    async find(css) {
      const el = await call("POST", "/element", { using: "css selector", value: css });
      return el[ELEMENT] ?? Object.values(el)[0];
    },
    click: async (css) => call("POST", `/element/${await wd.find(css)}/click`, {}),
    // Resolves once `script` (a function body) answers a truthy value in the current context.
    async waitFor(script, ms = 60000, what = script, ...args) {
      const deadline = Date.now() + ms;
      for (;;) {
        if (kivo.exited()) throw new Error(`the program ended while waiting for ${what}`);
        const value = await wd.execute(script, ...args);
        if (value) return value;
        if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
        await new Promise((r) => setTimeout(r, 50));
      }
    },
    // A PNG of the current context's page, written to `file`.
    async screenshot(file) {
      const png = Buffer.from(await call("GET", "/screenshot"), "base64");
      mkdirSync(dirname(file), { recursive: true });
      writeFileSync(file, png);
      return png;
    },
    // The pages' console errors the program printed (with --page-console).
    consoleErrors: () => kivo.lines.filter((l) => /^CONSOLE \S+ ERROR/.test(l)),
    // The orderly quit of the program (SIGTERM), then the driver and the data folder go (the folder
    // stays with `keep`, for a restart on it).
    async stop({ keep = false } = {}) {
      const pid = programPid();
      if (pid) {
        try {
          process.kill(pid, "SIGTERM");
          await until(
            () =>
              !existsSync(`/proc/${pid}`) || /^Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1] ?? ""),
            60000,
            "the program to quit",
          ).catch(() => undefined);
        } catch {
          // already gone
        }
      }
      return kivo.stop({ keep });
    },
  };
  return wd;
}
