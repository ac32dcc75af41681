// The Review sub-view: the queues the extraction and reasoning jobs leave for the user, one page of cards
// per queue with a decision each, and the histories of decisions and merges.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { errorText, graphApi, logFailure, type AnswerOf, type GraphIds } from "../api/client";
import type { DecisionHistory, JsonValue, ReviewCounts } from "../api/commands";
import { Button, EmptyState, Pager } from "../components/ui";
import { navigate, replaceRoute } from "../frame/useRoute";
import { classColour, intervalText, jsonObject, ruleName, valueText } from "../lib/graph";
import {
  CONFLICT_REASONS,
  decisionLabel,
  decisionText,
  DEFECT_KINDS,
  duplicateReason,
  queueOf,
  quoteText,
  typedDate,
  VIOLATION_KINDS,
  type DecisionNames,
  type QueueId,
} from "../lib/knowledge";
import { knowledgeLink } from "../lib/route";
import { NoticeLine, type KnowledgeNotice } from "./NoticeLine";
import { useGraphEvents } from "./useGraphEvents";
import { counted } from "../lib/format";
import { useKeptFocus } from "../components/useKeptFocus";
import { ReviewRail } from "./review/ReviewRail";
import { useConsistencyCheck } from "./review/useConsistencyCheck";

// One page of one queue, told apart by the queue's name, and the decisions' history.
type ReviewPage = GraphIds<AnswerOf<"graph_review">>;
type QueuePage<Q extends ReviewPage["queue"]> = Extract<ReviewPage, { queue: Q }>;
type ItemOf<Q extends ReviewPage["queue"]> = QueuePage<Q>["items"][number];
type DecisionPage = GraphIds<DecisionHistory>;
type Item = { id: string };

// How many wait in a queue (the decisions are a history, not counted there).
const countOf = (counts: ReviewCounts, q: QueueId) => (q === "decisions" ? 0 : counts[q]);
// A stored detail's value as it is shown: texts as they are, other values as JSON, none as nothing.
const shown = (v: JsonValue | undefined) =>
  v === undefined || v === null ? "" : typeof v === "string" ? v : JSON.stringify(v);

const RELOAD = ["review", "graph", "reasoning"];
const FIRST_CHOICE: QueueId[] = [
  "pending",
  "duplicates",
  "conflicts",
  "unconfirmed",
  "lowconf",
  "violations",
  "defects",
];
const day = (s: string | null | undefined) => (s ? String(s).slice(0, 10) : "");

