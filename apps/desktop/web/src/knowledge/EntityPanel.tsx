// The side panel of the Graph view: one entity with its class, its current facts, a timeline of its
// dated facts, how the graph learned them and what the reasoner derived; renaming, reclassifying and
// merging a same-named entity into it. A source node shows a short form that opens its record.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { graphApi, logFailure } from "../api/client";
import { Button, Modal, Pager, Tabs } from "../components/ui";
import { Icon } from "../components/Icon";
import { navigate } from "../frame/useRoute";
import { classColour, ruleName, validityText, valueText } from "../lib/graph";
import { groupFacts, splitFacts, timelineFacts, type GraphNode } from "../lib/knowledge";
import { knowledgeLink, openLink } from "../lib/route";
import { counted } from "../lib/format";

export type PanelIntent = { view: "relations" | "timeline" | "history" | "derived"; open: string };

type Contested = { kind: string; ref_id: string; derived?: unknown } | null;
type EntityFact = {
  id: string;
  direction: "in" | "out";
  predicate_key: string | null;
  predicate_label: string | null;
  inferred?: boolean;
  other_id: string | null;
  other_name: string | null;
  object_value: unknown;
  valid_from: string | null;
  valid_to: string | null;
  valid_from_precision?: string | null;
  valid_to_precision?: string | null;
  temporal?: string | null;
  confidence: number;
  stale?: boolean;
  corrected?: boolean;
  last_evidence_time?: string | null;
  contested: Contested;
};
type Derived = { id: string; subject_id: string; subject: string; object_id: string; object: string; predicate: string; rule: string; premises: string[] };
type Blocked = { violation_id: string; subject_id: string; subject: string; object_id: string; object: string; predicate: string; rule: string; against_text: string };
type SameName = { id: string; name: string; type_label: string | null; disambiguator: string | null };
type Detail = {
  entity: { name: string; type_key: string | null; type_label: string | null; color: number; shape: string; disambiguator: string | null };
  facts: EntityFact[];
  derived: Derived[];
  blocked: Blocked[];
  same_name: SameName[];
};
type ClassRow = { id: string; key: string; label: string };

const SOURCE_LABELS: Record<string, string> = { meeting: "Meeting", note: "Note", dictation: "Dictation" };
const sourceLabel = (kind: string) => SOURCE_LABELS[kind] ?? "Outline";

function sourceLink(kind: string | null | undefined, id: unknown): string | null {
  const n = Number(id);
  if (!kind || !Number.isInteger(n) || String(id).trim() === "") return null;
  if (kind === "note") return openLink("scratchpad", n);
  if (kind === "dictation") return openLink("dictation", n);
  return openLink("meeting", n);
}

const nowIso = () => new Date().toISOString();

