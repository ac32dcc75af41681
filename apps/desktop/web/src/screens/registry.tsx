// Which view the content panel shows for a route.
import type { ReactNode } from "react";
import { PageHeader } from "../components/ui";
import { PAGE_LIST, type PageId, type Route } from "../lib/route";
import { ChatScreen } from "./Chat/ChatScreen";
import { DictationScreen } from "./Dictation/DictationScreen";
import { DictionaryScreen } from "./Dictionary/DictionaryScreen";
import { Help } from "./Help/Help";
import { InsightsScreen } from "./Insights/InsightsScreen";
import { MeetingScreen } from "./Meeting/MeetingScreen";
import { ScratchpadScreen } from "./Scratchpad/ScratchpadScreen";
import { SnippetsScreen } from "./Snippets/SnippetsScreen";

export type ScreenContext = { settingsOpen: boolean; bumpSetup: () => void; binding: string | null };

// A page that is not built yet shows its page header only.
const notBuilt = (route: Route) => (
  <PageHeader title={PAGE_LIST.find((p) => p.id === route.page)?.label ?? route.page} />
);

// What each page of the one list of pages (`PAGE_LIST`, lib/route.ts) shows.
const SCREENS: Record<PageId, (route: Route, ctx: ScreenContext) => ReactNode> = {
  dictation: (route, ctx) => <DictationScreen settingsOpen={ctx.settingsOpen} open={route.open} />,
  meeting: (route) => <MeetingScreen open={route.open} />,
  chat: (route) => <ChatScreen open={route.open} />,
  insights: (route) => <InsightsScreen route={route} />,
  dictionary: () => <DictionaryScreen />,
  snippets: () => <SnippetsScreen />,
  style: notBuilt,
  transforms: notBuilt,
  scratchpad: (route) => <ScratchpadScreen open={route.open} />,
  help: (_route, ctx) => <Help settingsOpen={ctx.settingsOpen} />,
};

export function screenFor(route: Route, ctx: ScreenContext): ReactNode {
  return SCREENS[route.page](route, ctx);
}
