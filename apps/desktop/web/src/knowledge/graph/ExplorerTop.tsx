// The bar over the canvas: the search, the way back to the full graph, the class legend with its
// hiding and showing, and the size controls.
import type { ComponentProps, Dispatch, SetStateAction } from "react";
import { Button } from "../../components/ui";
import type { GraphNode } from "../../lib/knowledge";
import { ClassLegend, type ClassGroup } from "./ClassLegend";
import { EntitySearch } from "./EntitySearch";
import { SizeControls } from "./SizeControls";

export function ExplorerTop({
  focus,
  nodes,
  onPick,
  onFullGraph,
  entityGroups,
  sourceGroups,
  hiddenTypes,
  setHiddenTypes,
  showSources,
  setShowSources,
  size,
}: {
  focus: string | null;
  nodes: GraphNode[];
  onPick: (id: string) => void;
  onFullGraph: () => void;
  entityGroups: ClassGroup[];
  sourceGroups: ClassGroup[];
  hiddenTypes: Set<string>;
  setHiddenTypes: Dispatch<SetStateAction<Set<string>>>;
  showSources: boolean;
  setShowSources: (show: boolean) => void;
  size: ComponentProps<typeof SizeControls>;
}) {
  const toggleType = (key: string) =>
    setHiddenTypes((h) => {
      const next = new Set(h);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });
  return (
    <div className="graph-explorer__top">
      <EntitySearch focused={focus !== null} nodes={nodes} onPick={onPick} />
      {focus !== null && (
        <Button size="small" className="graph-explorer__full" onClick={onFullGraph}>
          ← Full graph
        </Button>
      )}
      <ClassLegend
        groups={entityGroups}
        sourceGroups={sourceGroups}
        hidden={hiddenTypes}
        onToggle={toggleType}
        onShowAll={() => setHiddenTypes(new Set())}
        onOnly={(key) =>
          setHiddenTypes(new Set([...entityGroups, ...sourceGroups].map((g) => g.key).filter((k) => k !== key)))
        }
        showSources={showSources}
        onShowSources={setShowSources}
      />
      <SizeControls {...size} />
    </div>
  );
}