export function EntityPanel({
  entityId,
  sourceNode,
  exiting,
  intent,
  onIntentTaken,
  onClose,
  onNavigate,
  onChanged,
}: {
  entityId: string;
  sourceNode?: GraphNode;
  exiting: boolean;
  intent: PanelIntent | null;
  onIntentTaken: () => void;
  onClose: () => void;
  onNavigate: (id: string) => void;
  onChanged: () => void;
}) {
  const [detail, setDetail] = useState<Detail | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [openFact, setOpenFact] = useState<string | null>(null);
  const [tab, setTab] = useState<PanelIntent["view"]>("relations");
  const [editing, setEditing] = useState(false);
  const [nameDraft, setNameDraft] = useState("");
  const [classDraft, setClassDraft] = useState("");
  const [classes, setClasses] = useState<ClassRow[] | null>(null);
  const [sameNameOverride, setSameNameOverride] = useState<SameName[] | null>(null);
  const [mergeCandidate, setMergeCandidate] = useState<SameName | null>(null);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState("");
  const request = useRef(0);

  const load = () => {
    if (sourceNode) return;
    const n = ++request.current;
    (graphApi.entityDetail(entityId) as Promise<Detail>).then(
      (d) => {
        if (n !== request.current) return;
        setDetail(d);
        setLoadFailed(false);
      },
      (e) => {
        if (n !== request.current) return;
        logFailure("graph-entity", e);
        setLoadFailed(true);
      },
    );
  };
  useEffect(() => {
    setDetail(null);
    setLoadFailed(false);
    setSameNameOverride(null);
    setNotice("");
    setEditing(false);
    setTab(intent?.view ?? "relations");
    setOpenFact(intent?.open ?? null);
    if (intent) onIntentTaken();
    load();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only another entity resets the panel
  }, [entityId, sourceNode?.id]);

  const className = `k-panel${exiting ? " k-panel--exiting" : ""}`;
  if (sourceNode) {
    const kind = sourceNode.kind || (sourceNode.type_key ?? "").replace(/_source$/, "") || "";
    const digits = /(\d+)$/.exec(sourceNode.id)?.[1];
    const openable = !!digits && ["meeting", "note", "dictation"].includes(kind);
    return (
      <aside className={className} aria-label="Source">
        <header className="k-panel__head">
          <span className="k-dot k-dot--square" style={{ background: classColour(sourceNode.color ?? 0) }} aria-hidden="true" />
          <div className="k-panel__title">
            <h2 className="type-subhead">{sourceNode.name}</h2>
            <p className="type-label k-muted">
              {sourceLabel(sourceNode.kind || "meeting")} · {sourceNode.degree ?? 0} mentions
            </p>
          </div>
          <button type="button" className="k-icon-button" aria-label="Close" onClick={onClose}>
            <Icon name="close" size={16} />
          </button>
        </header>
        <div className="k-panel__body">
          <Button variant="primary" disabled={!openable} onClick={() => openable && navigate(sourceLink(kind, digits)!)}>
            Open
          </Button>
        </div>
      </aside>
    );
  }

  const e = detail?.entity;
  const sameName = sameNameOverride ?? detail?.same_name ?? [];
  const currentClassId = classes?.find((c) => c.key === e?.type_key)?.id ?? "";
  const startEdit = () => {
    if (!e) return;
    setNameDraft(e.name);
    setEditing(true);
    const pick = (list: ClassRow[]) => setClassDraft(list.find((c) => c.key === e.type_key)?.id ?? "");
    if (classes) pick(classes);
    else
      (graphApi.ontology() as Promise<{ entity_types: ClassRow[] }>).then(
        (o) => {
          setClasses(o.entity_types);
          pick(o.entity_types);
        },
        (err) => logFailure("graph-ontology", err),
      );
  };
  const nameChanged = !!e && nameDraft.trim() !== e.name;
  const classChanged = classDraft !== "" && classDraft !== currentClassId;
  const save = () => {
    if (!e || busy || !nameDraft.trim() || !(nameChanged || classChanged)) return;
    setBusy(true);
    (graphApi.updateEntity(entityId, classChanged ? classDraft : null, nameChanged ? nameDraft.trim() : null) as Promise<{ same_name?: SameName[] }>)
      .then(
        (r) => {
          setEditing(false);
          setSameNameOverride(r.same_name ?? []);
          setNotice("Saved.");
          load();
          onChanged();
        },
        (err) => {
          logFailure("graph-update-entity", err);
          setNotice("Could not save.");
        },
      )
      .finally(() => setBusy(false));
  };
  const merge = (other: SameName) => {
    setMergeCandidate(null);
    setBusy(true);
    graphApi
      .mergeEntities(other.id, entityId)
      .then(
        () => {
          setSameNameOverride(sameName.filter((s) => s.id !== other.id));
          setNotice("Merged.");
          load();
          onChanged();
        },
        (err) => {
          logFailure("graph-merge", err);
          setNotice("Could not merge.");
        },
      )
      .finally(() => setBusy(false));
  };
  const toggle = (id: string) => setOpenFact((o) => (o === id ? null : id));
  const factCount = detail?.facts.length ?? 0;
  const hasDerived = !!detail && (detail.derived.length > 0 || detail.blocked.length > 0);
  const tabs = [
    { value: "relations", label: "Relations" },
    { value: "timeline", label: "Timeline" },
    { value: "history", label: "History" },
    ...(hasDerived ? [{ value: "derived", label: "Derived" }] : []),
  ];
  const other = (f: { other_id: string | null; other_name: string | null; object_value?: unknown }) =>
    f.other_id ? (
      <button type="button" className="k-link" onClick={() => onNavigate(f.other_id!)}>
        {f.other_name ?? "?"}
      </button>
    ) : (
      <span>{f.other_name || valueText(f.object_value) || "?"}</span>
    );

  return (
    <aside className={className} aria-label="Entity">
      <header className="k-panel__head">
        {e && <span className={`k-dot${e.shape === "square" ? " k-dot--square" : ""}`} style={{ background: classColour(e.color ?? 0) }} aria-hidden="true" />}
        <div className="k-panel__title">
          <h2 className="type-subhead">{e ? e.name : loadFailed ? "Could not load." : "Loading…"}</h2>
          {e && (
            <p className="type-label k-muted">
              {e.disambiguator && e.disambiguator !== e.type_label ? `${e.disambiguator} · ` : ""}
              {e.type_label || "Untyped"} · {counted(factCount, "fact", "facts")}
            </p>
          )}
        </div>
        {e && !editing && (
          <button type="button" className="k-icon-button" aria-label="Edit" title="Rename or change the class" onClick={startEdit}>
            <Icon name="pencil" size={16} />
          </button>
        )}
        <button type="button" className="k-icon-button" aria-label="Close" onClick={onClose}>
          <Icon name="close" size={16} />
        </button>
      </header>
      <div className="k-panel__body">
        {editing && e && (
          <form
            className="k-panel__edit"
            onSubmit={(ev) => {
              ev.preventDefault();
              save();
            }}
            onKeyDown={(ev) => ev.key === "Escape" && setEditing(false)}
          >
            <label className="k-field">
              <span className="type-label">Name</span>
              <input autoFocus value={nameDraft} onChange={(ev) => setNameDraft(ev.target.value)} />
              {!nameDraft.trim() && <span className="k-error type-label">A name is needed.</span>}
            </label>
            <label className="k-field">
              <span className="type-label">Class</span>
              {/* The update cannot clear a class, so "Untyped" is offered only while the entity has none. */}
              <select value={classDraft} onChange={(ev) => setClassDraft(ev.target.value)}>
                {currentClassId === "" && <option value="">Untyped</option>}
                {(classes ?? []).map((c) => (
                  <option key={c.id} value={c.id}>
                    {c.label}
                  </option>
                ))}
              </select>
            </label>
            <div className="k-row">
              <Button type="submit" variant="primary" disabled={busy || !nameDraft.trim() || !(nameChanged || classChanged)}>
                Save
              </Button>
              <Button onClick={() => setEditing(false)}>Cancel</Button>
            </div>
          </form>
        )}
        {notice && (
          <p className="type-label k-muted" role="status">
            {notice}
          </p>
        )}
        {!editing && sameName.length > 0 && e && (
          <div className="k-same">
            <div className="k-row">
              <p className="type-body">
                {sameName.length} more {sameName.length === 1 ? "entity shares" : "entities share"} this name.
              </p>
              <Button size="small" variant="ghost" onClick={() => setSameNameOverride([])}>
                Dismiss
              </Button>
            </div>
            {sameName.map((s) => (
              <div key={s.id} className="k-row k-same__row">
                <span className="type-body">
                  {s.type_label || "Untyped"}
                  {s.disambiguator && s.disambiguator !== s.type_label ? ` · ${s.disambiguator}` : ""}
                </span>
                <Button size="small" onClick={() => onNavigate(s.id)}>
                  Open
                </Button>
                <Button size="small" disabled={busy} title="Merge that entity into this one. Its facts move here." onClick={() => setMergeCandidate(s)}>
                  Merge in
                </Button>
              </div>
            ))}
          </div>
        )}
        {detail && (
          <>
            <Tabs aria-label="Entity views" items={tabs} value={tab} onValueChange={(v) => setTab(v as PanelIntent["view"])} />
            {tab === "relations" && <Relations facts={detail.facts} openFact={openFact} onToggle={toggle} other={other} onTimeline={() => setTab("timeline")} />}
            {tab === "timeline" && <Timeline facts={detail.facts} openFact={openFact} onToggle={toggle} other={other} />}
            {tab === "history" && <History entityId={entityId} />}
            {tab === "derived" && <DerivedTab entityId={entityId} derived={detail.derived} blocked={detail.blocked} openFact={openFact} onToggle={toggle} onNavigate={onNavigate} />}
          </>
        )}
      </div>
      <Modal
        open={mergeCandidate !== null}
        title="Merge into this entity?"
        confirmLabel="Merge"
        onClose={() => setMergeCandidate(null)}
        onConfirm={() => mergeCandidate && merge(mergeCandidate)}
      >
        {mergeCandidate && e && (
          <>
            <p className="type-body">
              {mergeCandidate.name} ({mergeCandidate.type_label || "Untyped"}) disappears into {e.name}.
            </p>
            <p className="type-label k-muted">Its facts move here. Undo from Review → Merges.</p>
          </>
        )}
      </Modal>
    </aside>
  );
}

