// Where the main script meets the knowledge script: the script is fetched the first time a knowledge
// view is shown, nothing shows while it loads. A view that fails (its script cannot be loaded, or it
// breaks while drawing) says so in place, with what went wrong, a way to try again and a way to the
// other views; the failure is logged. Also the sub-view control the Insights page shows in its tools.
import { Component, lazy, Suspense, type ReactNode } from "react";
import { logFailure } from "../api/client";
import { Banner, Button, SegmentedControl } from "../components/ui";
import { KNOWLEDGE_VIEWS, knowledgeLink, knowledgeSubOf, type KnowledgeSub } from "../lib/route";
import { navigate } from "./useRoute";

// The view's script, fetched on first use. A browser keeps a failed module fetch for the life of the
// page, so trying again after one means loading the page afresh.
let viewLoaded = false;
const KnowledgeView = lazy(() =>
  import("../knowledge/Knowledge").then((m) => {
    viewLoaded = true;
    return m;
  }),
);

const nameOf = (sub: KnowledgeSub) => KNOWLEDGE_VIEWS.find((v) => v.id === sub)!.name;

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
    const others = KNOWLEDGE_VIEWS.filter((v) => v.id !== sub);
    return (
      <div className="knowledge-failed">
        <Banner
          tone="danger"
          title={`The ${nameOf(sub)} could not be shown.`}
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
                <Button key={v.id} onClick={() => navigate(knowledgeLink(v.id))}>
                  {`Open the ${v.name}`}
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
  const s = knowledgeSubOf(sub);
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
  return (
    <SegmentedControl
      aria-label="Knowledge view"
      size="compact"
      items={KNOWLEDGE_VIEWS.map((v) => ({ value: v.id, label: v.label }))}
      value={knowledgeSubOf(sub)}
      onValueChange={(v) => navigate(knowledgeLink(knowledgeSubOf(v)))}
    />
  );
}
