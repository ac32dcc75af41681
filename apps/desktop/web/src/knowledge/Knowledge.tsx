// The knowledge script, loaded on demand: the frame around the Graph, Ontology and Review views,
// with the banner that shows while the graph job reads new material.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { graphApi, logFailure } from "../api/client";
import { Banner } from "../components/ui";
import { useRoute } from "../frame/useRoute";
import { readingBanner, type GraphJobStatus } from "../lib/graph";
import { knowledgeSubOf, type KnowledgeSub, type Route } from "../lib/route";
import { GraphExplorer } from "./GraphExplorer";
import { OntologyEditor } from "./OntologyEditor";
import { ReviewInbox } from "./ReviewInbox";
import { useGraphEvents } from "./useGraphEvents";
import "./knowledge.css";

export { default as KnowledgeKit } from "./KitSamples";

const EXTRACTION = ["extraction"];

// What each view of the page's list (`KNOWLEDGE_VIEWS`, lib/route.ts) draws for the route.
const VIEWS: Record<KnowledgeSub, (route: Route) => ReactNode> = {
  graph: (route) => <GraphExplorer route={{ entity: route.entity, focus: route.focus, at: route.at }} />,
  ontology: () => <OntologyEditor />,
  review: (route) => <ReviewInbox queue={route.queue} item={route.item} />,
};

function SubView({ sub }: { sub: KnowledgeSub }) {
  return VIEWS[sub](useRoute());
}

export default function KnowledgeView({ sub }: { sub: KnowledgeSub }) {
  const [status, setStatus] = useState<GraphJobStatus | null>(null);
  const mounted = useRef(true);
  const read = useCallback(() => {
    graphApi.status().then(
      (s) => mounted.current && setStatus(s),
      (e) => logFailure("graph-status", e),
    );
  }, []);
  useEffect(() => {
    mounted.current = true;
    read();
    return () => {
      mounted.current = false;
    };
  }, [read]);
  useGraphEvents(EXTRACTION, read);
  const banner = readingBanner(status);
  const current = knowledgeSubOf(sub);
  return (
    <div className="knowledge">
      {banner && <Banner tone="info">{banner}</Banner>}
      <div
        className={current === "graph" ? "knowledge__sub knowledge__sub--graph" : "knowledge__sub"}
        data-sub={current}
      >
        <SubView key={current} sub={current} />
      </div>
    </div>
  );
}
