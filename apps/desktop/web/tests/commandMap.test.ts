// tools/command-map.mjs: the command names file written from what the program prints, a line it
// cannot read or an empty list refused, and an unchanged list leaving the file untouched.
import { spawnSync } from "node:child_process";
import { chmodSync, mkdtempSync, readFileSync, statSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { expect, test } from "vitest";

const tool = resolve(import.meta.dirname, "../tools/command-map.mjs");

// A stand-in for kivo-list-commands that prints the given text.
function run(printed: string, out?: string) {
  const dir = mkdtempSync(join(tmpdir(), "kivo-command-map-"));
  const program = join(dir, "list-commands");
  writeFileSync(join(dir, "printed.txt"), printed);
  writeFileSync(program, `#!/bin/sh\ncat "${join(dir, "printed.txt")}"\n`);
  chmodSync(program, 0o755);
  const target = out ?? join(dir, "commands.ts");
  const r = spawnSync(process.execPath, [tool, program, target], { encoding: "utf8" });
  return { status: r.status, stderr: r.stderr, target };
}

test("the bound commands become the command names, in the order printed", () => {
  const r = run("get_settings\tsynchronous\nlist_dictionary\tasynchronous\n");
  expect(r.status).toBe(0);
  const text = readFileSync(r.target, "utf8");
  expect(text).toContain(
    'export const COMMANDS = {\n  get_settings: "synchronous",\n  list_dictionary: "asynchronous",\n} as const;',
  );
  expect(text).toContain("export type CommandName = keyof typeof COMMANDS;");
});

test.each([
  ["a line without a kind", "get_settings\n", "not a command line"],
  ["an unknown kind", "get_settings\tlater\n", "not a command line"],
  ["a name that is not an identifier", "get settings\tsynchronous\n", "not a command line"],
  ["no commands at all", "\n", "printed no commands"],
])("%s is refused", (_, printed, message) => {
  const r = run(printed);
  expect(r.status).toBe(1);
  expect(r.stderr).toContain(message);
});

test("an unchanged list leaves the file as it was", () => {
  const first = run("app_info\tsynchronous\n");
  const old = new Date(2000, 0, 1);
  utimesSync(first.target, old, old);
  expect(run("app_info\tsynchronous\n", first.target).status).toBe(0);
  expect(statSync(first.target).mtimeMs).toBe(old.getTime());
  expect(run("app_info\tasynchronous\n", first.target).status).toBe(0);
  expect(statSync(first.target).mtimeMs).not.toBe(old.getTime());
});
