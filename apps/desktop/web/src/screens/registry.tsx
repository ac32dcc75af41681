// Which view the content panel shows for a route.
import type { ReactNode } from "react";
import { PageHeader } from "../components/ui";
import { NAV_ITEMS } from "../frame/Frame";
import type { Route } from "../lib/route";
import { Help } from "./Help";

export type ScreenContext = { settingsOpen: boolean; bumpSetup: () => void; binding: string | null };

export function screenFor(route: Route, ctx: ScreenContext): ReactNode {
  switch (route.page) {
    case "help":
      return <Help settingsOpen={ctx.settingsOpen} />;
    default: {
      // Views that are not built yet show their page header only.
      const nav = NAV_ITEMS.find((n) => n.id === route.page);
      return <PageHeader title={nav?.label ?? route.page} />;
    }
  }
}
