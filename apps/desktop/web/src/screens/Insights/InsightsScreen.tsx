// The Insights screen: usage, the voice profile, meetings and the knowledge views, one tab each,
// with the tab kept in the route.
import { Tabs } from "../../components/ui";
import { KnowledgePane, KnowledgeViewControl } from "../../frame/KnowledgePane";
import { navigate } from "../../frame/useRoute";
import { insightsLink, type Route } from "../../lib/route";
import { MeetingsTab, DateRangePicker, useMeetingRange } from "./MeetingsTab";
import { UsageTab } from "./UsageTab";
import { useVoiceProfile } from "./useVoiceProfile";
import { VoiceTab } from "./VoiceTab";
import "./insights.css";

const TABS = [
  { value: "usage", label: "Your usage" },
  { value: "voice", label: "Your voice" },
  { value: "meetings", label: "Your meetings" },
  { value: "knowledge", label: "Your knowledge" },
];

export function InsightsScreen({ route }: { route: Route }) {
  const view = route.view ?? "usage";
  const voice = useVoiceProfile();
  const range = useMeetingRange();
  return (
    <div className={`insights ${view === "knowledge" ? "insights--fill" : ""}`}>
      <div className="insights__bar">
        <Tabs
          items={TABS}
          value={view}
          onValueChange={(v) =>
            navigate(insightsLink((TABS.some((t) => t.value === v) ? v : "usage") as NonNullable<Route["view"]>))
          }
          aria-label="Insights"
        />
        <div className="insights__tools">
          {view === "meetings" && <DateRangePicker range={range} />}
          {view === "knowledge" && <KnowledgeViewControl sub={route.sub} />}
        </div>
      </div>
      {view === "meetings" ? (
        <MeetingsTab range={range} />
      ) : view === "voice" ? (
        <VoiceTab voice={voice} />
      ) : view === "knowledge" ? (
        <div className="insights__knowledge">
          <KnowledgePane sub={route.sub} />
        </div>
      ) : (
        <UsageTab />
      )}
    </div>
  );
}
