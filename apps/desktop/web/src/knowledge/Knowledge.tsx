// The knowledge script, loaded on demand: the frame around the Graph, Ontology and Review views,
// with the banner that shows while the graph job reads new material.
import { useCallback, useEffect, useRef, useState } from "react";
import { graphApi, logFailure } from "../api/client";
import { Banner, EmptyState } from "../components/ui";
import { readingBanner, type GraphJobStatus } from "../lib/graph";
import { useGraphEvents } from "./useGraphEvents";
import "./knowledge.css";

export type KnowledgeSub = "graph" | "ontology" | "review";

const EXTRACTION = ["extraction"];

const SUB_VIEWS: Record<KnowledgeSub, { headline: string; icon: string }> = {
  graph: { headline: "The graph explorer is not in this build yet", icon: "graph" },
  ontology: { headline: "The ontology editor is not in this build yet", icon: "tree" },
  review: { headline: "The review inbox is not in this build yet", icon: "check" },
};

function SubView({ sub }: { sub: KnowledgeSub }) {
  const v = SUB_VIEWS[sub];
  return <EmptyState headline={v.headline} icon={v.icon} />;
}

export default function KnowledgeView({ sub }: { sub: KnowledgeSub }) {
  const [status, setStatus] = useState<GraphJobStatus | null>(null);
  const mounted = useRef(true);
  const read = useCallback(() => {
    graphApi.status().then(
      (s) => mounted.current && setStatus(s as GraphJobStatus),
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
  const current: KnowledgeSub = sub in SUB_VIEWS ? sub : "graph";
  return (
    <div className="knowledge">
      {banner && <Banner tone="info">{banner}</Banner>}
      <div className={current === "graph" ? "knowledge__sub knowledge__sub--graph" : "knowledge__sub"} data-sub={current}>
        <SubView key={current} sub={current} />
      </div>
    </div>
  );
}
