// Keeps the front end's functions short: a top-level function of apps/desktop/web/src (a component, a
// hook, a helper; a method of a top-level class or object) that runs over LIMIT lines fails the check
// unless long_web_functions.txt names it. That list may only shrink: an entry whose function is gone
// or is now within the limit fails the check too, so that whoever splits a function also takes it off.
//
// The sources are read with the TypeScript compiler's own parser, the one the lint reads them with
// (the front end's kivo-typescript-eslint package and its TypeScript, as `npm ci` installs them). A
// function is measured from the line it starts on (its leading comments not counted) to the line it
// ends on; the functions inside it count as part of it.
//   node web_function_size_check.mjs [REPOSITORY_ROOT]
//   node web_function_size_check.mjs --list [REPOSITORY_ROOT]   every function over the limit, longest first
import { readdirSync, readFileSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const LIMIT = 150;
const WEB = "apps/desktop/web";
const ALLOW_LIST = "tests/long_web_functions.txt";

function fail(message) {
  console.error(`web function size check: ${message}`);
  process.exit(1);
}

function loadTypeScript(root) {
  const lint = join(root, WEB, "node_modules/kivo-typescript-eslint/package.json");
  try {
    return createRequire(lint)("typescript");
  } catch (e) {
    fail(`the TypeScript parser is not installed beside ${lint} (run scripts/setup.sh): ${e.message}`);
  }
}

// The name a function is listed by: its own; else the variable, property or class member holding it
// (through a wrapping call such as memo() or forwardRef()), prefixed by the class or object it is a
// member of; else "default" for a default export and "(anonymous)" for the rest.
function nameOf(ts, node) {
  const text = (name) =>
    name && (ts.isIdentifier(name) || ts.isStringLiteral(name) || ts.isPrivateIdentifier(name)) ? name.text : null;
  const owner = (container) => {
    const p = container.parent;
    if (ts.isClassLike(container)) return text(container.name) ?? "(anonymous)";
    if (ts.isObjectLiteralExpression(container)) {
      let up = p;
      while (up && (ts.isParenthesizedExpression(up) || ts.isAsExpression(up) || ts.isSatisfiesExpression(up)))
        up = up.parent;
      if (up && ts.isVariableDeclaration(up)) return text(up.name) ?? "(anonymous)";
      if (up && ts.isExportAssignment(up)) return "default";
    }
    return "(anonymous)";
  };
  if ((ts.isFunctionDeclaration(node) || ts.isFunctionExpression(node)) && node.name) return node.name.text;
  if (
    ts.isMethodDeclaration(node) ||
    ts.isGetAccessor(node) ||
    ts.isSetAccessor(node) ||
    ts.isConstructorDeclaration(node)
  ) {
    const own = ts.isConstructorDeclaration(node) ? "constructor" : (text(node.name) ?? "(computed)");
    return `${owner(node.parent)}.${own}`;
  }
  if (ts.isFunctionDeclaration(node)) return "default";
  let up = node.parent;
  while (
    up &&
    (ts.isParenthesizedExpression(up) ||
      ts.isAsExpression(up) ||
      ts.isSatisfiesExpression(up) ||
      ts.isCallExpression(up))
  )
    up = up.parent;
  if (!up) return "(anonymous)";
  if (ts.isVariableDeclaration(up)) return text(up.name) ?? "(anonymous)";
  if (ts.isPropertyAssignment(up)) return `${owner(up.parent)}.${text(up.name) ?? "(computed)"}`;
  if (ts.isPropertyDeclaration(up)) return `${owner(up.parent)}.${text(up.name) ?? "(computed)"}`;
  if (ts.isExportAssignment(up)) return "default";
  return "(anonymous)";
}

// The top-level functions of one source as [name, first line, last line], in the order they start.
export function functions(ts, fileName, source) {
  const file = ts.createSourceFile(
    fileName,
    source,
    ts.ScriptTarget.Latest,
    true,
    fileName.endsWith("x") ? ts.ScriptKind.TSX : ts.ScriptKind.TS,
  );
  const found = [];
  const visit = (node) => {
    if (ts.isFunctionLike(node) && "body" in node && node.body) {
      const first = file.getLineAndCharacterOfPosition(node.getStart(file)).line + 1;
      const last = file.getLineAndCharacterOfPosition(node.getEnd()).line + 1;
      found.push([nameOf(ts, node), first, last]);
      return; // what it holds is part of it
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return found;
}

function sources(dir, out = []) {
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) {
      if (name !== "node_modules") sources(path, out);
    } else if (/\.(ts|tsx|mts|mjs|js|jsx)$/.test(name) && !name.endsWith(".d.ts")) out.push(path);
  }
  return out;
}

// Every top-level function over the limit, by "PATH NAME", with its length (the longest of a name).
function longFunctions(ts, root) {
  const out = new Map();
  for (const path of sources(join(root, WEB, "src"))) {
    const rel = relative(root, path);
    for (const [name, first, last] of functions(ts, path, readFileSync(path, "utf8"))) {
      const lines = last - first + 1;
      const key = `${rel} ${name}`;
      if (lines > LIMIT) out.set(key, Math.max(out.get(key) ?? 0, lines));
    }
  }
  return out;
}

function readAllowList(root) {
  const entries = new Set();
  readFileSync(join(root, ALLOW_LIST), "utf8")
    .split("\n")
    .forEach((raw, i) => {
      const line = raw.split("#", 1)[0].trim();
      if (line === "") return;
      const parts = line.split(/\s+/);
      if (parts.length !== 2) fail(`${ALLOW_LIST}:${i + 1}: expected \`PATH FUNCTION\`, found \`${line}\``);
      entries.add(parts.join(" "));
    });
  return entries;
}

// Cases the measure must get right, checked before the sources are.
const SAMPLE = `// a leading comment is not counted
export function Screen() {
  const inner = () => {
    return 1;
  };
  return inner();
}
const Row = memo(function Row() {
  return null;
});
export const useThing = (a: number) =>
  a + 1;
class Store {
  read(): number {
    return 1;
  }
  get size() {
    return 0;
  }
}
export const api = {
  list() {
    return [];
  },
  get: async () => {
    return null;
  },
};
const Typed = ((x: string) => x) as (x: string) => string;
export default function () {
  return <div />;
}
`;
const SAMPLE_FUNCTIONS = [
  ["Screen", 2, 7],
  ["Row", 8, 10],
  ["useThing", 11, 12],
  ["Store.read", 14, 16],
  ["Store.size", 17, 19],
  ["api.list", 22, 24],
  ["api.get", 25, 27],
  ["Typed", 29, 29],
  ["default", 30, 32],
];

function main() {
  const args = process.argv.slice(2);
  const listing = args[0] === "--list";
  if (listing) args.shift();
  const root = resolve(args[0] ?? join(dirname(fileURLToPath(import.meta.url)), ".."));
  const ts = loadTypeScript(root);
  const measured = JSON.stringify(functions(ts, "sample.tsx", SAMPLE));
  if (measured !== JSON.stringify(SAMPLE_FUNCTIONS))
    fail(`the sample is measured as ${measured}, not ${JSON.stringify(SAMPLE_FUNCTIONS)}`);
  const found = longFunctions(ts, root);
  if (listing) {
    [...found]
      .sort((a, b) => b[1] - a[1] || a[0].localeCompare(b[0]))
      .forEach(([key, lines]) => console.log(`${String(lines).padStart(5)}  ${key}`));
    return;
  }
  const allowed = readAllowList(root);
  const faults = [...found]
    .filter(([key]) => !allowed.has(key))
    .sort()
    .map(
      ([key, lines]) =>
        `${key.replace(" ", ": ")} has ${lines} lines (at most ${LIMIT}); split it into parts with names of their own`,
    );
  faults.push(
    ...[...allowed]
      .filter((key) => !found.has(key))
      .sort()
      .map((key) => `${ALLOW_LIST}: ${key} is no longer over ${LIMIT} lines; take it off the list`),
  );
  if (faults.length > 0) fail("\n  " + faults.join("\n  "));
  console.log(
    `web function size check: no function over ${LIMIT} lines beyond the ${allowed.size} on ${ALLOW_LIST} (TypeScript ${ts.version})`,
  );
}

main();
