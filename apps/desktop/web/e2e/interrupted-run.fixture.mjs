// A test file that is stopped half-way: it starts a display and the program on it, says where they
// are (the file named by KIVO_FIXTURE_MARK), then waits until it is ended from outside. Run by
// desktop.test.mjs under `node --test`, as ctest runs every suite.
import { test } from "node:test";
import { renameSync, writeFileSync } from "node:fs";
import { startXvfb, launchKivo } from "./support.mjs";

test("a run that is ended from outside", async () => {
  const x = await startXvfb();
  const kivo = launchKivo({ display: x.display, args: ["--simulated-devices"] });
  // Written whole under another name first: the suite reads the mark as soon as it exists.
  const mark = process.env.KIVO_FIXTURE_MARK;
  writeFileSync(`${mark}.part`, JSON.stringify({ dataDir: kivo.dataDir, kivo: kivo.proc.pid, xvfb: x.pid }));
  renameSync(`${mark}.part`, mark);
  await new Promise(() => {}); // until it is ended
});
