// The side panel of the Graph view: one entity with its class, its current facts, a timeline of its
// dated facts, how the graph learned them and what the reasoner derived; renaming, reclassifying and
// merging a same-named entity into it. A source node shows a short form that opens its record.
import { graphApi, logFailure } from "../api/client";
import { Modal, Tabs } from "../components/ui";
import { Icon } from "../components/Icon";
import { classColour, valueText } from "../lib/graph";
import type { GraphNode } from "../lib/knowledge";
import { counted } from "../lib/format";
import { DerivedTab } from "./entity/Derived";
import { EditForm } from "./entity/EditForm";
import type { OtherFn } from "./entity/FactRow";
import { History } from "./entity/History";
import { Relations } from "./entity/Relations";
import { SameNames } from "./entity/SameNames";
import { SourcePanel } from "./entity/SourcePanel";
import { Timeline } from "./entity/Timeline";
import type { ClassRow, SameName } from "./entity/types";
import { useEntity, type PanelIntent, type PanelView } from "./entity/useEntity";

export type { PanelIntent };

type Props = {
  entityId: string;
  sourceNode?: GraphNode;
  exiting: boolean;
  intent: PanelIntent | null;
  onIntentTaken: () => void;
  onClose: () => void;
  onNavigate: (id: string) => void;
  onChanged: () => void;
};

export function EntityPanel({
  entityId,
  sourceNode,
  exiting,
  intent,
  onIntentTaken,
  onClose,
  onNavigate,
  onChanged,
}: Props) {
  const { state, dispatch, load } = useEntity(entityId, sourceNode?.id, intent, onIntentTaken);
  const className = `k-panel${exiting ? " k-panel--exiting" : ""}`;
  if (sourceNode) return <SourcePanel node={sourceNode} className={className} onClose={onClose} />;

  const { detail, loadFailed, tab, openFact, editing, nameDraft, classDraft, classes, busy, notice, mergeCandidate } =
    state;
  const e = detail?.entity;
  const sameName = state.sameNameOverride ?? detail?.same_name ?? [];
  const currentClassId = classes?.find((c) => c.key === e?.type_key)?.id ?? "";
  const startEdit = () => {
    if (!e) return;
    dispatch({ type: "editStarted", name: e.name });
    const pick = (list: ClassRow[]) =>
      dispatch({ type: "classPicked", id: list.find((c) => c.key === e.type_key)?.id ?? "" });
    if (classes) pick(classes);
    else
      graphApi.ontology().then(
        (o) => {
          dispatch({ type: "classesRead", classes: o.entity_types });
          pick(o.entity_types);
        },
        (err) => logFailure("graph-ontology", err),
      );
  };
  const nameChanged = !!e && nameDraft.trim() !== e.name;
  const classChanged = classDraft !== "" && classDraft !== currentClassId;
  const save = () => {
    if (!e || busy || !nameDraft.trim() || !(nameChanged || classChanged)) return;
    dispatch({ type: "saveStarted" });
    (
      graphApi.updateEntity(
        entityId,
        classChanged ? classDraft : null,
        nameChanged ? nameDraft.trim() : null,
      ) as Promise<{ same_name?: SameName[] }>
    )
      .then(
        (r) => {
          dispatch({ type: "saved", sameName: r.same_name ?? [] });
          load();
          onChanged();
        },
        (err) => {
          logFailure("graph-update-entity", err);
          dispatch({ type: "failed", notice: "Could not save." });
        },
      )
      .finally(() => dispatch({ type: "settled" }));
  };
  const merge = (other: SameName) => {
    dispatch({ type: "mergeStarted" });
    graphApi
      .mergeEntities(other.id, entityId)
      .then(
        () => {
          dispatch({ type: "merged", sameName: sameName.filter((s) => s.id !== other.id) });
          load();
          onChanged();
        },
        (err) => {
          logFailure("graph-merge", err);
          dispatch({ type: "failed", notice: "Could not merge." });
        },
      )
      .finally(() => dispatch({ type: "settled" }));
  };
  const toggle = (id: string) => dispatch({ type: "factToggled", id });
  const factCount = detail?.facts.length ?? 0;
  const hasDerived = !!detail && (detail.derived.length > 0 || detail.blocked.length > 0);
  const tabs = [
    { value: "relations", label: "Relations" },
    { value: "timeline", label: "Timeline" },
    { value: "history", label: "History" },
    ...(hasDerived ? [{ value: "derived", label: "Derived" }] : []),
  ];
  const other: OtherFn = (f) =>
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
        {e && (
          <span
            className={`k-dot${e.shape === "square" ? " k-dot--square" : ""}`}
            style={{ background: classColour(e.color ?? 0) }}
            aria-hidden="true"
          />
        )}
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
          <button
            type="button"
            className="k-icon-button"
            aria-label="Edit"
            title="Rename or change the class"
            onClick={startEdit}
          >
            <Icon name="pencil" size={16} />
          </button>
        )}
        <button type="button" className="k-icon-button" aria-label="Close" onClick={onClose}>
          <Icon name="close" size={16} />
        </button>
      </header>
      <div className="k-panel__body">
        {editing && e && (
          <EditForm
            state={state}
            dispatch={dispatch}
            currentClassId={currentClassId}
            changed={nameChanged || classChanged}
            onSave={save}
          />
        )}
        {notice && (
          <p className="type-label k-muted" role="status">
            {notice}
          </p>
        )}
        {!editing && sameName.length > 0 && e && (
          <SameNames sameName={sameName} busy={busy} dispatch={dispatch} onNavigate={onNavigate} />
        )}
        {detail && (
          <>
            <Tabs
              aria-label="Entity views"
              items={tabs}
              value={tab}
              onValueChange={(v) => dispatch({ type: "tabChosen", tab: v as PanelView })}
            />
            {tab === "relations" && (
              <Relations
                facts={detail.facts}
                openFact={openFact}
                onToggle={toggle}
                other={other}
                onTimeline={() => dispatch({ type: "tabChosen", tab: "timeline" })}
              />
            )}
            {tab === "timeline" && (
              <Timeline facts={detail.facts} openFact={openFact} onToggle={toggle} other={other} />
            )}
            {tab === "history" && <History entityId={entityId} />}
            {tab === "derived" && (
              <DerivedTab
                entityId={entityId}
                derived={detail.derived}
                blocked={detail.blocked}
                openFact={openFact}
                onToggle={toggle}
                onNavigate={onNavigate}
              />
            )}
          </>
        )}
      </div>
      <Modal
        open={mergeCandidate !== null}
        title="Merge into this entity?"
        confirmLabel="Merge"
        onClose={() => dispatch({ type: "mergeClosed" })}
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
