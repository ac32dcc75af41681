// A test file that is stopped half-way: it starts a display and the program on it, says where they
// are (the file named by KIVO_FIXTURE_MARK), then waits until it is ended from outside. Run by
// desktop.test.mjs under `node --test`, as ctest runs every suite.
import { test } from "node:test";
import { readFileSync, writeFileSync } from "node:fs";
import { startXvfb, launchKivo } from "./support.mjs";

test("a run that is ended from outside", async () => {
  const x = await startXvfb();
  // The server's lock file names its process.
  const xvfb = Number(readFileSync(`/tmp/.X${x.display.slice(1)}-lock`, "utf8").trim());
  const kivo = launchKivo({ display: x.display, args: ["--simulated-devices"] });
  writeFileSync(process.env.KIVO_FIXTURE_MARK, JSON.stringify({ dataDir: kivo.dataDir, kivo: kivo.proc.pid, xvfb }));
  await new Promise(() => {}); // until it is ended
});
