// What the controls read off the view on the canvas: its nodes and edges, the classes of its
// entities and of its sources, and the counts the size controls show.
import { useMemo } from "react";
import { countedEntities, isSourceNode, type GraphView } from "../../lib/knowledge";
import { groupsOf } from "./ClassLegend";

export function useViewFigures(view: GraphView | null, timeT: number | null, activeCount: number) {
  const nodes = useMemo(() => view?.nodes ?? [], [view]);
  const edges = useMemo(() => view?.edges ?? [], [view]);
  const nodeCount = useMemo(() => countedEntities(nodes), [nodes]);
  const edgeCount = edges.length;
  const derivedCount = useMemo(() => edges.filter((e) => e.derived).length, [edges]);
  const entityGroups = useMemo(() => groupsOf(nodes.filter((n) => !isSourceNode(n))), [nodes]);
  const sourceGroups = useMemo(() => groupsOf(nodes.filter(isSourceNode)), [nodes]);
  const counts = view
    ? {
        nodeCount,
        totalNodes: view.total_nodes ?? nodeCount,
        edgeCount,
        totalEdges: view.total_edges ?? edgeCount,
        activeCount: timeT === null ? null : activeCount,
      }
    : null;
  return { nodes, edges, edgeCount, derivedCount, entityGroups, sourceGroups, counts };
}
