// The ontology editor's tool cards: importing, exporting and restoring a pack; refining entity types;
// and the unmatched wording with its dismissal, the model's proposals and their adoption and undo.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { errorText, graphApi, logFailure, type GraphIds } from "../api/client";
import type {
  AutoExtensionRun,
  ImportPlan,
  PlanRow,
  RefinementCandidate,
  RefinementRun,
  SuggestedAttribute,
  SuggestedClass,
  SuggestedMapping,
  SuggestedRelation,
} from "../api/commands";
import { Banner, Button, Modal } from "../components/ui";
import { Icon } from "../components/Icon";
import { fileSizeText, plural } from "../lib/knowledge";
import type { Miss } from "./OntologyEditor";
import { NoticeLine, type KnowledgeNotice } from "./NoticeLine";
import { counted } from "../lib/format";
import {
  proposalCount,
  storedProposals,
  suggestedProposals,
  withoutProposal,
  type Proposals,
} from "./ontology/proposals";

type PlanItem = PlanRow;
type Plan = ImportPlan;

// One action in flight per card; failures show the backend's text or the action's sentence.
function useActions() {
  const [busy, setBusy] = useState<string | null>(null);
  const [notice, setNotice] = useState<KnowledgeNotice>(null);
  const run = <T,>(action: string, fallback: string, call: () => Promise<T>, done: (r: T) => void) => {
    if (busy) return;
    setBusy(action);
    setNotice(null);
    call()
      .then(done, (e) => {
        logFailure(action, e);
        setNotice({ tone: "danger", text: errorText(e, fallback) });
      })
      .finally(() => setBusy(null));
  };
  return { busy, notice, setNotice, run };
}

function ItemList({ items }: { items: ReactNode[] }) {
  return (
    <details>
      <summary className="type-label">{items.length === 1 ? "1 item" : `${items.length} items`}</summary>
      <ul>
        {items.map((it, i) => (
          <li key={i} className="type-label">
            {it}
          </li>
        ))}
      </ul>
    </details>
  );
}

function PlanView({ plan }: { plan: Plan }) {
  const all = [...plan.classes, ...plan.relations, ...plan.attributes];
  const taken = all.filter((i) => i.disposition === "key_taken");
  const row = (label: string, items: PlanItem[], note?: string) => {
    if (items.length === 0) return null;
    const n = (d: string) => items.filter((i) => i.disposition === d).length;
    return (
      <div className="k-plan__row">
        <span className="type-label">{label}</span>
        {n("create") > 0 && <span className="k-badge k-badge--accent">{n("create")} new</span>}
        {n("update") > 0 && <span className="k-badge">{n("update")} updated</span>}
        {n("unchanged") > 0 && <span className="k-badge">{n("unchanged")} unchanged</span>}
        {n("key_taken") > 0 && <span className="k-badge k-badge--danger">{n("key_taken")} skipped</span>}
        {note && <span className="type-label k-muted">{note}</span>}
      </div>
    );
  };
  return (
    <div className="k-plan">
      <p className="type-label">
        {plan.format} · {plan.triples.toLocaleString()} triples
      </p>
      {all.length === 0 ? (
        <p className="type-body">Nothing to import.</p>
      ) : (
        <>
          {plan.functional_relations > 0 && (
            <Banner
              tone="warn"
              title={`${plan.functional_relations} ${plural(plan.functional_relations, "relation declares itself", "relations declare themselves")} functional`}
            >
              <p>A new fact closes the old one. Review the conflicts after import.</p>
              <ItemList items={plan.relations.filter((r) => r.functional).map((r) => r.key)} />
            </Banner>
          )}
          {plan.classes_without_description > 0 && (
            <Banner
              tone="warn"
              title={`${plan.classes_without_description} ${plural(plan.classes_without_description, "class arrives", "classes arrive")} with no description`}
            >
              <p>The description guides the extractor. Write one.</p>
              <ItemList items={plan.classes.filter((c) => !c.has_description).map((c) => c.key)} />
            </Banner>
          )}
          {taken.length > 0 && (
            <Banner tone="danger" title={`${taken.length} ${plural(taken.length, "key is", "keys are")} already taken`}>
              <p>Left alone — rename the existing one first.</p>
              <ItemList
                items={taken.map(
                  (t) =>
                    `${t.key} — ${t.conflict_with ? `taken by ${t.conflict_with}` : "taken by an entry defined here"}`,
                )}
              />
            </Banner>
          )}
          {row("Classes", plan.classes)}
          {row("Relations", plan.relations)}
          {row("Attributes", plan.attributes, "Parsed, not created yet — attributes need a class first.")}
        </>
      )}
      {plan.unprojected.length > 0 && (
        <details>
          <summary className="type-label">Not projected yet ({plan.unprojected.length})</summary>
          <p className="type-label k-muted">Not used yet. The file is kept as uploaded.</p>
          {plan.unprojected.map(([id, count]) => (
            <p key={id} className="type-label">
              <span title={id}>{id.slice(Math.max(id.lastIndexOf("#"), id.lastIndexOf("/")) + 1)}</span> ×{count}
            </p>
          ))}
        </details>
      )}
    </div>
  );
}

