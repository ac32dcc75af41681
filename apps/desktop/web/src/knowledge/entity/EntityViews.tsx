// The entity panel's views of its facts: the current relations, the timeline of dated facts, how
// the graph learned them, and (when there are any) what the reasoner derived.
import type { Dispatch } from "react";
import { Tabs } from "../../components/ui";
import { valueText } from "../../lib/graph";
import { DerivedTab } from "./Derived";
import type { OtherFn } from "./FactRow";
import { History } from "./History";
import { Relations } from "./Relations";
import { Timeline } from "./Timeline";
import type { Detail } from "./types";
import type { EntityAction, PanelView } from "./useEntity";

export function EntityViews({
  entityId,
  detail,
  tab,
  openFact,
  dispatch,
  onNavigate,
}: {
  entityId: string;
  detail: Detail;
  tab: PanelView;
  openFact: string | null;
  dispatch: Dispatch<EntityAction>;
  onNavigate: (id: string) => void;
}) {
  const toggle = (id: string) => dispatch({ type: "factToggled", id });
  const hasDerived = detail.derived.length > 0 || detail.blocked.length > 0;
  const tabs = [
    { value: "relations", label: "Relations" },
    { value: "timeline", label: "Timeline" },
    { value: "history", label: "History" },
    ...(hasDerived ? [{ value: "derived", label: "Derived" }] : []),
  ];
  const other: OtherFn = (f) =>
    f.other_id ? (
      <button type="button" className="k-link" onClick={() => onNavigate(f.other_id!)}>
        {f.other_name ?? "?"}
      </button>
    ) : (
      <span>{f.other_name || valueText(f.object_value) || "?"}</span>
    );
  return (
    <>
      <Tabs
        aria-label="Entity views"
        items={tabs}
        value={tab}
        onValueChange={(v) => dispatch({ type: "tabChosen", tab: v as PanelView })}
      />
      {tab === "relations" && (
        <Relations
          facts={detail.facts}
          openFact={openFact}
          onToggle={toggle}
          other={other}
          onTimeline={() => dispatch({ type: "tabChosen", tab: "timeline" })}
        />
      )}
      {tab === "timeline" && <Timeline facts={detail.facts} openFact={openFact} onToggle={toggle} other={other} />}
      {tab === "history" && <History entityId={entityId} />}
      {tab === "derived" && (
        <DerivedTab
          entityId={entityId}
          derived={detail.derived}
          blocked={detail.blocked}
          openFact={openFact}
          onToggle={toggle}
          onNavigate={onNavigate}
        />
      )}
    </>
  );
}
