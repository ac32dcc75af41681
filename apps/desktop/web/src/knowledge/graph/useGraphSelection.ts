// What the Graph view shows: the focused entity, the selected one (and the one whose panel is
// sliding out), and the time cursor. They live in the route: the route follows them (replacing the
// entry, not while playback runs) and they take over a change made outside.
import { useEffect, useReducer, useRef } from "react";
import { replaceRoute } from "../../frame/useRoute";
import { atForCursor, cursorOfAt } from "../../lib/knowledge";
import { knowledgeLink } from "../../lib/route";

export type GraphRoute = { entity?: string; focus?: string; at?: string };

export type SelectionState = {
  focus: string | null;
  selected: string | null;
  exiting: string | null;
  timeT: number | null;
};
export type SelectionAction =
  | { type: "routeTaken"; route: GraphRoute; now: number }
  | { type: "selected"; id: string }
  | { type: "deselected" }
  | { type: "exited" }
  | { type: "focused"; id: string | null }
  | { type: "timeMoved"; t: number | null };

export function selectionReducer(s: SelectionState, a: SelectionAction): SelectionState {
  switch (a.type) {
    case "routeTaken":
      return {
        ...s,
        selected: a.route.entity ?? null,
        focus: a.route.focus ?? a.route.entity ?? null,
        timeT: cursorOfAt(a.route.at, a.now),
      };
    case "selected":
      return { ...s, exiting: null, selected: a.id };
    case "deselected":
      return s.selected === null ? s : { ...s, exiting: s.selected, selected: null };
    case "exited":
      return { ...s, exiting: null };
    case "focused":
      return { ...s, focus: a.id };
    case "timeMoved":
      return { ...s, timeT: a.t };
  }
}

// How long the panel takes to slide out.
const EXIT_MS = 170;

export function useGraphSelection(route: GraphRoute, playing: boolean) {
  const [state, dispatch] = useReducer(selectionReducer, route, (r) => ({
    focus: r.focus ?? r.entity ?? null,
    selected: r.entity ?? null,
    exiting: null,
    timeT: cursorOfAt(r.at, Date.now()),
  }));
  const { selected, focus, timeT } = state;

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
    dispatch({ type: "routeTaken", route, now: Date.now() });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the route's three parts are what count
  }, [route.entity, route.focus, route.at]);
  useEffect(() => {
    if (playing) return;
    const at = atForCursor(timeT, Date.now());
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
    dispatch({ type: "selected", id });
  };
  const deselect = () => {
    if (selected === null) return;
    dispatch({ type: "deselected" });
    if (exitTimer.current) clearTimeout(exitTimer.current);
    exitTimer.current = setTimeout(() => dispatch({ type: "exited" }), EXIT_MS);
  };
  const focusOn = (id: string) => {
    dispatch({ type: "focused", id });
    select(id);
  };
  return { state, dispatch, select, deselect, focusOn };
}
