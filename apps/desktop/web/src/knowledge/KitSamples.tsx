// The design kit's knowledge sections, loaded with the knowledge script: the class rows and a review
// card of the ontology and review views, and the graph canvas on a small fixed view. No command is
// called.
import { useMemo, useState } from "react";
import { Button } from "../components/ui";
import type { GraphView } from "../lib/knowledge";
import { GraphCanvas } from "./GraphCanvas";
import { NoticeLine } from "./NoticeLine";
import { ClassDot } from "./OntologyEditor";

// The sample canvas has no controls over it.
const NOTHING_OVER_IT = { top: 0, left: 0, bottom: 0, right: 0 };

const CLASSES = [
  { id: "1", label: "Person", color: 2, shape: "circle", depth: 0 },
  { id: "2", label: "Engineer", color: 2, shape: "circle", depth: 1 },
  { id: "3", label: "Organization", color: 8, shape: "square", depth: 0 },
];

function sampleView(): GraphView {
  const names = ["Ada", "Acme", "Nimbus", "Bob", "Lab", "Paris", "Grace", "Cobol"];
  const nodes = names.map((name, i) => ({
    id: String(i + 1),
    name,
    type_key: `k${i % 3}`,
    type_label: ["Person", "Organization", "Place"][i % 3],
    color: [2, 8, 12][i % 3],
    shape: i % 3 === 1 ? "square" : "circle",
    degree: 3,
    disambiguator: null,
    kind: null,
  }));
  const pairs: Array<[number, number, string, Partial<GraphView["edges"][number]>?]> = [
    [1, 2, "works at"],
    [1, 2, "founded"],
    [2, 1, "employs"],
    [2, 3, "part of"],
    [1, 4, "knows", { contested: true }],
    [4, 5, "works at"],
    [5, 6, "in"],
    [7, 8, "created"],
    [7, 5, "visited", { derived: true, rule: "transitive" }],
  ];
  const edges = pairs.map(([s, t, label, extra], i) => ({
    id: `e${i}`,
    source: String(s),
    target: String(t),
    predicate: label.replace(" ", "_"),
    label,
    inferred: false,
    derived: false,
    rule: null,
    premises: [],
    valid_from: null,
    valid_to: null,
    confidence: 1,
    contested: false,
    blocked: false,
    ...extra,
  }));
  return { nodes, edges, total_nodes: nodes.length, total_edges: edges.length };
}

export default function KnowledgeKit() {
  const view = useMemo(() => sampleView(), []);
  const [selected, setSelected] = useState<string | null>(null);
  return (
    <>
      <section className="kit__section">
        <h2 className="type-micro">Knowledge — ontology and review</h2>
        <div className="kit__row">
          <div className="k-onto__list" style={{ width: 240, flex: "none" }}>
            {CLASSES.map((c) => (
              <div key={c.id} className="k-tree__row" style={{ paddingLeft: `${c.depth * 14}px` }}>
                <span className="k-tree__fold" aria-hidden="true" />
                <button type="button" className="k-tree__item" aria-current={c.id === "2" ? "true" : undefined}>
                  <ClassDot color={c.color} shape={c.shape} />
                  {c.label}
                </button>
              </div>
            ))}
          </div>
          <article className="k-card" style={{ width: 420, flex: "none" }}>
            <div className="k-card__body">
              <blockquote className="type-body">“Ada joined Acme in March.”</blockquote>
              <p className="type-body">
                <strong>Ada</strong> — works at → <strong>Acme</strong>
                <span className="k-muted"> (2024-03-01 ~ now)</span>
              </p>
              <span className="k-tag k-tag--warning">no relation in ontology</span>
            </div>
            <div className="k-card__foot">
              <span className="type-label k-muted">Standup</span>
              <Button size="small" className="k-danger">
                Reject
              </Button>
              <Button size="small" variant="primary">
                Confirm
              </Button>
            </div>
          </article>
          <NoticeLine notice={{ tone: "danger", text: "The fact was not confirmed." }} />
        </div>
      </section>
      <section className="kit__section">
        <h2 className="type-micro">Knowledge — Graph</h2>
        <div className="kit__row">
          <div style={{ position: "relative", width: 640, height: 360, borderRadius: 12, overflow: "hidden" }}>
            <GraphCanvas
              view={view}
              selected={selected}
              hiddenTypes={new Set()}
              showDerived
              derivedCount={1}
              timeT={null}
              playing={false}
              onSelect={setSelected}
              onDeselect={() => setSelected(null)}
              onFocus={setSelected}
              onGhostClick={() => undefined}
              onStabilizing={() => undefined}
              onActiveCount={() => undefined}
              onLayoutReset={() => undefined}
              clear={NOTHING_OVER_IT}
            />
          </div>
        </div>
      </section>
    </>
  );
}
