// The main window's view state, kept in the address fragment "#/<page>?<parameters>".
// The pages of the main window, in the order of the navigation rail: the name in the address, the
// label and icon of its row, whether the rail shows it (Help is a footer row) and whether the page
// opens one of its records by id ("open"). A page is added here and in `SCREENS`
// (screens/registry.tsx), which the type check holds to this list.
export const PAGE_LIST = [
  { id: "dictation", label: "Dictation", icon: "microphone", rail: true, opens: true },
  { id: "meeting", label: "Meeting", icon: "record", rail: true, opens: true },
  { id: "chat", label: "Chat", icon: "chat", rail: true, opens: true },
  { id: "insights", label: "Insights", icon: "chart", rail: true, opens: false },
  { id: "dictionary", label: "Dictionary", icon: "dictionary", rail: true, opens: false },
  { id: "snippets", label: "Snippets", icon: "scissors", rail: true, opens: false },
  { id: "style", label: "Style", icon: "text", rail: true, opens: false },
  { id: "transforms", label: "Transforms", icon: "wand", rail: true, opens: false },
  { id: "scratchpad", label: "Scratchpad", icon: "note", rail: true, opens: true },
  { id: "help", label: "Help", icon: "help", rail: false, opens: false },
] as const;
export type PageId = (typeof PAGE_LIST)[number]["id"];
export const PAGES: readonly PageId[] = PAGE_LIST.map((p) => p.id);
type OpenPageId = Extract<(typeof PAGE_LIST)[number], { opens: true }>["id"];
export const PANES = ["general", "system", "vibe-coding", "model", "privacy"] as const;
export type PaneId = (typeof PANES)[number];

// The views of the knowledge page, in the order their tabs show: the name in the address, the name a
// sentence gives it, the label of its tab. A view is added here and in the knowledge script's
// `VIEWS` (knowledge/Knowledge.tsx), which the type check holds to this list.
export const KNOWLEDGE_VIEWS = [
  { id: "graph", name: "graph", label: "Graph" },
  { id: "ontology", name: "ontology", label: "Ontology" },
  { id: "review", name: "review inbox", label: "Review" },
] as const;
export type KnowledgeSub = (typeof KNOWLEDGE_VIEWS)[number]["id"];
const isKnowledgeSub = (s: string | null | undefined): s is KnowledgeSub => KNOWLEDGE_VIEWS.some((v) => v.id === s);
// The view a route's `sub` names; the first one when it names none.
export const knowledgeSubOf = (sub: string | null | undefined): KnowledgeSub =>
  isKnowledgeSub(sub) ? sub : KNOWLEDGE_VIEWS[0].id;

export type Route = {
  kit: boolean;
  page: PageId;
  settings?: PaneId;
  open?: number;
  view?: "usage" | "voice" | "meetings" | "knowledge";
  sub?: KnowledgeSub;
  entity?: string;
  focus?: string;
  queue?: string;
  item?: string;
  at?: string;
};

const OPEN_PAGES = new Set<PageId>(PAGE_LIST.filter((p) => p.opens).map((p) => p.id));
const VIEWS = ["usage", "voice", "meetings", "knowledge"];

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
    if (isKnowledgeSub(sub)) route.sub = sub;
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
export const openLink = (page: OpenPageId, id: number) => routeToFragment({ kit: false, page, open: id });
export const insightsLink = (view: NonNullable<Route["view"]>) =>
  routeToFragment({ kit: false, page: "insights", view });
export const knowledgeLink = (
  sub: KnowledgeSub,
  extra: Partial<Pick<Route, "entity" | "focus" | "at" | "queue" | "item">> = {},
) => routeToFragment({ kit: false, page: "insights", view: "knowledge", sub, ...extra });
