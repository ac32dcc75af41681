// The Graph sub-view: the best-connected part of the graph or one entity's neighbourhood on the canvas,
// with the search box, the class legend, the size controls, the tower of canvas controls with the
// inference panel, the time scrubber and the entity panel. Selection, focus and the time cursor live in
// the route.
import { useRef, useState } from "react";
import { Banner, EmptyState } from "../components/ui";
import { isSourceNode } from "../lib/knowledge";
import { EntityPanel, type PanelIntent } from "./EntityPanel";
import { GraphCanvas, type GraphCanvasHandle, type LayoutKind } from "./GraphCanvas";
import { CanvasTower } from "./graph/CanvasTower";
import { ExplorerTop } from "./graph/ExplorerTop";
import { TimeScrubber } from "./graph/TimeScrubber";
import { useCoveredArea } from "./graph/useCoveredArea";
import { useGraphSelection, type GraphRoute } from "./graph/useGraphSelection";
import { useGraphView } from "./graph/useGraphView";
import { usePanelEscape } from "./graph/usePanelEscape";
import { useViewFigures } from "./graph/useViewFigures";

export type { GraphRoute };

export function GraphExplorer({ route }: { route: GraphRoute }) {
  const [hiddenTypes, setHiddenTypes] = useState<Set<string>>(() => new Set());
  const [showDerived, setShowDerived] = useState(true);
  const [showSources, setShowSources] = useState(false);
  const [budget, setBudget] = useState<number>(150);
  const [layout, setLayout] = useState<LayoutKind>("force");
  const [playing, setPlaying] = useState(false);
  const [activeCount, setActiveCount] = useState(0);
  const [stabilizing, setStabilizing] = useState(false);
  const [intent, setIntent] = useState<PanelIntent | null>(null);
  const canvas = useRef<GraphCanvasHandle>(null);
  const explorer = useRef<HTMLDivElement>(null);
  const { state, dispatch, select, deselect, focusOn } = useGraphSelection(route, playing);
  const { focus, selected, exiting, timeT } = state;
  const { view, loading, loadFailed, load } = useGraphView(focus, budget, showSources);

  const { nodes, edges, edgeCount, derivedCount, entityGroups, sourceGroups, counts } = useViewFigures(
    view,
    timeT,
    activeCount,
  );
  const panelEntity = selected ?? exiting;
  const sourceNode = panelEntity ? nodes.find((n) => n.id === panelEntity && isSourceNode(n)) : undefined;
  usePanelEscape(selected, deselect);
  const { clear, tall } = useCoveredArea(explorer, view, selected !== null);

  return (
    <div
      ref={explorer}
      className={`graph-explorer${edgeCount > 0 ? " graph-explorer--timeline" : ""}`}
      style={tall > 0 ? { minHeight: `max(420px, ${tall}px)` } : undefined}
    >
      <GraphCanvas
        ref={canvas}
        clear={clear}
        view={view}
        selected={selected}
        hiddenTypes={hiddenTypes}
        showDerived={showDerived}
        derivedCount={derivedCount}
        timeT={timeT}
        playing={playing}
        onSelect={select}
        onDeselect={deselect}
        onFocus={focusOn}
        onGhostClick={(edge, source) => {
          setIntent({ view: "derived", open: edge });
          select(source);
        }}
        onStabilizing={setStabilizing}
        onActiveCount={setActiveCount}
        onLayoutReset={() => setLayout("force")}
      />
      <ExplorerTop
        focus={focus}
        nodes={nodes}
        onPick={(id) => (focus === null ? focusOn(id) : select(id))}
        onFullGraph={() => dispatch({ type: "focused", id: null })}
        entityGroups={entityGroups}
        sourceGroups={sourceGroups}
        hiddenTypes={hiddenTypes}
        setHiddenTypes={setHiddenTypes}
        showSources={showSources}
        setShowSources={setShowSources}
        size={{ budget, onBudget: setBudget, counts, stabilizing }}
      />
      <CanvasTower
        derivedCount={derivedCount}
        showDerived={showDerived}
        onShowDerived={setShowDerived}
        layout={layout}
        onLayout={(k) => {
          setLayout(k);
          canvas.current?.applyLayout(k);
        }}
        canvas={canvas}
        onInferred={load}
      />
      {loadFailed && (
        <Banner tone="warn" className="graph-explorer__failed">
          Could not load the graph.
        </Banner>
      )}
      {!loading && view && nodes.length === 0 && (
        <EmptyState
          className="graph-explorer__empty"
          icon="graph"
          headline="Nothing to show yet"
          description="Add meetings or notes first."
        />
      )}
      {edgeCount > 0 && (
        <TimeScrubber
          edges={edges}
          timeT={timeT}
          onTime={(t) => dispatch({ type: "timeMoved", t })}
          playing={playing}
          onPlaying={setPlaying}
        />
      )}
      {panelEntity && (
        <EntityPanel
          entityId={panelEntity}
          sourceNode={sourceNode}
          exiting={selected === null}
          intent={intent}
          onIntentTaken={() => setIntent(null)}
          onClose={deselect}
          onNavigate={focusOn}
          onChanged={load}
        />
      )}
    </div>
  );
}