type OtherFn = (f: { other_id: string | null; other_name: string | null; object_value?: unknown }) => ReactNode;

function Chips({ f }: { f: EntityFact }) {
  const c = f.contested;
  const title = !c
    ? ""
    : c.kind === "temporal_conflict"
      ? "Another fact overlaps this one in time. Open the conflict."
      : c.derived
        ? `A derivation contradicts it: ${typeof c.derived === "string" ? c.derived : JSON.stringify(c.derived)}. Open the violation.`
        : "An axiom check flagged it. Open the violation.";
  return (
    <>
      {f.confidence < 0.75 && <span className="type-label k-muted tabular">{Math.round(f.confidence * 100)}%</span>}
      {f.stale && (
        <span className="k-chip" title="Every quote behind this fact is from an older version of its source.">
          Stale
        </span>
      )}
      {c && (
        <a
          className="k-chip k-chip--danger"
          href={knowledgeLink("review", { queue: c.kind === "temporal_conflict" ? "conflicts" : "violations", item: String(c.ref_id) })}
          title={title}
          onClick={(ev) => ev.stopPropagation()}
        >
          Disputed
        </a>
      )}
    </>
  );
}

function FactRow({ f, open, onToggle, other, lead }: { f: EntityFact; open: boolean; onToggle: () => void; other: OtherFn; lead?: ReactNode }) {
  const v = validityText(f);
  return (
    <li className="k-fact" title={f.stale ? "Every quote behind this fact is from an older version." : undefined}>
      <div className="k-row">
        <button type="button" className="k-chevron" aria-expanded={open} aria-label={open ? "Fold" : "Unfold"} onClick={onToggle}>
          {open ? "▾" : "▸"}
        </button>
        {lead}
        {other(f)}
        <Chips f={f} />
        {v && <span className="type-label k-muted tabular">{v}</span>}
      </div>
      {open && <Evidence fact={f} />}
    </li>
  );
}