export function ImportCard({ onChanged }: { onChanged: () => void }) {
  const { busy, notice, setNotice, run } = useActions();
  const [pending, setPending] = useState<{ name: string; text: string; size: number } | null>(null);
  const [plan, setPlan] = useState<Plan | null>(null);
  const [asking, setAsking] = useState(false);
  const file = useRef<HTMLInputElement>(null);
  const choose = async (f: File) => {
    const text = await f.text().catch(() => null);
    if (text === null) {
      setNotice({ tone: "danger", text: "The file could not be read." });
      return;
    }
    run(
      "import-preview",
      "The file could not be read.",
      () => graphApi.importPreview(f.name, text),
      (r) => {
        setPending({ name: f.name, text, size: f.size });
        setPlan(r.plan);
      },
    );
  };
  return (
    <section className="k-tool" aria-label="Import">
      <h2 className="type-subhead">Import an ontology</h2>
      <p className="type-body k-muted">Load a Kivo ontology pack (.json).</p>
      <input
        ref={file}
        type="file"
        hidden
        accept=".json,application/json"
        aria-label="Ontology pack file"
        onChange={(e) => {
          const f = e.target.files?.[0];
          e.target.value = "";
          if (f) void choose(f);
        }}
      />
      <div className="k-row">
        <Button onClick={() => file.current?.click()} disabled={busy !== null}>
          {pending ? "Choose another" : "Choose file"}
        </Button>
        {busy === "import-preview" ? (
          <span className="type-label k-muted">Reading…</span>
        ) : (
          pending && (
            <span className="type-label">
              {pending.name} · {fileSizeText(pending.size)}
            </span>
          )
        )}
      </div>
      {plan && pending && (
        <>
          <PlanView plan={plan} />
          <div className="k-row">
            <Button
              variant="primary"
              disabled={busy !== null}
              onClick={() =>
                run(
                  "import-apply",
                  "The pack could not be imported.",
                  () => graphApi.importApply(pending.name, pending.text),
                  (r) => {
                    const c = r.plan.classes.filter((i) => i.disposition === "create").length;
                    const u = r.plan.classes.filter((i) => i.disposition === "update").length;
                    setNotice({
                      tone: "info",
                      text: `Imported — ${counted(c, "class", "classes")} created, ${u} updated.`,
                    });
                    setPending(null);
                    setPlan(null);
                    onChanged();
                  },
                )
              }
            >
              {busy === "import-apply" ? "Importing…" : "Import"}
            </Button>
            <Button
              onClick={() => {
                setPending(null);
                setPlan(null);
              }}
            >
              Cancel
            </Button>
          </div>
        </>
      )}
      <hr className="k-divider" />
      <div className="k-row">
        <Button
          disabled={busy !== null}
          onClick={() =>
            run(
              "export",
              "The pack could not be exported.",
              () => graphApi.exportPack(),
              (r) => {
                const url = URL.createObjectURL(new Blob([r.text], { type: "application/json" }));
                const a = document.createElement("a");
                a.href = url;
                a.download = r.filename;
                document.body.appendChild(a);
                a.click();
                a.remove();
                URL.revokeObjectURL(url);
                setNotice({ tone: "info", text: `Saved ${r.filename}` });
              },
            )
          }
        >
          Export
        </Button>
        <Button disabled={busy !== null} onClick={() => setAsking(true)}>
          Restore the built-in ontology
        </Button>
      </div>
      <NoticeLine notice={notice} />
      <Modal
        open={asking}
        title="Restore the built-in ontology?"
        confirmLabel="Restore"
        onClose={() => setAsking(false)}
        onConfirm={() => {
          setAsking(false);
          run(
            "restore-builtin",
            "The built-in ontology could not be restored.",
            () => graphApi.restoreBuiltin(),
            () => {
              setNotice({ tone: "info", text: "Built-in ontology restored." });
              onChanged();
            },
          );
        }}
      >
        <p className="type-body">Classes and properties go back to the pack Kivo ships with.</p>
      </Modal>
    </section>
  );
}

