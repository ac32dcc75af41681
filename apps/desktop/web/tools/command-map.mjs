// Writes src/api/commands.ts, the front end's typed command names, from the commands the program
// binds as kivo-list-commands prints them ("name<TAB>synchronous|asynchronous" a line). A command
// the program does not bind then fails the front end's type check. The file is written only when
// its text changes.
//   node tools/command-map.mjs <kivo-list-commands program> <commands.ts>
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";

const [program, to] = process.argv.slice(2);
if (!program || !to) {
  console.error("usage: command-map.mjs <kivo-list-commands> <commands.ts>");
  process.exit(2);
}
const entries = [];
for (const line of execFileSync(program, [], { encoding: "utf8" }).split("\n")) {
  if (!line.trim()) continue;
  const m = /^([a-z][a-z0-9_]*)\t(synchronous|asynchronous)$/.exec(line);
  if (!m) {
    console.error(`command-map: not a command line: ${JSON.stringify(line)}`);
    process.exit(1);
  }
  entries.push([m[1], m[2]]);
}
if (entries.length === 0) {
  console.error("command-map: the program printed no commands");
  process.exit(1);
}
const text = [
  "// The backend's commands and how each runs, written by tools/command-map.mjs from the commands the",
  "// program binds (kivo-list-commands) when it is built: change the bindings, not this file.",
  "export const COMMANDS = {",
  ...entries.map(([name, kind]) => `  ${name}: "${kind}",`),
  "} as const;",
  "",
  "export type CommandName = keyof typeof COMMANDS;",
  "",
].join("\n");
if (!existsSync(to) || readFileSync(to, "utf8") !== text) writeFileSync(to, text);
