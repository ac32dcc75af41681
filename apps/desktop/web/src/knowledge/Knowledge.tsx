// The knowledge script, loaded on demand: the frame around the Graph, Ontology and Review views,
// with the banner that shows while the graph job reads new material.
import { useCallback, useEffect, useRef, useState } from "react";
import { graphApi, logFailure } from "../api/client";
import { Banner } from "../components/ui";
import { useRoute } from "../frame/useRoute";
import { readingBanner, type GraphJobStatus } from "../lib/graph";
import { GraphExplorer } from "./GraphExplorer";
import { OntologyEditor } from "./OntologyEditor";
import { ReviewInbox } from "./ReviewInbox";
import { useGraphEvents } from "./useGraphEvents";
import "./knowledge.css";

export { default as KnowledgeKit } from "./KitSamples";

export type KnowledgeSub = "graph" | "ontology" | "review";

const EXTRACTION = ["extraction"];

const SUBS: KnowledgeSub[] = ["graph", "ontology", "review"];

function SubView({ sub }: { sub: KnowledgeSub }) {
  const route = useRoute();
  if (sub === "ontology") return <OntologyEditor />;
  if (sub === "review") return <ReviewInbox queue={route.queue} item={route.item} />;
  return <GraphExplorer route={{ entity: route.entity, focus: route.focus, at: route.at }} />;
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
  const current: KnowledgeSub = SUBS.includes(sub) ? sub : "graph";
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