export function RefineCard({ onChanged }: { onChanged: () => void }) {
  const { busy, notice, setNotice, run } = useActions();
  const [preview, setPreview] = useState<GraphIds<RefinementCandidate>[] | null>(null);
  const [result, setResult] = useState<GraphIds<RefinementRun> | null>(null);
  const undoBatch = result?.batch ?? null;
  return (
    <section className="k-tool" aria-label="Refine types">
      <h2 className="type-subhead">Refine types</h2>
      <p className="type-body k-muted">Move an entity to a more specific class.</p>
      <div className="k-row">
        <Button
          disabled={busy !== null}
          onClick={() =>
            run(
              "refine-look",
              "The preview could not be made.",
              () => graphApi.typeResolutionPreview(),
              (r) => {
                setPreview(r.items);
                setResult(null);
              },
            )
          }
        >
          {busy === "refine-look" ? "Looking…" : "Look first"}
        </Button>
        <Button
          variant="primary"
          disabled={busy !== null}
          onClick={() =>
            run(
              "refine-run",
              "The run failed.",
              () => graphApi.typeResolutionApply(),
              (r) => {
                setPreview(null);
                setResult(r);
                onChanged();
              },
            )
          }
        >
          {busy === "refine-run" ? "Running…" : "Run and apply"}
        </Button>
      </div>
      {preview && (
        <div className="k-refine">
          <p className="type-body">
            {preview.length === 0
              ? "Nothing to refine."
              : `${counted(preview.length, "entity", "entities")} would be considered`}
          </p>
          {preview.map((it) => (
            <div key={it.entity_id} className="k-refine__item">
              <p className="type-body">
                <strong>{it.name}</strong> <span className="k-muted">{it.coarse || "Untyped"}</span>
                {it.specific_type && <span className="k-warn"> the model called it “{it.specific_type}”</span>}{" "}
                <span className="type-label k-muted">{counted(it.fact_count, "fact", "facts")}</span>
              </p>
              {it.profile && <p className="type-label k-muted k-clamp">{it.profile}</p>}
              {it.candidates.length === 0 ? (
                <p className="type-label k-muted">Retrieval found no class for this one.</p>
              ) : (
                <div className="k-row">
                  {it.candidates.slice(0, 6).map((c) => (
                    <span key={c.id} className="k-badge" title={c.description}>
                      {c.label} {(c.distance ?? 0).toFixed(2)}
                    </span>
                  ))}
                </div>
              )}
            </div>
          ))}
        </div>
      )}
      {result && (
        <div className="k-refine">
          <div className="k-row">
            <p className="type-body">{result.retyped} retyped automatically</p>
            {undoBatch !== null && result.retyped > 0 && (
              <Button
                size="small"
                disabled={busy !== null}
                onClick={() =>
                  run(
                    "refine-undo",
                    "The batch could not be undone.",
                    () => graphApi.typeResolutionUndo(undoBatch),
                    (r) => {
                      setNotice({ tone: "info", text: `${r.reverted} put back` });
                      setResult(null);
                      onChanged();
                    },
                  )
                }
              >
                Undo this batch
              </Button>
            )}
          </div>
          {result.for_review.length > 0 && (
            <>
              <p className="type-label">{result.for_review.length} need your call</p>
              {result.for_review.map(({ from_type_id: from, ...it }) => (
                <div key={it.entity_id} className="k-row k-refine__item">
                  <span className="type-body">
                    <strong>{it.name}</strong> {it.coarse || "Untyped"} → {it.choice}
                  </span>
                  {it.crosses_axis && <span className="k-badge k-badge--danger">different axis</span>}
                  <span className="type-label tabular">{Math.round((it.confidence ?? 0) * 100)}%</span>
                  <span className="type-label k-muted">{it.reason}</span>
                  {from !== null && (
                    <Button
                      size="small"
                      variant="primary"
                      disabled={busy !== null}
                      onClick={() =>
                        run(
                          `approve:${it.entity_id}`,
                          "The pair could not be approved.",
                          () => graphApi.approveRefinement(from, it.to_type_id, [it.entity_id]),
                          (r) => {
                            setNotice({ tone: "info", text: `${r.retyped} retyped` });
                            onChanged();
                          },
                        )
                      }
                    >
                      Approve this class pair
                    </Button>
                  )}
                </div>
              ))}
            </>
          )}
          {result.left_alone.length > 0 && (
            <>
              <p className="type-label">{result.left_alone.length} left alone</p>
              {result.left_alone.map((it, i) => (
                <p key={i} className="type-label">
                  <strong>{it.name}</strong> {it.coarse || "Untyped"} <span className="k-muted">{it.reason}</span>
                  {it.top_candidate && <span className="k-muted"> closest class was {it.top_candidate}</span>}
                </p>
              ))}
            </>
          )}
        </div>
      )}
      <NoticeLine notice={notice} />
    </section>
  );
}

