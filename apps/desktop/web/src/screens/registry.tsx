// Which view the content panel shows for a route.
import type { ReactNode } from "react";
import { PageHeader } from "../components/ui";
import { NAV_ITEMS } from "../frame/Sidebar";
import type { Route } from "../lib/route";
import { ChatScreen } from "./Chat/ChatScreen";
import { DictationScreen } from "./Dictation/DictationScreen";
import { DictionaryScreen } from "./Dictionary/DictionaryScreen";
import { Help } from "./Help/Help";
import { InsightsScreen } from "./Insights/InsightsScreen";
import { MeetingScreen } from "./Meeting/MeetingScreen";
import { ScratchpadScreen } from "./Scratchpad/ScratchpadScreen";
import { SnippetsScreen } from "./Snippets/SnippetsScreen";

export type ScreenContext = { settingsOpen: boolean; bumpSetup: () => void; binding: string | null };

export function screenFor(route: Route, ctx: ScreenContext): ReactNode {
  switch (route.page) {
    case "dictation":
      return <DictationScreen settingsOpen={ctx.settingsOpen} open={route.open} />;
    case "dictionary":
      return <DictionaryScreen />;
    case "snippets":
      return <SnippetsScreen />;
    case "scratchpad":
      return <ScratchpadScreen open={route.open} />;
    case "meeting":
      return <MeetingScreen open={route.open} />;
    case "chat":
      return <ChatScreen open={route.open} />;
    case "insights":
      return <InsightsScreen route={route} />;
    case "help":
      return <Help settingsOpen={ctx.settingsOpen} />;
    default: {
      // Views that are not built yet show their page header only.
      const nav = NAV_ITEMS.find((n) => n.id === route.page);
      return <PageHeader title={nav?.label ?? route.page} />;
    }
  }
}
