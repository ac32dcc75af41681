// The ontology editor's tool cards: importing, exporting and restoring a pack; refining entity types;
// and the unmatched wording with its dismissal, the model's proposals and their adoption and undo.
import { useRef, useState, type ReactNode } from "react";
import { graphApi, type GraphIds } from "../api/client";
import type { ImportPlan, PlanRow, RefinementCandidate, RefinementRun } from "../api/commands";
import { Banner, Button, Modal } from "../components/ui";
import { fileSizeText, plural } from "../lib/knowledge";
import type { Miss } from "./OntologyEditor";
import { NoticeLine } from "./NoticeLine";
import { ProposalList } from "./ontology/ProposalList";
import { RefinePreview, RefineResult } from "./ontology/RefineParts";
import { DismissedMisses, ExtensionNotice, MissLine, missKey, UndoAdoptionDialog } from "./ontology/UnmatchedParts";
import { useToolActions } from "./ontology/useToolActions";
import { useUnmatched } from "./ontology/useUnmatched";

type PlanItem = PlanRow;
type Plan = ImportPlan;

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
              title={`${plan.functional_relations} ${plural(plan.functional_relations, "relation declares", "relations declare")} itself functional`}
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
  const { busy, notice, setNotice, run } = useToolActions();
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
                      text: `Imported — ${c} classes created, ${u} updated.`,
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
          Restore builtin
        </Button>
      </div>
      <NoticeLine notice={notice} />
      <Modal
        open={asking}
        title="Restore the builtin ontology?"
        confirmLabel="Restore"
        onClose={() => setAsking(false)}
        onConfirm={() => {
          setAsking(false);
          run(
            "restore-builtin",
            "The builtin ontology could not be restored.",
            () => graphApi.restoreBuiltin(),
            () => {
              setNotice({ tone: "info", text: "Builtin ontology restored." });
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
  const { busy, notice, setNotice, run } = useToolActions();
  const [preview, setPreview] = useState<GraphIds<RefinementCandidate>[] | null>(null);
  const [result, setResult] = useState<GraphIds<RefinementRun> | null>(null);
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
      {preview && <RefinePreview preview={preview} />}
      {result && (
        <RefineResult
          result={result}
          busy={busy}
          run={run}
          setNotice={setNotice}
          onChanged={onChanged}
          onUndone={() => {
            setResult(null);
            onChanged();
          }}
        />
      )}
      <NoticeLine notice={notice} />
    </section>
  );
}

export function UnmatchedCard({
  misses,
  dismissed,
  onChanged,
}: {
  misses: Miss[];
  dismissed: Miss[];
  onChanged: () => void;
}) {
  const { busy, notice, run, proposals, forms, autoRun, adoption, undoing, setUndoing, suggest, adopt, unadopt } =
    useUnmatched(onChanged);
  const line = { busy, run, onChanged };
  return (
    <section className="k-tool" aria-label="Unmatched">
      <div className="k-row">
        <h2 className="type-subhead">Unmatched from extraction</h2>
        {misses.length > 0 && (
          <Button size="small" disabled={busy !== null} onClick={suggest}>
            {busy === "suggest" ? "Analyzing…" : "Suggest with AI"}
          </Button>
        )}
      </div>
      <p className="type-body k-muted">Wording the ontology had no match for.</p>
      {misses.length === 0 ? (
        <p className="type-body">No unmatched types.</p>
      ) : (
        misses.map((m) => <MissLine key={missKey(m)} miss={m} restore={false} {...line} />)
      )}
      <DismissedMisses dismissed={dismissed} {...line} />
      <ExtensionNotice autoRun={autoRun} adoption={adoption} onUndo={setUndoing} />
      {proposals && <ProposalList proposals={proposals} counts={forms} busy={busy} adopt={adopt} />}
      <NoticeLine notice={notice} />
      <UndoAdoptionDialog undoing={undoing} busy={busy} onClose={() => setUndoing(null)} onUndo={unadopt} />
    </section>
  );
}