function Evidence({ fact }: { fact: EntityFact }) {
  type Item = { chunk_id: string; seq: number; quote: string | null; proposed_predicate: string | null; source_kind: string; source_id: string; source_title: string; source_version: number; stale: boolean };
  const [items, setItems] = useState<Item[] | null>(null);
  useEffect(() => {
    (graphApi.factEvidence(fact.id) as Promise<{ evidence: Item[] }>).then(
      (r) => setItems(r.evidence),
      (e) => {
        logFailure("graph-evidence", e);
        setItems([]);
      },
    );
  }, [fact.id]);
  if (items === null) return <p className="type-label k-muted">Loading…</p>;
  return (
    <div className="k-evidence">
      {items.length === 0 && <p className="type-label k-muted">No evidence kept.</p>}
      {items.map((it) => {
        const link = sourceLink(it.source_kind, it.source_id);
        const body = (
          <>
            {it.proposed_predicate && it.proposed_predicate !== fact.predicate_key && <span className="k-muted">said as “{it.proposed_predicate}” </span>}
            <span>{it.quote ? `“${it.quote}”` : "No quote kept."}</span>
            <span className="type-label k-muted">
              {" "}
              {sourceLabel(it.source_kind)} · {it.source_title} · line {it.seq + 1}
              {it.stale && <span title="From an older version of this source. The text has changed since."> v{it.source_version}</span>}
            </span>
          </>
        );
        return link ? (
          <a key={`${it.chunk_id}-${it.seq}`} className="k-evidence__item" href={link}>
            {body}
          </a>
        ) : (
          <p key={`${it.chunk_id}-${it.seq}`} className="k-evidence__item">
            {body}
          </p>
        );
      })}
      {fact.confidence < 0.75 && <p className="type-label k-muted">{Math.round(fact.confidence * 100)}% confidence</p>}
    </div>
  );
}

