// Writes src/api/commands.ts, the front end's typed command map, from what the program binds as
// `kivo-list-commands --types` prints it: every command with its kind, the argument and answer
// types its binder declares (an argument the call may leave out marked so), the events with their
// payload types (a subscription to a name the program does not send, or one that reads its payload
// as another shape, fails the type check as a call does), and the records those
// types name (from the records' field lists; a record an argument takes in its argument form, where
// the fields its reader does not require may be left out). A command the program does not bind, an
// argument it does not read, or a field it renamed, then fails the front end's type check. Every
// command declares its arguments and its answer (a list without either is refused). The file is
// written only when its text changes.
//   node tools/command-map.mjs <kivo-list-commands program> <commands.ts>
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";

const [program, to] = process.argv.slice(2);
if (!program || !to) {
  console.error("usage: command-map.mjs <kivo-list-commands> <commands.ts>");
  process.exit(2);
}

function refuse(message) {
  console.error(`command-map: ${message}`);
  process.exit(1);
}

let doc;
try {
  doc = JSON.parse(execFileSync(program, ["--types"], { encoding: "utf8" }));
} catch (e) {
  refuse(`the program's list is not JSON: ${e.message}`);
}
const identifier = /^[a-z][a-z0-9_]*$/;
const recordName = /^[A-Z][A-Za-z0-9]*$/;
const commands = Array.isArray(doc?.commands) ? doc.commands : [];
const records = doc?.records && typeof doc.records === "object" ? doc.records : {};
for (const c of commands) {
  if (!identifier.test(c?.name ?? "") || !["synchronous", "asynchronous"].includes(c?.kind))
    refuse(`not a command: ${JSON.stringify(c)}`);
  if (c.args === null) refuse(`the command ${c.name} declares no arguments`);
  if (typeof c.answer !== "string" || c.answer === "") refuse(`the command ${c.name} declares no answer`);
  if (!(Array.isArray(c.args) && c.args.every((a) => identifier.test(a?.[0] ?? ""))))
    refuse(`not an argument list: ${JSON.stringify(c)}`);
}
for (const name of Object.keys(records)) if (!recordName.test(name)) refuse(`not a record name: ${name}`);
if (commands.length === 0) refuse("the program printed no commands");
const events = Array.isArray(doc?.events) ? doc.events : [];
const eventName = /^kivo:\/\/[a-z][a-z-]*$/;
for (const e of events)
  if (!(Array.isArray(e) && eventName.test(e[0] ?? "") && typeof e[1] === "string" && e[1] !== ""))
    refuse(`not an event: ${JSON.stringify(e)}`);

const argsType = (c) =>
  c.args.length === 0
    ? "Record<string, never>"
    : `{ ${c.args.map(([k, t, optional]) => `${k}${optional === true ? "?" : ""}: ${t}`).join("; ")} }`;
const text = [
  "// The backend's commands, how each runs and what it takes and gives, written by",
  "// tools/command-map.mjs from what the program binds (kivo-list-commands --types) when it is",
  "// built: change the bindings and the records' field lists, not this file.",
  "",
  "export type Args = Record<string, unknown>;",
  "",
  "export const COMMANDS = {",
  ...commands.map((c) => `  ${c.name}: "${c.kind}",`),
  "} as const;",
  "",
  "export type CommandName = keyof typeof COMMANDS;",
  "",
  "// The records the backend describes field by field.",
  ...Object.entries(records).map(([name, type]) => `export type ${name} = ${type};`),
  "",
  "// What each command takes and gives, as its binder declares it.",
  "export type Commands = {",
  ...commands.map((c) => `  ${c.name}: { args: ${argsType(c)}; answer: ${c.answer} };`),
  "};",
  "",
  "// The events the backend sends, each with the type of its payload.",
  "export type Events = {",
  ...events.map(([name, payload]) => `  "${name}": ${payload};`),
  "};",
  "",
  "export type EventName = keyof Events;",
  "",
].join("\n");
if (!existsSync(to) || readFileSync(to, "utf8") !== text) writeFileSync(to, text);