export function ReviewInbox({ queue: routeQueue, item }: { queue?: string; item?: string }) {
  const [queue, setQueue] = useState<QueueId | null>(queueOf(routeQueue)?.id ?? null);
  const [page, setPage] = useState(1);
  const [data, setData] = useState<ReviewPage | null>(null);
  const [history, setHistory] = useState<DecisionPage | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [busyItem, setBusyItem] = useState<string | null>(null);
  const [notice, setNotice] = useState<KnowledgeNotice>(null);
  const busy = useRef(false);
  const kept = useKeptFocus("[data-review-id]", ".k-review__list");

  useEffect(() => {
    const q = queueOf(routeQueue)?.id;
    if (q && q !== queue) {
      setQueue(q);
      setPage(1);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only a route change moves the queue from outside
  }, [routeQueue]);

  const load = useCallback(() => {
    const fetched: QueueId = queue === null || queue === "decisions" ? "duplicates" : queue;
    const per = queueOf(queue ?? "duplicates")!.per;
    graphApi.review(fetched, per, (page - 1) * per).then(
      (r) => {
        setData(r);
        setLoadFailed(false);
        if (queue === null) setQueue(FIRST_CHOICE.find((q) => countOf(r.counts, q) > 0) ?? "duplicates");
      },
      (e) => {
        logFailure("review", e);
        setLoadFailed(true);
      },
    );
    if (queue === "decisions")
      graphApi.reviewHistory(page, 20).then(setHistory, (e) => logFailure("review-history", e));
  }, [queue, page]);
  useEffect(load, [load]);
  useGraphEvents(RELOAD, load);
  const { checking, checkResult, checked, runCheck } = useConsistencyCheck(load, setNotice);

  const decide = (id: string, call: () => Promise<unknown>, fallback: string) => {
    if (busy.current) return;
    busy.current = true;
    kept.keep();
    setBusyItem(id);
    setNotice(null);
    call()
      .then(load, (e) => {
        logFailure("review-decision", e);
        kept.forget();
        setNotice({ tone: "danger", text: errorText(e, fallback) });
      })
      .finally(() => {
        busy.current = false;
        setBusyItem(null);
      });
  };

  const choose = (q: QueueId) => {
    setQueue(q);
    setPage(1);
    setNotice(null);
    replaceRoute(knowledgeLink("review", { queue: q }));
  };

  // The route's item is scrolled to the middle once its page is loaded.
  const list = useRef<HTMLDivElement>(null);
  const itemCount = data?.items.length ?? 0;
  useEffect(() => {
    if (!item || !list.current) return;
    list.current.querySelector(`[data-review-id="${CSS.escape(item)}"]`)?.scrollIntoView({ block: "center" });
  }, [item, itemCount]);

  if (!data && loadFailed)
    return (
      <EmptyState icon="graph" headline="The review queues could not be read" description="Try again in a moment." />
    );
  if (!data || queue === null) return null;
  const q = queueOf(queue)!;
  const counts = data.counts;
  const allClear = FIRST_CHOICE.every((k) => countOf(counts, k) === 0);
  const shownPage = data.queue === queue ? data : null;
  const total = queue === "decisions" ? (history?.total ?? 0) : countOf(counts, queue);
  const card = cardMaker(item, busyItem);
  const ctx: CardContext = { decide, busy: busyItem !== null, card, toDuplicates: () => choose("duplicates") };

  let content: ReactNode;
  if (queue === "decisions") content = <DecisionList history={history} />;
  else if ((shownPage?.items.length ?? 0) === 0 && total === 0)
    content = <EmptyState headline={emptyHeadline(queue, checked, allClear)} />;
  else content = shownPage && renderCards(shownPage, ctx);

  return (
    <div className="k-review">
      <ReviewRail
        counts={counts}
        decisions={history?.total ?? null}
        queue={queue}
        countOf={(k) => countOf(counts, k)}
        choose={choose}
      />
      <section className="k-review__detail" aria-label={q.title}>
        <h2 className="type-subhead">{q.title}</h2>
        {q.hint && <p className="type-body k-muted">{q.hint}</p>}
        {queue === "violations" && (
          <div className="k-row">
            <Button size="small" disabled={checking} onClick={runCheck}>
              {checking ? "Checking…" : "Run check"}
            </Button>
            {checkResult && <span className="type-label k-muted">{checkResult}</span>}
          </div>
        )}
        <div className="k-review__list" ref={list}>
          {content}
        </div>
        <NoticeLine notice={notice} />
        <Pager page={page} per={q.per} total={total} onPage={setPage} />
      </section>
    </div>
  );
}

// What an empty queue says: the violations queue tells an unchecked graph from a clear one, and the
// first queue shown says so when every queue is empty.
function emptyHeadline(queue: QueueId, checked: boolean, allClear: boolean) {
  if (queue === "merges") return "No merges yet.";
  if (queue === "violations") return checked ? "This queue is clear." : "Not checked yet.";
  if (queue === "defects") return "This queue is clear.";
  return allClear ? "Nothing to review." : "This queue is clear.";
}

// A card of a queue: its body and its footer of decisions, ringed when the route names it.
const cardMaker = (ringed: string | undefined, busyItem: string | null) =>
  function card(it: Item, body: ReactNode, foot: ReactNode) {
    return (
      <article
        key={it.id}
        className={`k-card${ringed === it.id ? " k-card--ringed" : ""}`}
        data-review-id={it.id}
        aria-busy={busyItem === it.id}
      >
        <div className="k-card__body">{body}</div>
        <div className="k-card__foot">{foot}</div>
      </article>
    );
  };

type CardContext = {
  decide: (id: string, call: () => Promise<unknown>, fallback: string) => void;
  busy: boolean;
  card: (it: Item, body: ReactNode, foot: ReactNode) => ReactNode;
  toDuplicates: () => void;
};

const Tag = ({ tone, children }: { tone: string; children: ReactNode }) => (
  <span className={`k-tag k-tag--${tone}`}>{children}</span>
);

function FactLine({
  subject,
  label,
  object,
  interval,
}: {
  subject: ReactNode;
  label: ReactNode;
  object: ReactNode;
  interval?: string;
}) {
  return (
    <p className="type-body">
      <strong>{subject}</strong> — {label} → <strong>{object}</strong>
      {interval ? <span className="k-muted"> ({interval})</span> : null}
    </p>
  );
}

function DateField({
  label,
  value,
  onChange,
  title,
}: {
  label: string;
  value: string;
  onChange: (v: string) => void;
  title?: string;
}) {
  return (
    <input
      className="k-date"
      placeholder="YYYY-MM-DD"
      aria-label={label}
      title={title}
      value={value}
      onChange={(e) => onChange(e.target.value)}
    />
  );
}

function renderCards(page: ReviewPage, c: CardContext): ReactNode {
  switch (page.queue) {
    case "pending":
      return page.items.map((it) => pendingCard(it, c));
    case "duplicates":
      return page.items.map((it) => duplicateCard(it, c));
    case "conflicts":
      return page.items.map((it) => <ConflictCard key={it.id} it={it} c={c} />);
    case "unconfirmed":
      return page.items.map((it) => <UnconfirmedCard key={it.id} it={it} c={c} />);
    case "lowconf":
      return page.items.map((it) => lowConfidenceCard(it, c));
    case "violations":
      return page.items.map((it) =>
        it.kind.includes("derived_contradiction") ? (
          <ContestCard key={it.id} it={it} c={c} />
        ) : (
          <ViolationCard key={it.id} it={it} c={c} />
        ),
      );
    case "defects":
      return page.items.map((it) => defectCard(it, c));
    case "merges":
      return page.items.map((it) => mergeCard(it, c));
  }
}

function pendingCard(it: ItemOf<"pending">, c: CardContext): ReactNode {
  const d = c.decide;
  const object = it.object_name || valueText(it.object_value) || "?";
  const label = it.predicate_label ? (
    it.predicate_label
  ) : it.proposed_predicate ? (
    <span title="The ontology has no relation for this; the word is the model's own.">{it.proposed_predicate}</span>
  ) : (
    "no relation stated"
  );
  return c.card(
    it,
    <>
      {it.quote && <blockquote className="type-body">“{quoteText(it.quote)}”</blockquote>}
      <FactLine
        subject={it.subject_name}
        label={label}
        object={object}
        interval={intervalText(it.valid_from, it.valid_to)}
      />
      {!it.predicate_label && <Tag tone="warning">no relation in ontology</Tag>}
    </>,
    <>
      <span className="type-label k-muted">{it.source_title}</span>
      <Button
        size="small"
        className="k-danger"
        disabled={c.busy}
        onClick={() => d(it.id, () => graphApi.decidePending(it.id, "reject"), "The fact was not rejected.")}
      >
        Reject
      </Button>
      <Button
        size="small"
        variant="primary"
        disabled={c.busy}
        onClick={() => d(it.id, () => graphApi.decidePending(it.id, "confirm"), "The fact was not confirmed.")}
      >
        Confirm
      </Button>
    </>,
  );
}

function duplicateCard(it: ItemOf<"duplicates">, c: CardContext): ReactNode {
  const d = c.decide;
  const side = (s: ItemOf<"duplicates">["left"]) => (
    <div className="k-dup__side">
      <p className="type-body">
        <span className="k-dot" style={{ background: classColour(s.color) }} aria-hidden="true" />{" "}
        <strong>{s.name}</strong>
        {s.disambiguator ? ` · ${s.disambiguator}` : ""}
      </p>
      <p className="type-label k-muted">
        {s.type_label || "Untyped"} · {counted(s.degree, "fact", "facts")}
      </p>
      {s.top_facts.length > 0 ? (
        <ul className="k-dup__facts">
          {s.top_facts.map((f, i) => (
            <li key={i} className="type-label">
              {f}
            </li>
          ))}
        </ul>
      ) : (
        <p className="type-label k-muted">No recorded facts</p>
      )}
    </div>
  );
  return c.card(
    it,
    <div className="k-dup">
      {side(it.left)}
      <span className="k-dup__vs" aria-hidden="true">
        ≟
      </span>
      {side(it.right)}
    </div>,
    <>
      {it.stage === "human" ? <Tag tone="warning">Needs your decision</Tag> : <Tag tone="neutral">Adjudicating</Tag>}
      <span className="type-label k-muted">{Math.round(it.score * 100)}% context similarity</span>
      <span className="type-label">{duplicateReason(it.reason)}</span>
      <Button
        size="small"
        disabled={c.busy}
        onClick={() => d(it.id, () => graphApi.decideReview(it.id, "keep"), "The decision was not saved.")}
      >
        Keep separate
      </Button>
      <Button
        size="small"
        variant="primary"
        disabled={c.busy}
        onClick={() => d(it.id, () => graphApi.decideReview(it.id, "merge"), "The decision was not saved.")}
      >
        Merge
      </Button>
    </>,
  );
}

function lowConfidenceCard(it: ItemOf<"lowconf">, c: CardContext): ReactNode {
  const d = c.decide;
  return c.card(
    it,
    <>
      <FactLine
        subject={it.subject_name}
        label={it.predicate_label || "no relation stated"}
        object={it.object_name || "?"}
        interval={intervalText(it.valid_from, it.valid_to)}
      />
      <Tag tone="warning">{Math.round(it.confidence * 100)}%</Tag>
      {it.quote && <blockquote className="type-body">“{it.quote}”</blockquote>}
    </>,
    <>
      <Button
        size="small"
        className="k-danger"
        disabled={c.busy}
        onClick={() => d(it.id, () => graphApi.rejectFact(it.id), "The fact was not rejected.")}
      >
        Reject
      </Button>
      <Button
        size="small"
        variant="primary"
        disabled={c.busy}
        onClick={() => d(it.id, () => graphApi.confirmFact(it.id), "The fact was not confirmed.")}
      >
        Confirm
      </Button>
    </>,
  );
}

function defectCard(it: ItemOf<"defects">, c: CardContext): ReactNode {
  const d = c.decide;
  const det = jsonObject(it.detail) ?? {};
  const rules = Array.isArray(det.rules) ? det.rules : [];
  const path = it.path_labels;
  return c.card(
    it,
    <>
      <p className="type-label">{DEFECT_KINDS[it.kind] ?? it.kind}</p>
      <p className="type-body">
        <strong>{it.subject_label}</strong>
        {it.other_label ? ` ↔ ${it.other_label}` : ""}
      </p>
      {path.length > 0 && <p className="type-label">{`${path.join(" → ")} → ${path[0]}`}</p>}
      {(it.kind === "disjoint_with_ancestor" || it.kind === "inherits_disjoint") && (
        <p className="type-label k-muted">no instance can ever satisfy it</p>
      )}
      {it.kind === "rules_disagree" && (
        <>
          <p className="type-label">{shown(det.count ?? 0)} pair(s) of derivations held back until this is settled</p>
          {rules.map((rule, i) => {
            const r = jsonObject(rule) ?? {};
            const examples = Array.isArray(r.examples) ? r.examples : [];
            return (
              <p key={i} className="type-label k-muted">
                {shown(r.rule_a)} on {shown(r.via_a)} with {shown(r.rule_b)} on {shown(r.via_b)}, against{" "}
                {shown(r.axiom)}
                {examples.map((ex, j) => (
                  <span key={j}> {Array.isArray(ex) ? ex.map(shown).join(" · ") : shown(ex)}</span>
                ))}
              </p>
            );
          })}
        </>
      )}
    </>,
    <>
      <Button
        size="small"
        disabled={c.busy}
        onClick={() => d(it.id, () => graphApi.decideDefect(it.id, "accepted"), "The decision was not saved.")}
      >
        Leave it
      </Button>
      <Button
        size="small"
        variant="primary"
        disabled={c.busy}
        onClick={() => d(it.id, () => graphApi.decideDefect(it.id, "fixed"), "The decision was not saved.")}
      >
        I fixed the ontology
      </Button>
    </>,
  );
}

function mergeCard(it: ItemOf<"merges">, c: CardContext): ReactNode {
  const d = c.decide;
  return c.card(
    it,
    <p className="type-body">
      <strong>{it.source_name}</strong> → <strong>{it.target_name}</strong>
      {it.actor ? (it.actor === "you" ? " by you" : ` by ${it.actor}`) : " by the adjudicator"} · {day(it.created_at)}
      {it.reason ? ` · ${duplicateReason(it.reason)}` : ""}
    </p>,
    it.reverted_at ? (
      <Tag tone="neutral">Reverted</Tag>
    ) : (
      <Button
        size="small"
        disabled={c.busy}
        onClick={() => d(it.id, () => graphApi.revertMerge(it.id), "The merge was not reverted.")}
      >
        Revert
      </Button>
    ),
  );
}

function ConflictCard({ it, c }: { it: ItemOf<"conflicts">; c: CardContext }) {
  const [date, setDate] = useState("");
  const newStart = day(it.new_valid_from);
  const typed = typedDate(date);
  const side = (subject: string, object: string | null, from: string | null) => (
    <span>
      <strong>{subject}</strong> — {it.predicate_label} → <strong>{object ?? "?"}</strong>
      {from ? ` (since ${day(from)})` : ""}
    </span>
  );
  return c.card(
    it,
    <>
      <p className="type-body">
        {side(it.old_subject, it.old_object, it.old_valid_from)} <span className="k-muted">vs</span>{" "}
        {side(it.new_subject, it.new_object, it.new_valid_from)}
      </p>
      <Tag tone="warning">{CONFLICT_REASONS[it.reason] ?? it.reason}</Tag>
    </>,
    <>
      <Button
        size="small"
        className="k-danger"
        disabled={c.busy}
        onClick={() =>
          c.decide(it.id, () => graphApi.resolveConflict(it.id, "reject_new", null), "The conflict was not resolved.")
        }
      >
        Reject new
      </Button>
      <Button
        size="small"
        disabled={c.busy}
        onClick={() =>
          c.decide(it.id, () => graphApi.resolveConflict(it.id, "keep", null), "The conflict was not resolved.")
        }
      >
        Keep both
      </Button>
      {!newStart && <DateField label="Close the old fact on" value={date} onChange={setDate} />}
      <Button
        size="small"
        variant="primary"
        disabled={c.busy || (!newStart && !typed)}
        onClick={() =>
          c.decide(
            it.id,
            () => graphApi.resolveConflict(it.id, "close", newStart ? null : typed),
            "The conflict was not resolved.",
          )
        }
      >
        {newStart ? `Close old at ${newStart}` : "Close old"}
      </Button>
    </>,
  );
}

function UnconfirmedCard({ it, c }: { it: ItemOf<"unconfirmed">; c: CardContext }) {
  const [date, setDate] = useState("");
  const typed = typedDate(date);
  return c.card(
    it,
    <>
      <FactLine
        subject={it.subject_name}
        label={it.predicate_label || "no relation stated"}
        object={it.object_name || "?"}
        interval={intervalText(it.valid_from, it.valid_to)}
      />
      {it.quote && <blockquote className="type-body">“{it.quote}”</blockquote>}
    </>,
    <>
      <Button
        size="small"
        className="k-danger"
        disabled={c.busy}
        onClick={() => c.decide(it.id, () => graphApi.rejectFact(it.id), "The fact was not rejected.")}
      >
        Reject
      </Button>
      <DateField label="Close the fact on" value={date} onChange={setDate} />
      <Button
        size="small"
        variant="primary"
        disabled={c.busy || !typed}
        onClick={() => typed && c.decide(it.id, () => graphApi.closeFact(it.id, typed), "The fact was not closed.")}
      >
        {date.trim() ? `Close at ${date.trim()}` : "Close"}
      </Button>
    </>,
  );
}

function ViolationCard({ it, c }: { it: ItemOf<"violations">; c: CardContext }) {
  const same = it.left_fact === it.right_fact;
  const path = it.path;
  const facts =
    path.length > 0
      ? path
      : same
        ? [{ id: it.left_fact, text: it.left_text }]
        : [
            { id: it.left_fact, text: it.left_text },
            { id: it.right_fact, text: it.right_text },
          ];
  const decide = (resolution: string, fact: string | null) =>
    c.decide(it.id, () => graphApi.decideViolation(it.id, resolution, null, fact), "The decision was not saved.");
  return c.card(
    it,
    <>
      <p className="type-label">
        {VIOLATION_KINDS[it.kind] ?? it.kind}
        {it.predicate ? ` via ${it.predicate}` : ""}
        {it.path_len > 0 ? ` · ${counted(it.path_len, "fact", "facts")} in the cycle` : ""}
      </p>
      <ul className="k-list">
        {facts.map((f) => (
          <li key={f.id} className="k-row">
            <span className="type-body">{f.text}</span>
            {!same && (
              <Button
                size="small"
                disabled={c.busy}
                title="Withdraw this fact from the graph; the other one stays."
                onClick={() => decide("fact_retracted", f.id)}
              >
                Retract
              </Button>
            )}
          </li>
        ))}
      </ul>
    </>,
    <>
      <Button size="small" disabled={c.busy} onClick={() => decide("accepted", null)}>
        Both are right
      </Button>
      <Button size="small" disabled={c.busy} onClick={() => decide("axiom_relaxed", null)}>
        Axiom is wrong
      </Button>
      {same && (
        <Button size="small" variant="primary" disabled={c.busy} onClick={() => decide("fact_retracted", it.left_fact)}>
          Data is wrong
        </Button>
      )}
    </>,
  );
}

const CONTEST_HINTS: Record<string, string> = {
  stale: "No end date on the assertion; the derivation starts later.",
  duplicate: "Two entities share this name. They may be the same one.",
  unsure: "The assertion was extracted with low confidence. Read its sentence.",
  none: "Read both sentences and decide which one is wrong.",
};

function ContestCard({ it, c }: { it: ItemOf<"violations">; c: CardContext }) {
  const [date, setDate] = useState("");
  const typed = typedDate(date);
  const det = jsonObject(it.detail) ?? {};
  const hint = CONTEST_HINTS[it.hint ?? ""];
  const decide = (resolution: string, close: string | null, fact: string | null) =>
    c.decide(it.id, () => graphApi.decideViolation(it.id, resolution, close, fact), "The decision was not saved.");
  return c.card(
    it,
    <>
      <p className="type-label">A derivation contradicts an assertion{it.predicate ? ` via ${it.predicate}` : ""}</p>
      <p className="type-body">
        Derived: {shown(det.subject) || "?"} · {shown(det.predicate) || "?"} · {shown(det.object) || "?"}
        {typeof det.rule === "string" && det.rule && det.via_label
          ? ` by ${ruleName(det.rule)} on ${shown(det.via_label)}`
          : ""}
      </p>
      <p className="type-body">Asserted: {it.left_text}</p>
      {hint && <p className="type-label k-muted">{hint}</p>}
    </>,
    <>
      <DateField
        label="End date for the assertion"
        title="Give the assertion an end date"
        value={date}
        onChange={setDate}
      />
      <Button
        size="small"
        variant="primary"
        disabled={c.busy || !typed}
        onClick={() => decide("fact_closed", typed, null)}
      >
        Give the assertion an end date
      </Button>
      <Button size="small" disabled={c.busy} onClick={() => decide("fact_retracted", null, it.left_fact)}>
        Retract the assertion
      </Button>
      <Button size="small" onClick={c.toDuplicates}>
        See duplicates
      </Button>
      <Button size="small" onClick={() => navigate(knowledgeLink("ontology"))}>
        Open the ontology
      </Button>
      <Button size="small" disabled={c.busy} onClick={() => decide("accepted", null, null)}>
        Let both stand
      </Button>
    </>,
  );
}

function DecisionList({ history }: { history: DecisionPage | null }) {
  return history && history.total === 0 ? (
    <EmptyState headline="No decisions recorded yet." />
  ) : (
    <ul className="k-list">
      {(history?.events ?? []).map((ev) => (
        <DecisionRow key={ev.id} ev={ev} names={history?.names} />
      ))}
    </ul>
  );
}

function DecisionRow({ ev, names }: { ev: DecisionPage["events"][number]; names?: DecisionNames }) {
  const [label, tone] = decisionLabel(ev.action);
  const d = jsonObject(ev.detail) ?? {};
  const text = decisionText(ev.action, d, ev.target_id, names);
  return (
    <li className="k-decision">
      <Tag tone={tone}>{label}</Tag>
      <span className="type-body">{text}</span>
      {typeof d.confidence === "number" && (
        <span className="type-label k-muted"> {Math.round(d.confidence * 100)}%</span>
      )}
      {typeof d.valid_to === "string" && <span className="type-label k-muted"> → {day(d.valid_to)}</span>}
      <span className="type-label k-muted">
        {" "}
        {ev.actor_name || "Adjudicator"} · {day(ev.created_at)}
      </span>
    </li>
  );
}
