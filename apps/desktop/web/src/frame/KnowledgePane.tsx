// Where the main script meets the knowledge script: the script is fetched the first time a knowledge
// view is shown, nothing shows while it loads, and a script that cannot be loaded leaves the tab
// empty (the failure is logged). Also the sub-view control the Insights page shows in its tools.
import { Component, lazy, Suspense, type ReactNode } from "react";
import { logFailure } from "../api/client";
import { SegmentedControl } from "../components/ui";
import { knowledgeLink } from "../lib/route";
import { navigate } from "./useRoute";

export type KnowledgeSub = "graph" | "ontology" | "review";

const KnowledgeView = lazy(() => import("../knowledge/Knowledge"));

class LoadBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(error: unknown) {
    logFailure("knowledge-load", error);
  }
  render() {
    return this.state.failed ? null : this.props.children;
  }
}

export function KnowledgePane({ sub }: { sub?: string }) {
  const s: KnowledgeSub = sub === "ontology" || sub === "review" ? sub : "graph";
  return (
    <LoadBoundary>
      <Suspense fallback={null}>
        <KnowledgeView sub={s} />
      </Suspense>
    </LoadBoundary>
  );
}

export function KnowledgeViewControl({ sub }: { sub?: string }) {
  const value = sub === "ontology" || sub === "review" ? sub : "graph";
  return (
    <SegmentedControl
      aria-label="Knowledge view"
      size="compact"
      items={[
        { value: "graph", label: "Graph" },
        { value: "ontology", label: "Ontology" },
        { value: "review", label: "Review" },
      ]}
      value={value}
      onValueChange={(v) => navigate(knowledgeLink(v as KnowledgeSub))}
    />
  );
}
