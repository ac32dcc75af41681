// The front end's command types come from the backend's declarations (src/api/commands.ts, written
// from what the program binds): every command says what it takes, and the commands whose answers
// are not declared yet, and the files that still switch `no-explicit-any` off for the whole file,
// are the ones listed here. Both lists only shrink: a command that gains a declared answer, or a
// file that no longer needs the switch-off, fails this test until it leaves its list.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { expect, test } from "vitest";

const web = resolve(import.meta.dirname, "..");
const map = readFileSync(join(web, "src/api/commands.ts"), "utf8");

const ANSWER_NOT_DECLARED_YET = new Set<string>([]);

const WHOLE_FILE_ANY_YET = new Set<string>([]);

function entries(): Array<{ name: string; args: string; answer: string }> {
  const out = [];
  for (const m of map.matchAll(/^ {2}([a-z0-9_]+): \{ args: (.*); answer: (.*) \};$/gm))
    out.push({ name: m[1], args: m[2], answer: m[3] });
  return out;
}

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(ts|tsx)$/.test(name) ? [relative(web, path)] : [];
  });
}

test("every bound command is in the map with the arguments its binder declares", () => {
  const names = [...map.matchAll(/^ {2}([a-z0-9_]+): "(?:a?synchronous)",$/gm)].map((m) => m[1]);
  const typed = entries();
  expect(names.length).toBeGreaterThan(100);
  expect(typed.map((e) => e.name)).toEqual(names);
  for (const e of typed) expect(e.args, e.name).not.toBe("Args");
});

test("only the listed commands still answer `unknown`, and the list only shrinks", () => {
  const unknown = entries()
    .filter((e) => e.answer === "unknown")
    .map((e) => e.name);
  expect(unknown.filter((n) => !ANSWER_NOT_DECLARED_YET.has(n))).toEqual([]);
  expect([...ANSWER_NOT_DECLARED_YET].filter((n) => !unknown.includes(n))).toEqual([]);
});

test("only the listed files switch `no-explicit-any` off for the whole file, and the list only shrinks", () => {
  const wholeFile = sources(join(web, "src"))
    .concat(sources(join(web, "tests")))
    .filter((f) => /\/\* eslint-disable @typescript-eslint\/no-explicit-any\b/.test(readFileSync(join(web, f), "utf8")))
    .sort();
  expect(wholeFile.filter((f) => !WHOLE_FILE_ANY_YET.has(f))).toEqual([]);
  expect([...WHOLE_FILE_ANY_YET].filter((f) => !wholeFile.includes(f))).toEqual([]);
});