function addedSentence(moved: number, left = 0) {
  if (left > 0) return `Added — ${moved} reclassified, ${left} left behind`;
  if (moved === 0) return "Added to the ontology";
  return moved === 1 ? "Added — 1 fact reclassified" : `Added — ${moved} facts reclassified`;
}

// What an adoption moved, and the batch that takes it back (a relation created without wordings
// moves nothing).
type Moved = { remapped: number; batch?: string; unconvertible?: number };

const relationBody = (r: SuggestedRelation) => ({
  key: r.key,
  label: r.label,
  temporal: r.temporal,
  functional: r.functional,
  description: r.description,
  forms: r.forms,
});
const addRelationCall = (r: SuggestedRelation): Promise<Moved> =>
  r.forms.length > 0
    ? graphApi.adoptPredicate(relationBody(r))
    : graphApi.createRelationType(relationBody(r)).then(() => ({ remapped: 0 }));

export function UnmatchedCard({
  misses,
  dismissed,
  onChanged,
}: {
  misses: Miss[];
  dismissed: Miss[];
  onChanged: () => void;
}) {
  const { busy, notice, setNotice, run } = useActions();
  const [proposals, setProposals] = useState<Proposals | null>(null);
  const [forms, setForms] = useState<Map<string, number>>(() => new Map());
  const [autoRun, setAutoRun] = useState<GraphIds<AutoExtensionRun> | null>(null);
  const [adoption, setAdoption] = useState<{ key: string; moved: number; batches: string[] } | null>(null);
  const [undoing, setUndoing] = useState<{ batches: string[]; moved: number } | null>(null);
  const [showDismissed, setShowDismissed] = useState(false);

  const readAuto = () =>
    graphApi.lastAutoExtension().then(
      (r) => setAutoRun(r.run),
      (e) => logFailure("auto-extension", e),
    );
  useEffect(() => {
    graphApi.proposals().then(
      (sections) => {
        const p = storedProposals(sections);
        if (proposalCount(p) > 0) setProposals((cur) => cur ?? p);
      },
      (e) => logFailure("stored-proposals", e),
    );
    graphApi.proposedPredicates().then(
      (r) => setForms(new Map(r.forms.map((f) => [f.form, f.fact_count]))),
      (e) => logFailure("proposed-predicates", e),
    );
    void readAuto();
  }, []);

  const reclassifies = (fs: string[]) => {
    if (fs.length === 0) return null;
    const n = fs.reduce((a, f) => a + (forms.get(f) ?? 0), 0);
    return (
      <span className="type-label k-muted" title={fs.join(" · ")}>
        {n === 1 ? "reclassifies 1 fact" : `reclassifies ${n} facts`}
      </span>
    );
  };
  const drop = (section: keyof Proposals, key: string) =>
    setProposals((p) => (p ? withoutProposal(p, section, key) : p));
  const adopted = (key: string, r: Moved) => {
    if (r.remapped > 0 && r.batch) setAdoption({ key, moved: r.remapped, batches: [r.batch] });
  };
  const quiet = (p: Promise<unknown>) => p.catch(() => undefined);

  const addClass = (e: SuggestedClass) =>
    run(
      `entity:${e.key}`,
      "The class could not be added.",
      () => graphApi.createEntityType({ key: e.key, label: e.label, description: e.description }),
      () => {
        setNotice({ tone: "info", text: "Added to the ontology" });
        void quiet(graphApi.dismissMiss("entity_type", e.key));
        void quiet(graphApi.decideProposal("entity_types", e.key, "adopted"));
        drop("entity_types", e.key);
        onChanged();
      },
    );
  const addRelation = (r: SuggestedRelation) =>
    run(
      `relation:${r.key}`,
      "The relation could not be added.",
      () => addRelationCall(r),
      (res) => {
        setNotice({ tone: "info", text: addedSentence(res.remapped) });
        adopted(r.key, res);
        void quiet(graphApi.dismissMiss("relation_type", r.key));
        void quiet(graphApi.decideProposal("relation_types", r.key, "adopted"));
        drop("relation_types", r.key);
        onChanged();
      },
    );
  const attributeBody = (a: SuggestedAttribute) => ({
    key: a.key,
    kind: "attribute",
    label: a.label,
    datatype: a.datatype,
    unit: a.unit,
    description: a.description,
    forms: a.forms,
  });
  const addAttribute = (a: SuggestedAttribute) =>
    run(
      `attribute:${a.key}`,
      "The attribute could not be added.",
      () => graphApi.adoptPredicate(attributeBody(a)),
      (res) => {
        setNotice({ tone: "info", text: addedSentence(res.remapped, res.unconvertible) });
        adopted(a.key, res);
        for (const f of a.forms) void quiet(graphApi.dismissMiss("relation_type", f));
        void quiet(graphApi.decideProposal("attribute_types", a.key, "adopted"));
        drop("attribute_types", a.key);
        onChanged();
      },
    );
  const mappingBody = (m: SuggestedMapping) => ({
    key: m.key,
    existing: true,
    kind: m.kind === "attribute" ? "attribute" : "relation",
    forms: m.forms,
  });
  const mapTo = (m: SuggestedMapping) =>
    run(
      `map:${m.key}`,
      "The wordings could not be mapped.",
      () => graphApi.adoptPredicate(mappingBody(m)),
      (res) => {
        setNotice({ tone: "info", text: res.remapped > 0 ? addedSentence(res.remapped) : "Saved" });
        adopted(m.key, res);
        for (const f of m.forms) void quiet(graphApi.dismissMiss("relation_type", f));
        drop("map_to", m.key);
        onChanged();
      },
    );
  const addAll = (p: Proposals) =>
    run(
      "add-all",
      "The proposals could not be added.",
      async () => {
        const failed: string[] = [];
        let moved = 0;
        const batches: string[] = [];
        const take = (r: Moved) => {
          if (r.remapped > 0) {
            moved += r.remapped;
            if (r.batch) batches.push(r.batch);
          }
        };
        for (const e of p.entity_types)
          await graphApi
            .createEntityType({ key: e.key, label: e.label, description: e.description })
            .catch(() => failed.push(e.key));
        for (const r of p.relation_types) await addRelationCall(r).then(take, () => failed.push(r.key));
        for (const a of p.attribute_types.filter((a) => a.forms.length > 0))
          await graphApi.adoptPredicate(attributeBody(a)).then(take, () => failed.push(a.key));
        for (const m of p.map_to.filter((m) => m.forms.length > 0))
          await graphApi.adoptPredicate(mappingBody(m)).then(take, () => failed.push(m.key));
        return { failed, moved, batches };
      },
      ({ failed, moved, batches }) => {
        setNotice(
          failed.length > 0
            ? { tone: "danger", text: `Some could not be added: ${failed.join(", ")}` }
            : { tone: "info", text: addedSentence(moved) },
        );
        if (batches.length > 0) setAdoption({ key: "batch", moved, batches });
        setProposals(null);
        onChanged();
      },
    );
  const unadopt = (u: { batches: string[] }) => {
    setUndoing(null);
    run(
      "unadopt",
      "The change could not be undone.",
      async () => {
        let n = 0;
        for (const b of u.batches) n += (await graphApi.unadopt(b)).reverted;
        return n;
      },
      (n) => {
        setNotice({ tone: "info", text: n === 1 ? "Reverted — 1 fact restored" : `Reverted — ${n} facts restored` });
        setAdoption(null);
        void readAuto();
        onChanged();
      },
    );
  };

  const missLine = (m: Miss, restore: boolean) => (
    <div
      key={`${m.kind}:${m.key}`}
      className={`k-row k-miss${restore ? " k-miss--dismissed" : ""}`}
      title={m.example ?? undefined}
    >
      {m.kind === "entity_type" ? (
        <span className="k-badge k-badge--accent" aria-label="class">
          C
        </span>
      ) : (
        <span className="k-badge" aria-label="property">
          P
        </span>
      )}
      <span className="type-body">{m.key}</span>
      <span className="type-label k-muted tabular">×{m.count}</span>
      {restore ? (
        <button
          type="button"
          className="k-icon-button"
          aria-label={`Restore ${m.key}`}
          title="Restore"
          disabled={busy !== null}
          onClick={() =>
            run(`restore:${m.key}`, "Could not restore.", () => graphApi.restoreMiss(m.kind, m.key), onChanged)
          }
        >
          ↺
        </button>
      ) : (
        <button
          type="button"
          className="k-icon-button"
          aria-label={`Dismiss ${m.key}`}
          title="Dismiss"
          disabled={busy !== null}
          onClick={() =>
            run(`dismiss:${m.key}`, "Could not dismiss.", () => graphApi.dismissMiss(m.kind, m.key), onChanged)
          }
        >
          <Icon name="close" size={14} />
        </button>
      )}
    </div>
  );
  const total = proposals ? proposalCount(proposals) : 0;
  const undoCount = (n: number) =>
    `${n} ${n === 1 ? "fact goes" : "facts go"} back to “related to”. The relation stays.`;

  return (
    <section className="k-tool" aria-label="Unmatched">
      <div className="k-row">
        <h2 className="type-subhead">Unmatched from extraction</h2>
        {misses.length > 0 && (
          <Button
            size="small"
            disabled={busy !== null}
            onClick={() =>
              run(
                "suggest",
                "The model could not be asked.",
                () => graphApi.suggest(),
                (p) => setProposals(suggestedProposals(p)),
              )
            }
          >
            {busy === "suggest" ? "Analyzing…" : "Suggest with AI"}
          </Button>
        )}
      </div>
      <p className="type-body k-muted">Wording the ontology had no match for.</p>
      {misses.length === 0 ? <p className="type-body">No unmatched types.</p> : misses.map((m) => missLine(m, false))}
      {dismissed.length > 0 && (
        <>
          <button
            type="button"
            className="k-link"
            aria-expanded={showDismissed}
            onClick={() => setShowDismissed((s) => !s)}
          >
            {showDismissed ? "▾" : "▸"} Dismissed ({dismissed.length})
          </button>
          {showDismissed && (
            <>
              <p className="type-label k-muted">Still counted, kept out of suggestions.</p>
              {dismissed.map((m) => missLine(m, true))}
            </>
          )}
        </>
      )}
      {autoRun && !adoption && (
        <Banner
          tone="info"
          title="Kivo extended the ontology from your recordings."
          actions={
            <Button
              size="small"
              onClick={() => setUndoing({ batches: autoRun.batches, moved: autoRun.facts_remapped ?? 0 })}
            >
              Undo
            </Button>
          }
        >
          Added {(autoRun.relations ?? []).join(", ")} · {counted(autoRun.facts_remapped ?? 0, "fact", "facts")}{" "}
          reclassified
        </Banner>
      )}
      {adoption && (
        <div className="k-row">
          <p className="type-body">
            {adoption.key} added, {adoption.moved} {adoption.moved === 1 ? "fact" : "facts"} reclassified
          </p>
          <p className="type-label k-muted">The relation stays; only the facts move back.</p>
          <Button
            size="small"
            variant="ghost"
            onClick={() => setUndoing({ batches: adoption.batches, moved: adoption.moved })}
          >
            Undo
          </Button>
        </div>
      )}
      {proposals && (
        <div className="k-proposals">
          <div className="k-row">
            <h3 className="type-label">AI proposals</h3>
            {total > 1 && (
              <Button size="small" variant="ghost" disabled={busy !== null} onClick={() => addAll(proposals)}>
                {busy === "add-all" ? "Adding…" : `Add all ${total}`}
              </Button>
            )}
          </div>
          {total === 0 && <p className="type-body">—</p>}
          {proposals.map_to.map((m) => (
            <div key={`m${m.key}`} className="k-row k-proposal">
              <span className="k-badge k-badge--accent" aria-label="use existing">
                =
              </span>
              <span className="type-body">{m.key}</span>
              <span className="type-label" title={m.forms.join(" · ")}>
                {m.forms.join(" · ")}
              </span>
              {reclassifies(m.forms)}
              <span className="type-label k-muted">{m.reason}</span>
              <Button size="small" disabled={busy !== null} onClick={() => mapTo(m)}>
                Use existing
              </Button>
            </div>
          ))}
          {proposals.entity_types.map((e) => (
            <div key={`e${e.key}`} className="k-row k-proposal">
              <span className="k-badge k-badge--accent" aria-label="class">
                C
              </span>
              <span className="type-body">{e.key}</span>
              <span className="type-label">{e.label}</span>
              <span className="type-label k-muted">{e.reason}</span>
              <Button size="small" disabled={busy !== null} onClick={() => addClass(e)}>
                Add
              </Button>
            </div>
          ))}
          {proposals.relation_types.map((r) => (
            <div key={`r${r.key}`} className="k-row k-proposal">
              <span className="k-badge" aria-label="property">
                P
              </span>
              <span className="type-body">{r.key}</span>
              <span className="type-label">{r.label}</span>
              {r.temporal && <span className="k-badge">{r.temporal}</span>}
              {reclassifies(r.forms)}
              <span className="type-label k-muted">{r.reason}</span>
              <Button size="small" disabled={busy !== null} onClick={() => addRelation(r)}>
                Add
              </Button>
            </div>
          ))}
          {proposals.attribute_types.map((a) => (
            <div key={`a${a.key}`} className="k-row k-proposal">
              <span className="k-badge k-badge--danger" aria-label="attribute">
                A
              </span>
              <span className="type-body">{a.key}</span>
              <span className="type-label">{a.label}</span>
              <span className="k-badge">{a.datatype || "text"}</span>
              {a.unit && <span className="k-badge">{a.unit}</span>}
              {reclassifies(a.forms)}
              <span className="type-label k-muted">{a.reason}</span>
              <Button size="small" disabled={busy !== null} onClick={() => addAttribute(a)}>
                Add
              </Button>
            </div>
          ))}
        </div>
      )}
      <NoticeLine notice={notice} />
      <Modal
        open={undoing !== null}
        title="Undo this ontology change?"
        confirmLabel="Undo"
        cancelLabel="Keep"
        confirmDisabled={busy !== null}
        onClose={() => setUndoing(null)}
        onConfirm={() => undoing && unadopt(undoing)}
      >
        {undoing && <p className="type-body">{undoCount(undoing.moved)}</p>}
      </Modal>
    </section>
  );
}
