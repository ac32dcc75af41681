// The main window's view state, kept in the address fragment "#/<page>?<parameters>".
export const PAGES = [
  "dictation",
  "meeting",
  "chat",
  "insights",
  "dictionary",
  "snippets",
  "style",
  "transforms",
  "scratchpad",
  "help",
] as const;
export type PageId = (typeof PAGES)[number];
export const PANES = ["general", "system", "vibe-coding", "model", "privacy"] as const;
export type PaneId = (typeof PANES)[number];

export type Route = {
  kit: boolean;
  page: PageId;
  settings?: PaneId;
  open?: number;
  view?: "usage" | "voice" | "meetings" | "knowledge";
  sub?: "graph" | "ontology" | "review";
  entity?: string;
  focus?: string;
  queue?: string;
  item?: string;
  at?: string;
};

const OPEN_PAGES = new Set<PageId>(["meeting", "chat", "scratchpad", "dictation"]);
const VIEWS = ["usage", "voice", "meetings", "knowledge"];
const SUBS = ["graph", "ontology", "review"];

const isPage = (p: string | undefined): p is PageId => !!p && (PAGES as readonly string[]).includes(p);
const isPane = (p: string | undefined): p is PaneId => !!p && (PANES as readonly string[]).includes(p);

export function parseRoute(fragment: string, lastPage: PageId = "dictation"): Route {
  let text = fragment.startsWith("#") ? fragment.slice(1) : fragment;
  const q = text.indexOf("?");
  const query = new URLSearchParams(q >= 0 ? text.slice(q + 1) : "");
  text = q >= 0 ? text.slice(0, q) : text;
  const parts = text.split("/").filter((p) => p.length > 0);
  const head = parts[0];
  if (head === "kit") return { kit: true, page: lastPage };
  if (head === "settings") return { kit: false, page: lastPage, settings: isPane(parts[1]) ? parts[1] : "general" };

  const route: Route = { kit: false, page: isPage(head) ? head : "dictation" };
  const settings = query.get("settings");
  if (settings !== null) route.settings = isPane(settings) ? settings : "general";
  const open = query.get("open");
  if (open !== null && OPEN_PAGES.has(route.page) && /^\d+$/.test(open)) route.open = Number(open);
  if (route.page === "insights") {
    const view = query.get("view");
    if (view && VIEWS.includes(view)) route.view = view as Route["view"];
    const sub = query.get("sub");
    if (sub && SUBS.includes(sub)) route.sub = sub as Route["sub"];
    for (const key of ["entity", "focus", "queue", "item"] as const) {
      const v = query.get(key);
      if (v) route[key] = v;
    }
    const at = query.get("at");
    if (at && (at === "all" || /^\d{4}-\d{2}-\d{2}$/.test(at))) route.at = at;
  }
  return route;
}

export function routeToFragment(route: Route): string {
  if (route.kit) return "#kit";
  const params = new URLSearchParams();
  if (route.settings) params.set("settings", route.settings);
  if (route.open !== undefined) params.set("open", String(route.open));
  if (route.view) params.set("view", route.view);
  if (route.sub && route.view === "knowledge") params.set("sub", route.sub);
  for (const key of ["entity", "focus", "at", "queue", "item"] as const) if (route[key]) params.set(key, route[key]!);
  const qs = params.toString();
  return `#/${route.page}${qs ? `?${qs}` : ""}`;
}

// Link builders.
export const pageLink = (page: PageId) => routeToFragment({ kit: false, page });
export const settingsLink = (page: PageId, pane: PaneId) => routeToFragment({ kit: false, page, settings: pane });
export const openLink = (page: "meeting" | "chat" | "scratchpad" | "dictation", id: number) =>
  routeToFragment({ kit: false, page, open: id });
export const insightsLink = (view: NonNullable<Route["view"]>) =>
  routeToFragment({ kit: false, page: "insights", view });
export const knowledgeLink = (
  sub: NonNullable<Route["sub"]>,
  extra: Partial<Pick<Route, "entity" | "focus" | "at" | "queue" | "item">> = {},
) => routeToFragment({ kit: false, page: "insights", view: "knowledge", sub, ...extra });
