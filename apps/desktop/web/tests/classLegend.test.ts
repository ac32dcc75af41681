import { expect, test } from "vitest";
import { groupsOf, pillOrder, type ClassGroup } from "../src/knowledge/graph/ClassLegend";
import type { GraphNode } from "../src/lib/knowledge";

const node = (id: number, type_key: string | null, type_label: string) =>
  ({ id: String(id), name: `E${id}`, type_key, type_label, color: 1, shape: "circle" }) as unknown as GraphNode;
const keys = (gs: ClassGroup[]) => gs.map((g) => g.key);

// The classes are counted and sorted by count, then label; the pills are the first six, in that
// order on a first load, and in the order they had when a later load puts the same six first.
test.each<[string, string[], string[], string[]]>([
  ["a first load", ["a", "a", "a", "b", "b", "c"], [], ["a", "b", "c"]],
  ["the same classes, counts moved", ["c", "c", "c", "b", "b", "a"], ["a", "b", "c"], ["a", "b", "c"]],
  ["another class among the first", ["d", "d", "b", "a"], ["a", "b", "c"], ["d", "a", "b"]],
  ["ties by label", ["z", "y", "x"], [], ["x", "y", "z"]],
])("%s", (_, types, before, after) => {
  const groups = groupsOf(types.map((t, i) => node(i, t, t)));
  expect(keys(pillOrder(groups, before))).toEqual(after);
});

test("only the six with most nodes are pills; an untyped node counts under Untyped", () => {
  const types = ["a", "a", "b", "b", "c", "c", "d", "d", "e", "e", "f", "f", "g"];
  const groups = groupsOf([...types.map((t, i) => node(i, t, t)), node(99, null, "")]);
  expect(groups.find((g) => g.key === "")?.label).toBe("Untyped");
  const pills = pillOrder(groups, ["f", "e", "d", "c", "b", "a"]);
  expect(keys(pills)).toEqual(["f", "e", "d", "c", "b", "a"]);
  expect(keys(pillOrder(groups, ["g", "a", "b", "c", "d", "e"]))).toEqual(["a", "b", "c", "d", "e", "f"]);
});
