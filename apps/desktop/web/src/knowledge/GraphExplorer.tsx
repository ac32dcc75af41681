// The Graph sub-view: the best-connected part of the graph or one entity's neighbourhood on the canvas,
// with the search box, the class legend, the size controls, the tower of canvas controls with the
// inference panel, the time scrubber and the entity panel. Selection, focus and the time cursor live in
// the route.
import { useEffect, useMemo, useRef, useState } from "react";
import { Banner, Button, EmptyState } from "../components/ui";
import { countedEntities, isSourceNode } from "../lib/knowledge";
import { EntityPanel, type PanelIntent } from "./EntityPanel";
import { GraphCanvas, type GraphCanvasHandle, type LayoutKind } from "./GraphCanvas";
import type { Clear } from "./canvas/home";
import { CanvasTower } from "./graph/CanvasTower";
import { ClassLegend, groupsOf } from "./graph/ClassLegend";
import { EntitySearch } from "./graph/EntitySearch";
import { SizeControls } from "./graph/SizeControls";
import { TimeScrubber } from "./graph/TimeScrubber";
import { useGraphSelection, type GraphRoute } from "./graph/useGraphSelection";
import { useGraphView } from "./graph/useGraphView";

export type { GraphRoute };

// What the controls over the canvas cover: down to the lowest of the top bar's controls (the size
// controls' passing "Stabilizing…" line left out, so that the graph does not move when it goes),
// across to the right edge of the tower of canvas controls, and up to the top of the time scrubber.
// The room the tower of canvas controls needs below the top bar, from the explorer's top, so that
// in a short window the legend's rows never come down over it: the view is made that tall at least.
const TOWER_GAP = 8;

function coveredBy(explorer: HTMLElement): Clear & { tall: number } {
  const box = explorer.getBoundingClientRect();
  let bottom = box.top;
  for (const el of explorer.querySelectorAll(
    ".graph-explorer__top > :not(.graph-explorer__size), .graph-explorer__size > :not(.k-stabilizing)",
  ))
    bottom = Math.max(bottom, el.getBoundingClientRect().bottom);
  const tower = explorer.querySelector(".k-tower")?.getBoundingClientRect();
  const scrubber = explorer.querySelector(".k-scrubber")?.getBoundingClientRect();
  const top = Math.round(bottom - box.top);
  return {
    top,
    left: tower ? Math.round(tower.right - box.left) : 0,
    bottom: scrubber ? Math.max(0, Math.round(box.bottom - scrubber.top)) : 0,
    tall: tower ? Math.ceil(top + TOWER_GAP + tower.height + (box.bottom - tower.bottom)) : 0,
  };
}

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
  const [clear, setClear] = useState<Clear>({ top: 0, left: 0, bottom: 0 });
  const [tall, setTall] = useState(0);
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

  useEffect(() => {
    const el = explorer.current;
    if (!el) return;
    const measure = () => {
      const { tall: needed, ...next } = coveredBy(el);
      setClear((c) => (c.top === next.top && c.left === next.left && c.bottom === next.bottom ? c : next));
      setTall(needed);
    };
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    for (const part of el.querySelectorAll(".graph-explorer__top, .k-tower, .k-scrubber")) observer.observe(part);
    measure();
    return () => observer.disconnect();
    // Each view brings its own controls (the legend's classes, the scrubber when it has facts).
  }, [view]);

  const toggleType = (key: string) =>
    setHiddenTypes((h) => {
      const next = new Set(h);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });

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
