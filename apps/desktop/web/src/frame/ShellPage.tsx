// What the content panel shows for a route: the page not built yet, or the screen.
import type { PageId, Route } from "../lib/route";
import { screenFor, type ScreenContext } from "../screens/registry";
import { ComingSoon } from "./ComingSoon";
import { NAV_ITEMS } from "./Sidebar";

const COMING_SOON: Partial<Record<PageId, { headline: string; description: string }>> = {
  style: {
    headline: "Style is coming soon",
    description:
      "Style will let you keep a different set of formatting rules per application, so dictating into a code editor punctuates differently from dictating into an email. It is not in this beta — until it lands, every application gets the same treatment.",
  },
  transforms: {
    headline: "Transforms are coming soon",
    description:
      "Transforms will be saved instructions — “make this shorter”, “turn this into bullet points” — that rewrite whatever you have selected when you hold a second hotkey. It is not in this beta, and there is no second hotkey to hold yet.",
  },
};

export function ShellPage({ route, ctx }: { route: Route; ctx: ScreenContext }) {
  const soon = COMING_SOON[route.page];
  if (soon) {
    const nav = NAV_ITEMS.find((n) => n.id === route.page)!;
    return <ComingSoon title={nav.label} icon={nav.icon} headline={soon.headline} description={soon.description} />;
  }
  return screenFor(route, ctx);
}