function PredicateLabel({ f }: { f: EntityFact }) {
  return f.predicate_label ? (
    <span title={f.inferred ? "Wording from the text; not in the ontology." : undefined}>{f.predicate_label}</span>
  ) : (
    <em>unnamed relation</em>
  );
}

function Relations({ facts, openFact, onToggle, other, onTimeline }: { facts: EntityFact[]; openFact: string | null; onToggle: (id: string) => void; other: OtherFn; onTimeline: () => void }) {
  if (facts.length === 0) return <p className="type-body k-muted">No facts yet.</p>;
  const { current, past: pastFacts } = splitFacts(facts, nowIso());
  const past = pastFacts.length;
  const sorted = groupFacts(current);
  return (
    <div className="k-relations">
      {past > 0 && (
        <button type="button" className="k-link" onClick={onTimeline}>
          {past} past {past === 1 ? "fact" : "facts"} — Timeline →
        </button>
      )}
      {sorted.map((rows) => {
        const g = rows;
        return (
          <section key={`${g[0].direction}-${g[0].predicate_key}`} className="k-group">
            <h3 className="type-label k-group__head">
              {g[0].direction === "in" ? "←" : "→"} <PredicateLabel f={g[0]} />
              {g.length > 1 && <span className="k-muted tabular"> {g.length}</span>}
            </h3>
            <ul className="k-list">
              {rows.map((f) => (
                <FactRow key={f.id} f={f} open={openFact === f.id} onToggle={() => onToggle(f.id)} other={other} />
              ))}
            </ul>
          </section>
        );
      })}
    </div>
  );
}

function Timeline({ facts, openFact, onToggle, other }: { facts: EntityFact[]; openFact: string | null; onToggle: (id: string) => void; other: OtherFn }) {
  const { dated, undated } = timelineFacts(facts);
  return (
    <div className="k-timeline">
      {dated.length === 0 && <p className="type-body k-muted">No dated facts.</p>}
      <ol className="k-rail">
        {dated.map((f) => (
          <li key={f.id} className="k-rail__stop">
            <p className="type-label tabular">
              {validityText(f) || "—"}
              {f.corrected && <span title="Closed by the engine or a decision, not by the text."> ⟲</span>}
              {!f.valid_to && f.last_evidence_time && <span className="k-muted"> last confirmed {f.last_evidence_time.slice(0, 10)}</span>}
            </p>
            <div className="k-row">
              <button type="button" className="k-chevron" aria-expanded={openFact === f.id} aria-label={openFact === f.id ? "Fold" : "Unfold"} onClick={() => onToggle(f.id)}>
                {openFact === f.id ? "▾" : "▸"}
              </button>
              <span>{f.direction === "in" ? "←" : "→"} </span>
              <PredicateLabel f={f} />
              {other(f)}
              <Chips f={f} />
            </div>
            {openFact === f.id && <Evidence fact={f} />}
          </li>
        ))}
      </ol>
      {undated.length > 0 && (
        <>
          <h3 className="type-label">Undated</h3>
          <ul className="k-list">
            {undated.map((f) => (
              <FactRow key={f.id} f={f} open={openFact === f.id} onToggle={() => onToggle(f.id)} other={other} lead={<PredicateLabel f={f} />} />
            ))}
          </ul>
        </>
      )}
    </div>
  );
}

const HISTORY_KINDS: Record<string, string> = {
  asserted: "Recorded",
  corrected: "Interval corrected",
  rejected: "Withdrawn",
  merged: "Merged into an existing fact",
  retyped: "Type changed",
  retype_reverted: "Type change undone",
};

type HistoryEvent = {
  kind: string;
  at: string;
  direction: string;
  predicate_label: string | null;
  other_name: string | null;
  object_value: { summary?: string; value?: unknown } | null;
  valid_from: string | null;
  valid_to: string | null;
  from_type_label: string | null;
  to_type_label: string | null;
  actor_name: string | null;
  source_kind: string | null;
  source_id: string | null;
  source_title: string | null;
  quote: string | null;
};

function historyNote(ev: HistoryEvent): string {
  if (ev.kind === "corrected" && ev.valid_to) return `closed at ${ev.valid_to.slice(0, 7)}`;
  if (!ev.valid_from) return "";
  return ev.valid_to ? `${ev.valid_from.slice(0, 7)} → ${ev.valid_to.slice(0, 7)}` : `from ${ev.valid_from.slice(0, 7)} · ongoing`;
}

