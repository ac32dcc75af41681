// The dark theme written once in theme-dark.css reaches both roots the build gives it: a root marked
// data-theme="dark" whatever the system says, and an unmarked root under a dark system preference.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import postcss, { type AcceptedPlugin, type AtRule, type Rule } from "postcss";
import { describe, expect, test } from "vitest";
import config from "../vite.config";

const source = readFileSync(resolve(import.meta.dirname, "../src/styles/theme-dark.css"), "utf8");
// The PostCSS plugins the build itself runs.
const plugins = (config.css?.postcss as { plugins: AcceptedPlugin[] }).plugins;
const built = postcss(plugins).process(source, { from: undefined }).root;

const declarations = (rule: Rule) => rule.nodes.flatMap((n) => (n.type === "decl" ? [`${n.prop}: ${n.value}`] : []));
const written = (() => {
  const rules: Rule[] = [];
  postcss.parse(source).walkRules((r) => void rules.push(r));
  expect(rules).toHaveLength(1);
  return declarations(rules[0]);
})();

describe("the dark theme", () => {
  test("is written once, with every token and the colour scheme", () => {
    expect(written).toContain("color-scheme: dark");
    expect(written.filter((d) => d.startsWith("--")).length).toBeGreaterThan(80);
  });

  test.each([
    ['a root marked data-theme="dark"', null, ':root[data-theme="dark"]'],
    [
      "an unmarked root under a dark system preference",
      "(prefers-color-scheme: dark)",
      ':root:not([data-theme="light"])',
    ],
  ])("applies to %s", (_, media, selector) => {
    const found: Rule[] = [];
    built.walkRules((r) => {
      const parent = r.parent?.type === "atrule" ? (r.parent as AtRule) : null;
      const at = parent ? parent.params.replace(/\s+/g, "") : null;
      if (at === (media && media.replace(/\s+/g, "")) && r.selector === selector) found.push(r);
    });
    expect(found).toHaveLength(1);
    expect(declarations(found[0])).toEqual(written);
  });

  test("applies to nothing else", () => {
    const selectors: string[] = [];
    built.walkRules((r) => void selectors.push(r.selector));
    expect(selectors.sort()).toEqual([':root:not([data-theme="light"])', ':root[data-theme="dark"]']);
  });
});
