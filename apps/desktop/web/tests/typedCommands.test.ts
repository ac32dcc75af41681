// The front end's command types come from the backend's declarations (src/api/commands.ts, written
// from what the program binds): every command says what it takes and what it answers, and no file
// switches `no-explicit-any` off, so nothing the backend sends is read untyped past the transport.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { expect, test } from "vitest";

const web = resolve(import.meta.dirname, "..");
const map = readFileSync(join(web, "src/api/commands.ts"), "utf8");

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

test("every command declares its answer", () => {
  const typed = entries();
  expect(typed.length).toBeGreaterThan(100);
  expect(typed.filter((e) => e.answer === "unknown" || e.answer.trim() === "").map((e) => e.name)).toEqual([]);
});

test("no file switches `no-explicit-any` off, for the whole file or a line", () => {
  const switchedOff = sources(join(web, "src"))
    .concat(sources(join(web, "tests")))
    .filter((f) =>
      /eslint-disable(?:-next-line|-line)?\s[^\n]*@typescript-eslint\/no-explicit-any\b/.test(
        readFileSync(join(web, f), "utf8"),
      ),
    )
    .sort();
  expect(switchedOff).toEqual([]);
});
