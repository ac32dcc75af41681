// The Graph sub-view: the best-connected part of the graph or one entity's neighbourhood on the canvas,
// with the search box, the class legend, the size controls, the tower of canvas controls with the
// inference panel, the time scrubber and the entity panel. Selection, focus and the time cursor live in
// the route.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { graphApi, logFailure } from "../api/client";
import { Banner, Button, EmptyState, Popover, SegmentedControl, usePopover } from "../components/ui";
import { Icon } from "../components/Icon";
import { replaceRoute } from "../frame/useRoute";
import { classColour } from "../lib/graph";
import {
  atForCursor,
  BUDGETS,
  counterText,
  cursorOfAt,
  DAY_MS,
  inferenceResultText,
  isSourceNode,
  lastRunText,
  scrubBars,
  unitLabel,
  type GraphNode,
  type GraphView,
  type ScrubUnit,
} from "../lib/knowledge";
import { knowledgeLink } from "../lib/route";
import { EntityPanel, type PanelIntent } from "./EntityPanel";
import { GraphCanvas, type GraphCanvasHandle, type LayoutKind } from "./GraphCanvas";
import { useGraphEvents } from "./useGraphEvents";

const RELOAD_KINDS = ["graph", "reasoning"];

export type GraphRoute = { entity?: string; focus?: string; at?: string };

type ClassGroup = { key: string; label: string; color: number; shape: string; count: number };

function groupsOf(nodes: GraphNode[]): ClassGroup[] {
  const map = new Map<string, ClassGroup>();
  for (const n of nodes) {
    const key = n.type_key ?? "";
    const g = map.get(key) ?? { key, label: n.type_label || "Untyped", color: n.color ?? 0, shape: n.shape ?? "circle", count: 0 };
    g.count += 1;
    map.set(key, g);
  }
  return [...map.values()].sort((a, b) => b.count - a.count || a.label.localeCompare(b.label));
}

export function Dot({ color, shape, dim }: { color: number; shape?: string | null; dim?: boolean }) {
  return <span className={`k-dot${shape === "square" ? " k-dot--square" : ""}${dim ? " k-dot--dim" : ""}`} style={{ background: classColour(color) }} aria-hidden="true" />;
}