function History({ entityId }: { entityId: string }) {
  const [page, setPage] = useState(1);
  const [data, setData] = useState<{ events: HistoryEvent[]; total: number } | null>(null);
  useEffect(() => setPage(1), [entityId]);
  useEffect(() => {
    (graphApi.entityHistory(entityId, page, 20) as Promise<{ events: HistoryEvent[]; total: number }>).then(setData, (e) => {
      logFailure("graph-history", e);
      setData({ events: [], total: 0 });
    });
  }, [entityId, page]);
  if (!data) return <p className="type-label k-muted">Loading…</p>;
  if (data.total === 0) return <p className="type-body k-muted">No changes recorded.</p>;
  return (
    <div className="k-history">
      <p className="type-label k-muted">When the graph learned each fact.</p>
      <ul className="k-list">
        {data.events.map((ev, i) => {
          const tone = ev.kind === "rejected" ? "danger" : ev.kind === "corrected" || ev.kind === "retype_reverted" ? "warning" : "neutral";
          const retype = ev.kind === "retyped" || ev.kind === "retype_reverted";
          const end = ev.other_name || ev.object_value?.summary || (ev.object_value?.value !== undefined ? String(ev.object_value.value) : "") || "—";
          const stamp = Number.isNaN(Date.parse(ev.at)) ? ev.at.slice(0, 10) : new Date(ev.at).toLocaleDateString("sv-SE");
          const link = ev.source_kind && ev.source_id ? sourceLink(ev.source_kind, ev.source_id) : null;
          return (
            <li key={i} className="k-history__event">
              <span className={`k-mark k-mark--${tone}`} aria-hidden="true" />
              <p className="type-label">
                {HISTORY_KINDS[ev.kind] ?? ev.kind} <span className="k-muted">{historyNote(ev)}</span>
              </p>
              <p className="type-body">
                {retype ? (
                  `${ev.from_type_label || "Untyped"} → ${ev.to_type_label ?? ""}`
                ) : (
                  <>
                    {ev.direction === "in" && "← "}
                    {ev.predicate_label ?? <em>unnamed relation</em>}
                    {ev.direction !== "in" && " →"} {end}
                  </>
                )}
              </p>
              <p className="type-label k-muted">
                {stamp} · {ev.actor_name || "the engine"}
                {ev.source_title && (
                  <>
                    {" · "}
                    {link ? (
                      <a href={link} title={ev.quote || ev.source_title}>
                        {ev.source_title}
                      </a>
                    ) : (
                      ev.source_title
                    )}
                  </>
                )}
              </p>
            </li>
          );
        })}
      </ul>
      <Pager page={page} per={20} total={data.total} onPage={setPage} />
    </div>
  );
}

type Step = { seq: number; fact_id: string; subject: string | null; predicate: string | null; object: string | null; retracted: boolean; evidence?: Array<{ quote: string | null; source_title: string }> };

function ProofSteps({ load, fallback }: { load: () => Promise<Step[] | null>; fallback: ReactNode }) {
  const [steps, setSteps] = useState<Step[] | null | undefined>(undefined);
  useEffect(() => {
    load().then(setSteps, () => setSteps(null));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the proof is read once per unfolding
  }, []);
  if (steps === undefined) return <p className="type-label k-muted">Loading…</p>;
  if (!steps || steps.length === 0) return <>{fallback}</>;
  return (
    <ol className="k-proof">
      {steps.map((s) => (
        <li key={s.seq} className={s.retracted ? "k-proof__step k-proof__step--retracted" : "k-proof__step"}>
          <span className="type-label k-muted">step {s.seq + 1} </span>
          <span className={s.retracted ? "k-struck" : undefined}>
            {s.subject ?? "?"} — {s.predicate ?? "?"} → {s.object ?? "?"}
          </span>
          {s.retracted && (
            <span className="k-chip" title="Withdrawn later. The derivation fell with it.">
              Retracted
            </span>
          )}
          {(s.evidence ?? []).length === 0 ? (
            <p className="type-label k-muted">No evidence kept.</p>
          ) : (
            (s.evidence ?? []).map((ev, i) => (
              <p key={i} className="type-label">
                {ev.quote ? `“${ev.quote}”` : "No quote kept."} <span className="k-muted">{ev.source_title}</span>
              </p>
            ))
          )}
        </li>
      ))}
    </ol>
  );
}

