import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { expect, test } from "vitest";
import { errorText } from "../src/api/client";
import { CODE_SENTENCES, refusalCode } from "../src/lib/errors";

const ROOT = join(__dirname, "../../../..");

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return name === "tests" ? [] : sources(path);
    return /\.(cpp|hpp)$/.test(name) ? [path] : [];
  });
}

// Every refusal code the backend's commands can answer: the code-shaped texts handed to a refusal
// (graph_refuse, refuse, app_error, a StoreError or an unexpected text) in the command layer and the
// stores it calls, and the codes the graph commands turn store failures into.
function backendCodes(): string[] {
  const found = new Set(["db_error", "io_error", "not_found", "busy", "disabled", "main_window_only"]);
  const files = ["apps/desktop/src", "libs/kivo-store/src", "libs/kivo-graph/src"].flatMap((d) =>
    sources(join(ROOT, d)),
  );
  for (const file of files) {
    const text = readFileSync(file, "utf8");
    for (const m of text.matchAll(/(?:graph_refuse|refuse|app_error|StoreError::\w+|unexpected)\s*\(/g)) {
      let depth = 1;
      let i = m.index + m[0].length;
      const start = i;
      while (i < text.length && depth > 0) {
        if (text[i] === "(") depth++;
        else if (text[i] === ")") depth--;
        i++;
      }
      for (const lit of text.slice(start, i - 1).matchAll(/"((?:[^"\\]|\\.)*)"/g))
        if (/^[a-z][a-z0-9]*(?:[_-][a-z0-9]+)+$/.test(lit[1])) found.add(lit[1]);
    }
  }
  return [...found].sort();
}

test("every code a command can answer reads as a sentence", () => {
  const codes = backendCodes();
  // The scan sees the codes it must (a guard against a scan that finds nothing).
  expect(codes).toEqual(
    expect.arrayContaining([
      "bad_date",
      "key_taken",
      "bad_key",
      "bad_pack",
      "embed-missing",
      "db_error",
      "close_at_required",
    ]),
  );
  const missing = codes.filter((c) => !(c in CODE_SENTENCES));
  expect(missing).toEqual([]);
  for (const code of codes) {
    const sentence = errorText(code, "FALLBACK");
    expect(sentence, code).not.toBe("FALLBACK");
    expect(sentence, code).toMatch(/^[A-Z].*[.!?]$/);
    expect(sentence, code).not.toMatch(/[a-z]_[a-z]/);
  }
});

test("a refusal shows its sentence, a backend sentence stands, anything else the caller's sentence", () => {
  const cases: Array<[unknown, string]> = [
    ["bad_date", CODE_SENTENCES.bad_date],
    ["bad_pack: line 3: no key", CODE_SENTENCES.bad_pack],
    ["  key_taken ", CODE_SENTENCES.key_taken],
    ["busy", CODE_SENTENCES.busy],
    ["embed-missing", CODE_SENTENCES["embed-missing"]],
    ["some_code_nobody_wrote", "FALLBACK"],
    ["The microphone is in use by another program.", "The microphone is in use by another program."],
    ["", "FALLBACK"],
    [new Error("bad_date"), "FALLBACK"],
    [{ code: "x" }, "FALLBACK"],
    [null, "FALLBACK"],
    [
      "model checksum verification failed: expected sha256 , computed <refused: model has no pinned sha256>",
      "This model has no known checksum, so its download cannot be checked. It was not installed.",
    ],
    [
      "model checksum verification failed: expected sha256 ab12, computed cd34",
      "The download did not match its known checksum and was thrown away. Try again.",
    ],
    [
      "model download failed: Could not resolve host: github.com",
      "Kivo could not reach the download server. Check that this computer is online, then try again.",
    ],
    [
      "model download failed: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
      "Kivo could not reach the download server. Check that this computer is online, then try again.",
    ],
    [
      "model download failed: unexpected HTTP status 404 fetching the model",
      "model download failed: unexpected HTTP status 404 fetching the model",
    ],
  ];
  for (const [error, expected] of cases) expect(errorText(error, "FALLBACK"), String(error)).toBe(expected);
  expect([
    refusalCode("ready"),
    refusalCode("disabled"),
    refusalCode("Not a code"),
    refusalCode("bad_pack: x"),
  ]).toEqual([null, "disabled", null, "bad_pack"]);
});