export function GraphExplorer({ route }: { route: GraphRoute }) {
  const now = () => Date.now();
  const [focus, setFocus] = useState<string | null>(route.focus ?? route.entity ?? null);
  const [selected, setSelected] = useState<string | null>(route.entity ?? null);
  const [exiting, setExiting] = useState<string | null>(null);
  const [hiddenTypes, setHiddenTypes] = useState<Set<string>>(() => new Set());
  const [showDerived, setShowDerived] = useState(true);
  const [showSources, setShowSources] = useState(false);
  const [budget, setBudget] = useState<number>(150);
  const [layout, setLayout] = useState<LayoutKind>("force");
  const [timeT, setTimeT] = useState<number | null>(() => cursorOfAt(route.at, now()));
  const [playing, setPlaying] = useState(false);
  const [activeCount, setActiveCount] = useState(0);
  const [stabilizing, setStabilizing] = useState(false);
  const [view, setView] = useState<GraphView | null>(null);
  const [loading, setLoading] = useState(true);
  const [loadFailed, setLoadFailed] = useState(false);
  const [intent, setIntent] = useState<PanelIntent | null>(null);
  const canvas = useRef<GraphCanvasHandle>(null);
  const request = useRef(0);

  const load = useCallback(() => {
    const n = ++request.current;
    setLoading(true);
    const call = focus !== null ? graphApi.neighborhood(focus, 2, null, showSources) : graphApi.overview(budget, null, showSources);
    (call as Promise<GraphView>).then(
      (v) => {
        if (n !== request.current) return;
        setView(v);
        setLoadFailed(false);
        setLoading(false);
      },
      (e) => {
        if (n !== request.current) return;
        logFailure("graph-load", e);
        setLoadFailed(true);
        setLoading(false);
      },
    );
  }, [focus, budget, showSources]);
  useEffect(load, [load]);
  useGraphEvents(RELOAD_KINDS, load);

  // The route follows the view's state (replacing the entry) and the view takes over outside changes.
  const written = useRef<GraphRoute>({ entity: route.entity, focus: route.focus, at: route.at });
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    const r = written.current;
    if (route.entity === r.entity && route.focus === r.focus && route.at === r.at) return;
    written.current = { entity: route.entity, focus: route.focus, at: route.at };
    setSelected(route.entity ?? null);
    setFocus(route.focus ?? route.entity ?? null);
    setTimeT(cursorOfAt(route.at, now()));
  }, [route.entity, route.focus, route.at]);
  useEffect(() => {
    if (playing) return;
    const at = atForCursor(timeT, now());
    const entity = selected ?? undefined;
    const f = focus !== null && focus !== selected ? focus : undefined;
    const r = written.current;
    if (r.entity === entity && r.focus === f && r.at === at) return;
    written.current = { entity, focus: f, at };
    replaceRoute(knowledgeLink("graph", { entity, focus: f, at }));
  }, [selected, focus, timeT, playing]);

  const exitTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (exitTimer.current && clearTimeout(exitTimer.current)), []);
  const select = (id: string) => {
    if (exitTimer.current) clearTimeout(exitTimer.current);
    setExiting(null);
    setSelected(id);
  };
  const deselect = () => {
    if (selected === null) return;
    setExiting(selected);
    setSelected(null);
    if (exitTimer.current) clearTimeout(exitTimer.current);
    exitTimer.current = setTimeout(() => setExiting(null), 170);
  };
  const focusOn = (id: string) => {
    setFocus(id);
    select(id);
  };

  const nodes = useMemo(() => view?.nodes ?? [], [view]);
  const edges = useMemo(() => view?.edges ?? [], [view]);
  const nodeCount = nodes.length;
  const edgeCount = edges.length;
  const totalNodes = view?.total_nodes ?? nodeCount;
  const totalEdges = view?.total_edges ?? edgeCount;
  const derivedCount = useMemo(() => edges.filter((e) => e.derived).length, [edges]);
  const entityGroups = useMemo(() => groupsOf(nodes.filter((n) => !isSourceNode(n))), [nodes]);
  const sourceGroups = useMemo(() => groupsOf(nodes.filter(isSourceNode)), [nodes]);
  const panelEntity = selected ?? exiting;
  const sourceNode = panelEntity ? nodes.find((n) => n.id === panelEntity && isSourceNode(n)) : undefined;

  const toggleType = (key: string) =>
    setHiddenTypes((h) => {
      const next = new Set(h);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });

  return (
    <div className="graph-explorer">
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
        <EntitySearch focused={focus !== null} nodes={nodes} onPick={(id) => (focus === null ? focusOn(id) : select(id))} />
        {focus !== null && (
          <Button size="small" className="graph-explorer__full" onClick={() => setFocus(null)}>
            ← Full graph
          </Button>
        )}
        <ClassLegend
          groups={entityGroups}
          sourceGroups={sourceGroups}
          hidden={hiddenTypes}
          onToggle={toggleType}
          onShowAll={() => setHiddenTypes(new Set())}
          onOnly={(key) => setHiddenTypes(new Set([...entityGroups, ...sourceGroups].map((g) => g.key).filter((k) => k !== key)))}
          showSources={showSources}
          onShowSources={setShowSources}
        />
        <div className="graph-explorer__size">
          <div className="k-stepper" role="group" aria-label="Entities drawn">
            <button type="button" title="Draw fewer entities" aria-label="Draw fewer entities" disabled={budget <= BUDGETS[0]} onClick={() => setBudget(BUDGETS[Math.max(0, BUDGETS.indexOf(budget as never) - 1)])}>
              −
            </button>
            <span className="tabular">{budget}</span>
            <button
              type="button"
              title="Draw more entities"
              aria-label="Draw more entities"
              disabled={totalNodes <= nodeCount || budget >= 1000}
              onClick={() => setBudget(BUDGETS[Math.min(BUDGETS.length - 1, BUDGETS.indexOf(budget as never) + 1)])}
            >
              +
            </button>
          </div>
          {view && (
          <span className="k-counter type-label tabular" data-testid="graph-counter" title={totalNodes > nodeCount ? `The ${nodeCount} best-connected of ${totalNodes} entities.` : undefined}>
            {counterText({ nodeCount, totalNodes, edgeCount, totalEdges, activeCount: timeT === null ? null : activeCount })}
          </span>
          )}
          {stabilizing && (
            <span className="k-stabilizing type-label" role="status">
              <span className="k-spinner" aria-hidden="true" />
              Stabilizing…
            </span>
          )}
        </div>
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
      {!loading && view && nodeCount === 0 && <EmptyState className="graph-explorer__empty" icon="graph" headline="Nothing to show yet" description="Add meetings or notes first." />}
      {edgeCount > 0 && <TimeScrubber edges={edges} timeT={timeT} onTime={setTimeT} playing={playing} onPlaying={setPlaying} />}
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

function EntitySearch({ focused, nodes, onPick }: { focused: boolean; nodes: GraphNode[]; onPick: (id: string) => void }) {
  const [text, setText] = useState("");
  const [limit, setLimit] = useState(10);
  const [hits, setHits] = useState<{ items: GraphNode[]; more: number }>({ items: [], more: 0 });
  const query = text.trim();
  useEffect(() => setLimit(10), [query]);
  useEffect(() => {
    if (!query) {
      setHits({ items: [], more: 0 });
      return;
    }
    if (focused) {
      const q = query.toLowerCase();
      const items = nodes.filter((n) => n.name.toLowerCase().includes(q) || (n.disambiguator ?? "").toLowerCase().includes(q)).slice(0, 10);
      setHits({ items, more: 0 });
      return;
    }
    let live = true;
    (graphApi.searchEntities(query, limit, null) as Promise<{ entities: GraphNode[]; total: number }>).then(
      (r) => live && setHits({ items: r.entities, more: Math.max(0, r.total - r.entities.length) }),
      (e) => logFailure("graph-search", e),
    );
    return () => {
      live = false;
    };
  }, [query, limit, focused, nodes]);
  const label = focused ? "Search this neighbourhood" : "Search entities";
  return (
    <div className="k-search">
      <div className="k-search__box">
        <Icon name="search" size={16} />
        <input type="search" placeholder={label} aria-label={label} value={text} onChange={(e) => setText(e.target.value)} />
      </div>
      {query && hits.items.length > 0 && (
        <div className="k-search__hits" role="listbox" aria-label="Matches">
          {hits.items.map((h) => (
            <button
              key={h.id}
              type="button"
              role="option"
              aria-selected={false}
              className="k-search__hit"
              onClick={() => {
                setText("");
                onPick(h.id);
              }}
            >
              <Dot color={h.color ?? 0} shape={h.shape} />
              <span className="k-search__name">
                {h.name}
                {h.disambiguator ? ` · ${h.disambiguator}` : ""}
              </span>
              <span className="k-search__class type-label">{h.type_label || "Untyped"}</span>
            </button>
          ))}
          {hits.more > 0 && (
            <Button size="small" variant="ghost" className="k-search__more" onClick={() => setLimit((l) => l + 20)}>
              {hits.more} more — load 20
            </Button>
          )}
        </div>
      )}
    </div>
  );
}

function Pill({ children, pressed, onClick, title, className }: { children: ReactNode; pressed?: boolean; onClick: () => void; title?: string; className?: string }) {
  return (
    <button type="button" className={`k-pill${className ? ` ${className}` : ""}`} aria-pressed={pressed} title={title} onClick={onClick}>
      {children}
    </button>
  );
}

function ClassLegend({
  groups,
  sourceGroups,
  hidden,
  onToggle,
  onShowAll,
  onOnly,
  showSources,
  onShowSources,
}: {
  groups: ClassGroup[];
  sourceGroups: ClassGroup[];
  hidden: Set<string>;
  onToggle: (key: string) => void;
  onShowAll: () => void;
  onOnly: (key: string) => void;
  showSources: boolean;
  onShowSources: (v: boolean) => void;
}) {
  const pop = usePopover("top left");
  const [filter, setFilter] = useState("");
  const rest = groups.slice(6);
  const list = groups.filter((g) => g.label.toLowerCase().includes(filter.trim().toLowerCase()));
  const pill = (g: ClassGroup) => (
    <Pill key={`c-${g.key}`} pressed={!hidden.has(g.key)} onClick={() => onToggle(g.key)}>
      <Dot color={g.color} shape={g.shape} dim={hidden.has(g.key)} />
      {g.label}
    </Pill>
  );
  return (
    <div className="k-legend" role="group" aria-label="Classes">
      {groups.slice(0, 6).map(pill)}
      {hidden.size > 0 && <Pill onClick={onShowAll}>Show all ({hidden.size} hidden)</Pill>}
      {groups.length > 6 && (
        <>
          <Popover
            popover={pop}
            label="Classes"
            className="k-legend__popover"
            trigger={
              <button type="button" className="k-pill" title="Every class on screen. Search, hide, or keep one." onClick={() => pop.toggle()}>
                All {groups.length} classes
                {rest.some((g) => hidden.has(g.key)) && <span className="k-pill__mark" role="img" aria-label="Some hidden" />}
              </button>
            }
          >
            <button type="button" className="k-legend__head" onClick={() => pop.close()}>
              All {groups.length} classes <Icon name="close" size={14} />
            </button>
            <input className="k-legend__filter" placeholder="Filter classes" aria-label="Filter classes" autoFocus value={filter} onChange={(e) => setFilter(e.target.value)} />
            <div className="k-legend__list">
              {list.length === 0 && <p className="type-body">No class matches.</p>}
              {list.map((g) => (
                <div key={g.key} className="k-legend__row">
                  <button type="button" className="k-legend__toggle" onClick={() => onToggle(g.key)}>
                    <Dot color={g.color} shape={g.shape} dim={hidden.has(g.key)} />
                    {g.label}
                  </button>
                  <Button size="small" variant="ghost" title="Hide every other class" onClick={() => onOnly(g.key)}>
                    Only
                  </Button>
                  <span className="type-label tabular">{g.count}</span>
                </div>
              ))}
            </div>
          </Popover>
        </>
      )}
      <button type="button" role="switch" aria-checked={showSources} className="k-pill" title="Add the meetings, notes and dictations the facts came from" onClick={() => onShowSources(!showSources)}>
        Show sources
      </button>
      {showSources && sourceGroups.map(pill)}
    </div>
  );
}

function CanvasTower({
  derivedCount,
  showDerived,
  onShowDerived,
  layout,
  onLayout,
  canvas,
  onInferred,
}: {
  derivedCount: number;
  showDerived: boolean;
  onShowDerived: (v: boolean) => void;
  layout: LayoutKind;
  onLayout: (k: LayoutKind) => void;
  canvas: React.RefObject<GraphCanvasHandle | null>;
  onInferred: () => void;
}) {
  const pop = usePopover("bottom left");
  return (
    <div className="k-tower">
      {derivedCount > 0 && (
        <Popover
          popover={pop}
          label="Inference"
          className="k-inference"
          trigger={
            <span className="k-tower__block">
              <button type="button" role="switch" aria-checked={showDerived} title={`${derivedCount} derived edges. Worked out by the engine; nobody said them.`} onClick={() => onShowDerived(!showDerived)}>
                <Icon name="sparkles" size={16} /> Derived edges
              </button>
              <span className="k-tower__rule" aria-hidden="true" />
              <button type="button" aria-label="Inference" title="When these edges were worked out, and run it again" onClick={() => pop.toggle()}>
                ⋯
              </button>
            </span>
          }
        >
          <InferencePanel derivedCount={derivedCount} onClose={() => pop.close()} onRan={onInferred} />
        </Popover>
      )}
      <div className="k-tower__block" role="group" aria-label="Layout">
        {(
          [
            ["force", "Force", "graph"],
            ["circular", "Circular", "layers"],
            ["pack", "Cluster", "tree"],
          ] as const
        ).map(([k, label, icon]) => (
          <button key={k} type="button" aria-pressed={layout === k} onClick={() => onLayout(k)}>
            <Icon name={icon} size={16} /> {label}
          </button>
        ))}
      </div>
      <div className="k-tower__block" role="group" aria-label="Camera">
        <button type="button" aria-label="Zoom in" title="Zoom in" onClick={() => canvas.current?.zoomIn()}>
          <Icon name="plus" size={16} />
        </button>
        <button type="button" aria-label="Zoom out" title="Zoom out" onClick={() => canvas.current?.zoomOut()}>
          −
        </button>
        <span className="k-tower__rule" aria-hidden="true" />
        <button type="button" aria-label="Fit" title="Fit the whole graph" onClick={() => canvas.current?.fit()}>
          <Icon name="frame" size={16} />
        </button>
      </div>
    </div>
  );
}

type GraphSettings = { materialize_inferences?: boolean; inference_interval_minutes?: number | null; last_inference_at?: string | null };

function InferencePanel({ derivedCount, onClose, onRan }: { derivedCount: number; onClose: () => void; onRan: () => void }) {
  const [settings, setSettings] = useState<GraphSettings | null>(null);
  const [running, setRunning] = useState(false);
  const [asking, setAsking] = useState(false);
  const [result, setResult] = useState<{ text: string; warn: boolean } | null>(null);
  const read = () => (graphApi.getSettings() as Promise<GraphSettings>).then(setSettings, (e) => logFailure("graph-settings", e));
  useEffect(() => void read(), []);
  const on = !!settings?.materialize_inferences;
  const run = () => {
    setAsking(false);
    setRunning(true);
    (graphApi.runInference() as Promise<{ inserted?: number; invalidated?: number; capped?: number }>).then(
      (r) => {
        setResult({ text: inferenceResultText(r), warn: false });
        onRan();
      },
      (e) => {
        logFailure("graph-inference", e);
        setResult({ text: "Inference did not run.", warn: true });
      },
    ).finally(() => {
      setRunning(false);
      read();
    });
  };
  return (
    <div className="k-inference__panel">
      <div className="k-inference__head">
        <span className="type-label">Inference</span>
        <Button size="small" disabled={!on || running} title={on ? undefined : "Inference is off. Turn it on in Settings → System."} onClick={() => setAsking(true)}>
          {running ? "Running…" : "Run now"}
        </Button>
        <button type="button" aria-label="Close" className="k-icon-button" onClick={onClose}>
          <Icon name="close" size={14} />
        </button>
      </div>
      {asking && (
        <div className="k-inference__ask" role="alertdialog" aria-label="Work out every derived edge again?">
          <p className="type-body">Work out every derived edge again?</p>
          <Button size="small" onClick={() => setAsking(false)}>
            Cancel
          </Button>
          <Button size="small" variant="primary" onClick={run}>
            Run
          </Button>
        </div>
      )}
      <dl className="k-facts">
        <dt>Derived edges</dt>
        <dd className="tabular">{derivedCount}</dd>
        <dt>Schedule</dt>
        <dd className={on ? undefined : "k-warn"}>{on ? `every ${settings?.inference_interval_minutes ?? 60} min` : "off"}</dd>
        <dt>Last run</dt>
        <dd>{lastRunText(settings?.last_inference_at, Date.now())}</dd>
      </dl>
      {result && <p className={`type-body${result.warn ? " k-warn" : ""}`}>{result.text}</p>}
    </div>
  );
}

function TimeScrubber({
  edges,
  timeT,
  onTime,
  playing,
  onPlaying,
}: {
  edges: GraphView["edges"];
  timeT: number | null;
  onTime: (t: number | null) => void;
  playing: boolean;
  onPlaying: (p: boolean) => void;
}) {
  const [unit, setUnit] = useState<ScrubUnit>("year");
  const [hover, setHover] = useState(false);
  // A highlight that sweeps once across the track when playback reaches the end (a new key each time).
  const [sweep, setSweep] = useState(0);
  const [now] = useState(() => Date.now());
  const { start, bars } = useMemo(() => scrubBars(edges, unit, now), [edges, unit, now]);
  const max = Math.max(1, ...bars.map((b) => b.count));
  const cursor = useRef(timeT);
  cursor.current = timeT;
  const frame = useRef(0);
  useEffect(() => {
    if (!playing) return;
    let t = cursor.current === null || cursor.current >= now - 0.02 * (now - start) ? start : cursor.current;
    let last = performance.now();
    let handed = 0;
    onTime(Math.round(t));
    const step = (ms: number) => {
      if (cursor.current !== null && Math.abs(cursor.current - Math.round(t)) > 1) t = cursor.current;
      t += ((now - start) / 18000) * (ms - last);
      last = ms;
      if (t >= now) {
        onPlaying(false);
        onTime(null);
        setSweep((k) => k + 1);
        return;
      }
      if (ms - handed >= 33) {
        handed = ms;
        onTime(Math.round(t));
      }
      frame.current = requestAnimationFrame(step);
    };
    frame.current = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame.current);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only starting and stopping playback restarts the loop
  }, [playing]);
  const gap = bars.length > 120 ? 0 : bars.length > 40 ? 1 : 2;
  const width = Math.min(780, Math.max(660, 380 + 2 * bars.length));
  const jump = timeT === null ? "all" : Math.abs(now - timeT) <= DAY_MS ? "now" : "";
  const label = timeT === null ? "All time" : unitLabel(timeT, unit);
  const snap = (t: number) => Math.min(now, start + Math.round((t - start) / DAY_MS) * DAY_MS);
  return (
    <div className={`k-scrubber${playing ? " k-scrubber--playing" : ""}`} role="group" aria-label="Time" style={{ width: `min(${width}px, calc(100% - var(--space-1, 4px)))` }}>
      <SegmentedControl
        aria-label="Step"
        title="How fine the bars and the label are"
        size="compact"
        items={[
          { value: "year", label: "Yr" },
          { value: "month", label: "Mo" },
          { value: "day", label: "Dy" },
        ]}
        value={unit}
        onValueChange={(v) => setUnit(v as ScrubUnit)}
      />
      <button type="button" className="k-icon-button" aria-label={playing ? "Pause" : "Play"} title={playing ? "Pause" : "Play"} onClick={() => onPlaying(!playing)}>
        <Icon name={playing ? "pause" : "play"} size={16} />
      </button>
      <span className="k-scrubber__year type-label tabular">{bars.length > 0 ? new Date(bars[0].start).getUTCFullYear() : ""}</span>
      <div className="k-scrubber__track" onPointerEnter={() => setHover(true)} onPointerLeave={() => setHover(false)}>
        <div className="k-scrubber__bars" style={{ gap: `${gap}px` }} aria-hidden="true">
          {bars.map((b) => {
            const future = timeT !== null && b.start > timeT;
            const hot = (playing || hover) && timeT !== null && b.start <= timeT;
            return (
              <span
                key={b.start}
                className={`k-scrubber__bar${hot ? " k-scrubber__bar--hot" : future ? " k-scrubber__bar--future" : ""}`}
                style={{ height: `${Math.max(10, (b.count / max) * 100)}%` }}
                title={`${b.label} · ${b.count}${b.merged > 1 ? ` · ${b.merged} merged` : ""}`}
              />
            );
          })}
        </div>
        {sweep > 0 && <span key={sweep} className="k-scrubber__sweep" aria-hidden="true" onAnimationEnd={() => setSweep(0)} />}
        <input
          type="range"
          aria-label="Date"
          min={start}
          max={now}
          step={DAY_MS}
          value={timeT ?? now}
          onChange={(e) => onTime(snap(Number(e.target.value)))}
        />
      </div>
      <span className="k-scrubber__year type-label tabular">{new Date(now).getUTCFullYear()}</span>
      <span className="k-scrubber__label type-label tabular" data-testid="scrub-label">
        {label}
      </span>
      <SegmentedControl
        aria-label="Jump"
        size="compact"
        items={[
          { value: "all", label: "All time" },
          { value: "now", label: "Now" },
        ]}
        value={jump}
        onValueChange={(v) => {
          onPlaying(false);
          onTime(v === "all" ? null : Date.now());
        }}
      />
    </div>
  );
}
