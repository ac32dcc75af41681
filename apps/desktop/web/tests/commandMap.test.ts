// tools/command-map.mjs: the typed command map written from what the program prints (commands with
// their kinds and declared types, the described records), anything it cannot read, a command without
// its declared arguments or answer, or an empty list refused, and an unchanged list leaving the file
// untouched.
import { spawnSync } from "node:child_process";
import { chmodSync, mkdtempSync, readFileSync, statSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { expect, test } from "vitest";

const tool = resolve(import.meta.dirname, "../tools/command-map.mjs");

type Printed = { records?: Record<string, string>; commands?: unknown[]; events?: unknown[] } | string;

// A stand-in for kivo-list-commands that prints the given document when asked for `--types`.
function run(printed: Printed, out?: string) {
  const dir = mkdtempSync(join(tmpdir(), "kivo-command-map-"));
  const program = join(dir, "list-commands");
  writeFileSync(join(dir, "printed.txt"), typeof printed === "string" ? printed : JSON.stringify(printed));
  writeFileSync(program, `#!/bin/sh\n[ "$1" = "--types" ] || exit 3\ncat "${join(dir, "printed.txt")}"\n`);
  chmodSync(program, 0o755);
  const target = out ?? join(dir, "commands.ts");
  const r = spawnSync(process.execPath, [tool, program, target], { encoding: "utf8" });
  return { status: r.status, stderr: r.stderr, target };
}

const command = (name: string, kind = "synchronous", args: unknown = [], answer: unknown = "null") => ({
  name,
  kind,
  args,
  answer,
});

test("the bound commands become the command map, with the declared types and the described records", () => {
  const r = run({
    records: { GraphOptions: "{ enabled: boolean; inference_minutes: number; }" },
    commands: [
      command("get_settings", "synchronous", [], "Settings"),
      command("list_dictionary", "asynchronous", [["limit", "number | null", true]], "DictionaryEntry[]"),
      command("set_graph_options", "synchronous", [["options", "GraphOptions"]]),
    ],
    events: [
      ["kivo://graph-model", "GraphModelStatus"],
      ["kivo://partial", "string"],
    ],
  });
  expect(r.status).toBe(0);
  const text = readFileSync(r.target, "utf8");
  expect(text).toContain(
    'export const COMMANDS = {\n  get_settings: "synchronous",\n  list_dictionary: "asynchronous",\n' +
      '  set_graph_options: "synchronous",\n} as const;',
  );
  expect(text).toContain("export type CommandName = keyof typeof COMMANDS;");
  expect(text).toContain("export type GraphOptions = { enabled: boolean; inference_minutes: number; };");
  expect(text).toContain("  get_settings: { args: Record<string, never>; answer: Settings };");
  expect(text).toContain("  set_graph_options: { args: { options: GraphOptions }; answer: null };");
  expect(text).toContain("  list_dictionary: { args: { limit?: number | null }; answer: DictionaryEntry[] };");
  expect(text).not.toContain("answer: unknown");
  expect(text).toContain(
    'export type Events = {\n  "kivo://graph-model": GraphModelStatus;\n  "kivo://partial": string;\n};',
  );
  expect(text).toContain("export type EventName = keyof Events;");
});

test.each([
  ["text that is not JSON", "get_settings\tsynchronous\n", "is not JSON"],
  ["an unknown kind", { commands: [command("get_settings", "later")] }, "not a command"],
  ["a name that is not an identifier", { commands: [command("get settings")] }, "not a command"],
  [
    "an argument key that is not an identifier",
    { commands: [command("a", "synchronous", [["b c", "x"]])] },
    "not an argument list",
  ],
  [
    "a record name that is not a type name",
    { records: { "x y": "{}" }, commands: [command("a")] },
    "not a record name",
  ],
  ["no commands at all", { commands: [] }, "printed no commands"],
  ["an event name outside kivo://", { commands: [command("a")], events: [["graph", "null"]] }, "not an event"],
  ["an event without its payload type", { commands: [command("a")], events: [["kivo://graph"]] }, "not an event"],
  [
    "a command that declares no arguments",
    { commands: [command("get_settings"), command("list_dictionary", "asynchronous", null)] },
    "the command list_dictionary declares no arguments",
  ],
  [
    "a command that declares no answer",
    { commands: [command("get_settings"), command("list_dictionary", "asynchronous", [], null)] },
    "the command list_dictionary declares no answer",
  ],
  [
    "an empty answer type",
    { commands: [command("get_settings", "synchronous", [], "")] },
    "the command get_settings declares no answer",
  ],
])("%s is refused", (_, printed, message) => {
  const r = run(printed);
  expect(r.status).toBe(1);
  expect(r.stderr).toContain(message);
});

test("an unchanged list leaves the file as it was", () => {
  const first = run({ commands: [command("app_info")] });
  const old = new Date(2000, 0, 1);
  utimesSync(first.target, old, old);
  expect(run({ commands: [command("app_info")] }, first.target).status).toBe(0);
  expect(statSync(first.target).mtimeMs).toBe(old.getTime());
  expect(run({ commands: [command("app_info", "asynchronous")] }, first.target).status).toBe(0);
  expect(statSync(first.target).mtimeMs).not.toBe(old.getTime());
});
