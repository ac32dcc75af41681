// The Graph sub-view: the best-connected part of the graph or one entity's neighbourhood on the canvas,
// with the search box, the class legend, the size controls, the tower of canvas controls with the
// inference panel, the time scrubber and the entity panel. Selection, focus and the time cursor live in
// the route.
import { useEffect, useMemo, useRef, useState } from "react";
import { Banner, Button, EmptyState } from "../components/ui";
import { countedEntities, isSourceNode } from "../lib/knowledge";
import { EntityPanel, type PanelIntent } from "./EntityPanel";
import { GraphCanvas, type GraphCanvasHandle, type LayoutKind } from "./GraphCanvas";
import { CanvasTower } from "./graph/CanvasTower";
import { ClassLegend, groupsOf } from "./graph/ClassLegend";
import { EntitySearch } from "./graph/EntitySearch";
import { SizeControls } from "./graph/SizeControls";
import { TimeScrubber } from "./graph/TimeScrubber";
import { useGraphSelection, type GraphRoute } from "./graph/useGraphSelection";
import { useGraphView } from "./graph/useGraphView";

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
  const { state, dispatch, select, deselect, focusOn } = useGraphSelection(route, playing);
  const { focus, selected, exiting, timeT } = state;
  const { view, loading, loadFailed, load } = useGraphView(focus, budget, showSources);

  const nodes = useMemo(() => view?.nodes ?? [], [view]);
  const edges = useMemo(() => view?.edges ?? [], [view]);
  const nodeCount = useMemo(() => countedEntities(nodes), [nodes]);
  const edgeCount = edges.length;
  const derivedCount = useMemo(() => edges.filter((e) => e.derived).length, [edges]);
  const entityGroups = useMemo(() => groupsOf(nodes.filter((n) => !isSourceNode(n))), [nodes]);
  const sourceGroups = useMemo(() => groupsOf(nodes.filter(isSourceNode)), [nodes]);
  const panelEntity = selected ?? exiting;
  const sourceNode = panelEntity ? nodes.find((n) => n.id === panelEntity && isSourceNode(n)) : undefined;
  const counts = view
    ? {
        nodeCount,
        totalNodes: view.total_nodes ?? nodeCount,
        edgeCount,
        totalEdges: view.total_edges ?? edgeCount,
        activeCount: timeT === null ? null : activeCount,
      }
    : null;

  // Escape closes the panel, unless something in front of it (a dialog, the edit form, the search's
  // list) takes the key first; focus that was in the panel goes back to the search box.
  useEffect(() => {
    if (selected === null) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented || document.querySelector("dialog[open]")) return;
      const inPanel = document.activeElement?.closest(".k-panel") != null;
      deselect();
      if (inPanel) document.querySelector<HTMLInputElement>(".k-search input")?.focus();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [selected, deselect]);

  const toggleType = (key: string) =>
    setHiddenTypes((h) => {
      const next = new Set(h);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });

  return (
    <div className={`graph-explorer${edgeCount > 0 ? " graph-explorer--timeline" : ""}`}>
      <GraphCanvas
        ref={canvas}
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
      <div className="graph-explorer__top">
        <EntitySearch
          focused={focus !== null}
          nodes={nodes}
          onPick={(id) => (focus === null ? focusOn(id) : select(id))}
        />
        {focus !== null && (
          <Button size="small" className="graph-explorer__full" onClick={() => dispatch({ type: "focused", id: null })}>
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
        <SizeControls budget={budget} onBudget={setBudget} counts={counts} stabilizing={stabilizing} />
      </div>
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
