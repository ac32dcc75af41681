import { expect, test } from "vitest";
import { NAV_ITEMS } from "../src/frame/Sidebar";
import {
  KNOWLEDGE_VIEWS,
  PAGE_LIST,
  knowledgeLink,
  knowledgeSubOf,
  parseRoute,
  routeToFragment,
} from "../src/lib/route";

test.each([
  ["#/meeting?open=12", "snippets", { kit: false, page: "meeting", open: 12 }, "#/meeting?open=12"],
  ["#/insights?open=12", "dictation", { kit: false, page: "insights" }, "#/insights"],
  ["#/chat?open=12a", "dictation", { kit: false, page: "chat" }, "#/chat"],
  ["#/settings/model", "snippets", { kit: false, page: "snippets", settings: "model" }, "#/snippets?settings=model"],
  ["#/settings/nowhere", "help", { kit: false, page: "help", settings: "general" }, "#/help?settings=general"],
  ["#/settings", "help", { kit: false, page: "help", settings: "general" }, "#/help?settings=general"],
  ["#/nowhere", "chat", { kit: false, page: "dictation" }, "#/dictation"],
  ["", "chat", { kit: false, page: "dictation" }, "#/dictation"],
  ["#kit", "scratchpad", { kit: true, page: "scratchpad" }, "#kit"],
  ["#/help?settings=bogus", "dictation", { kit: false, page: "help", settings: "general" }, "#/help?settings=general"],
  [
    "#/insights?view=knowledge&sub=review&at=2024-02-30",
    "dictation",
    { kit: false, page: "insights", view: "knowledge", sub: "review", at: "2024-02-30" },
    "#/insights?view=knowledge&sub=review&at=2024-02-30",
  ],
  [
    "#/insights?view=usage&sub=review&at=yesterday",
    "dictation",
    { kit: false, page: "insights", view: "usage", sub: "review" },
    "#/insights?view=usage",
  ],
  [
    "#/insights?view=knowledge&entity=&focus=7",
    "dictation",
    { kit: false, page: "insights", view: "knowledge", focus: "7" },
    "#/insights?view=knowledge&focus=7",
  ],
  ["#/dictionary?entity=3&open=4", "dictation", { kit: false, page: "dictionary" }, "#/dictionary"],
  [
    "#/scratchpad?open=4&settings=privacy",
    "dictation",
    { kit: false, page: "scratchpad", open: 4, settings: "privacy" },
    "#/scratchpad?settings=privacy&open=4",
  ],
])("%s (last page %s)", (fragment, last, route, canonical) => {
  const r = parseRoute(fragment, last as never);
  expect(r).toEqual(route);
  expect(routeToFragment(r)).toBe(canonical);
  // The canonical form is a fixed point.
  expect(routeToFragment(parseRoute(canonical, last as never))).toBe(canonical);
});

// Each page and each knowledge view of the one list is reached by its address, and only the pages
// that open a record keep "open"; a view the list does not name is the first one.
test("the lists of pages and knowledge views are what the address reads", () => {
  for (const p of PAGE_LIST) {
    const r = parseRoute(`#/${p.id}?open=3`);
    expect(r.page).toBe(p.id);
    expect(r.open).toBe(p.opens ? 3 : undefined);
  }
  expect(NAV_ITEMS.map((n) => n.id)).toEqual(PAGE_LIST.filter((p) => p.id !== "help").map((p) => p.id));
  for (const v of KNOWLEDGE_VIEWS) {
    expect(parseRoute(knowledgeLink(v.id)).sub).toBe(v.id);
    expect(knowledgeSubOf(v.id)).toBe(v.id);
  }
  expect(parseRoute("#/insights?view=knowledge&sub=timeline").sub).toBeUndefined();
  expect([knowledgeSubOf("timeline"), knowledgeSubOf(undefined)]).toEqual(["graph", "graph"]);
});
