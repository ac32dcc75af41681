// Where the main script meets the knowledge script: the script is fetched the first time a knowledge
// view is shown, nothing shows while it loads. A view that fails (its script cannot be loaded, or it
// breaks while drawing) says so in place, with what went wrong, a way to try again and a way to the
// other views; the failure is logged. Also the sub-view control the Insights page shows in its tools.
import { Component, lazy, Suspense, type ReactNode } from "react";
import { logFailure } from "../api/client";
import { Banner, Button, SegmentedControl } from "../components/ui";
import { knowledgeLink } from "../lib/route";
import { navigate } from "./useRoute";

export type KnowledgeSub = "graph" | "ontology" | "review";

// The view's script, fetched on first use. A browser keeps a failed module fetch for the life of the
// page, so trying again after one means loading the page afresh.
let viewLoaded = false;
const KnowledgeView = lazy(() =>
  import("../knowledge/Knowledge").then((m) => {
    viewLoaded = true;
    return m;
  }),
);

const VIEW_NAMES: Record<KnowledgeSub, string> = { graph: "graph", ontology: "ontology", review: "review inbox" };

const failureText = (error: unknown) => {
  const text = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  if (/dynamically imported module|Importing a module script failed/i.test(text))
    return "Its script could not be loaded.";
  return text.trim() || "Something went wrong while drawing it.";
};

class ViewBoundary extends Component<{ sub: KnowledgeSub; children: ReactNode }, { error: unknown; failed: boolean }> {
  state = { error: null as unknown, failed: false };
  static getDerivedStateFromError(error: unknown) {
    return { error, failed: true };
  }
  componentDidCatch(error: unknown) {
    logFailure("knowledge-load", error);
  }
  render() {
    if (!this.state.failed) return this.props.children;
    const { sub } = this.props;
    const others = (["graph", "ontology", "review"] as const).filter((v) => v !== sub);
    return (
      <div className="knowledge-failed">
        <Banner
          tone="danger"
          title={`The ${VIEW_NAMES[sub]} could not be shown.`}
          actions={
            <>
              <Button
                variant="primary"
                onClick={() => {
                  if (viewLoaded) this.setState({ error: null, failed: false });
                  else window.location.reload();
                }}
              >
                Try again
              </Button>
              {others.map((v) => (
                <Button key={v} onClick={() => navigate(knowledgeLink(v))}>
                  {`Open the ${VIEW_NAMES[v]}`}
                </Button>
              ))}
            </>
          }
        >
          <p>{failureText(this.state.error)}</p>
        </Banner>
      </div>
    );
  }
}

export function KnowledgePane({ sub }: { sub?: string }) {
  const s: KnowledgeSub = sub === "ontology" || sub === "review" ? sub : "graph";
  return (
    // One boundary per view: a failure of one leaves the others reachable.
    <ViewBoundary key={s} sub={s}>
      <Suspense fallback={null}>
        <KnowledgeView sub={s} />
      </Suspense>
    </ViewBoundary>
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