function DerivedTab({
  entityId,
  derived,
  blocked,
  openFact,
  onToggle,
  onNavigate,
}: {
  entityId: string;
  derived: Derived[];
  blocked: Blocked[];
  openFact: string | null;
  onToggle: (id: string) => void;
  onNavigate: (id: string) => void;
}) {
  const groups = new Map<string, Derived[]>();
  for (const d of derived) {
    const key = `${d.subject_id === entityId ? "out" : "in"}\u0000${d.predicate}\u0000${d.rule}`;
    groups.set(key, [...(groups.get(key) ?? []), d]);
  }
  const end = (id: string, name: string) => (
    <button type="button" className="k-link" onClick={() => onNavigate(id)}>
      {name}
    </button>
  );
  return (
    <div className="k-derived">
      <p className="type-label k-muted">Worked out by the engine. Nobody said them.</p>
      {[...groups.values()].map((g) => {
        const out = g[0].subject_id === entityId;
        return (
          <section key={`${out}-${g[0].predicate}-${g[0].rule}`} className="k-group">
            <h3 className="type-label k-group__head">
              {out ? "→" : "←"} {g[0].predicate} <span className="k-muted">{ruleName(g[0].rule)}</span>
              {g.length > 1 && <span className="k-muted tabular"> {g.length}</span>}
            </h3>
            <ul className="k-list">
              {g.map((d) => (
                <li key={d.id} className="k-fact">
                  <div className="k-row">
                    <button type="button" className="k-chevron" aria-expanded={openFact === d.id} aria-label={openFact === d.id ? "Fold" : "Unfold"} onClick={() => onToggle(d.id)}>
                      {openFact === d.id ? "▾" : "▸"}
                    </button>
                    {out ? end(d.object_id, d.object) : end(d.subject_id, d.subject)}
                    <span className="type-label k-muted tabular" title="Premises">
                      {d.premises.length}
                    </span>
                  </div>
                  {openFact === d.id && (
                    <ProofSteps
                      load={() => (graphApi.derivedProof(d.id) as Promise<{ proof: { steps: Step[] } | null }>).then((r) => r.proof?.steps ?? null).catch((e) => (logFailure("graph-proof", e), null))}
                      fallback={
                        d.premises.length === 0 ? (
                          <p className="type-label k-muted">No proof kept.</p>
                        ) : (
                          <ul>
                            {d.premises.map((p) => (
                              <li key={p} className="type-label">
                                fact {p}
                              </li>
                            ))}
                          </ul>
                        )
                      }
                    />
                  )}
                </li>
              ))}
            </ul>
          </section>
        );
      })}
      {blocked.length > 0 && (
        <section className="k-group">
          <h3 className="type-label k-group__head">
            Did not land <span className="k-muted tabular">{blocked.length}</span>
          </h3>
          <p className="type-label k-muted">An assertion stood in the way.</p>
          <ul className="k-list">
            {blocked.map((b) => {
              const out = b.subject_id === entityId;
              return (
                <li key={b.violation_id} className="k-fact">
                  <div className="k-row">
                    <button type="button" className="k-chevron" aria-expanded={openFact === b.violation_id} aria-label={openFact === b.violation_id ? "Fold" : "Unfold"} onClick={() => onToggle(b.violation_id)}>
                      {openFact === b.violation_id ? "▾" : "▸"}
                    </button>
                    <span>{out ? "→" : "←"}</span> {b.predicate} {out ? end(b.object_id, b.object) : end(b.subject_id, b.subject)}
                    <span className="type-label k-muted">{ruleName(b.rule)}</span>
                  </div>
                  <p className="type-label">blocked by: {b.against_text}</p>
                  <a className="type-label" href={knowledgeLink("review", { queue: "violations", item: b.violation_id })}>
                    Review →
                  </a>
                  {openFact === b.violation_id && (
                    <ProofSteps
                      load={() => (graphApi.blockedProof(b.violation_id) as Promise<{ steps: Step[] }>).then((r) => r.steps).catch((e) => (logFailure("graph-blocked-proof", e), null))}
                      fallback={<p className="type-label k-muted">No proof kept.</p>}
                    />
                  )}
                </li>
              );
            })}
          </ul>
        </section>
      )}
    </div>
  );
}
