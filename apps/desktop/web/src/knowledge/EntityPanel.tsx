// The side panel of the Graph view: one entity with its class, its current facts, a timeline of its
// dated facts, how the graph learned them and what the reasoner derived; renaming, reclassifying and
// merging a same-named entity into it. A source node shows a short form that opens its record.
import { graphApi, logFailure } from "../api/client";
import { Modal } from "../components/ui";
import type { GraphNode } from "../lib/knowledge";
import { EditForm } from "./entity/EditForm";
import { EntityHead } from "./entity/EntityHead";
import { EntityViews } from "./entity/EntityViews";
import { SameNames } from "./entity/SameNames";
import { SourcePanel } from "./entity/SourcePanel";
import type { ClassRow, SameName } from "./entity/types";
import { useEntity, type PanelIntent } from "./entity/useEntity";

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

// Renaming or reclassifying the entity, and merging a same-named one into it.
function useEntityEdits(
  entityId: string,
  { state, dispatch, load }: ReturnType<typeof useEntity>,
  onChanged: () => void,
) {
  const { detail, nameDraft, classDraft, classes, busy } = state;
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
    graphApi
      .updateEntity(entityId, classChanged ? classDraft : null, nameChanged ? nameDraft.trim() : null)
      .then(
        (r) => {
          dispatch({ type: "saved", sameName: r.same_name });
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
  return { sameName, currentClassId, startEdit, nameChanged, classChanged, save, merge };
}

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
  const entity = useEntity(entityId, sourceNode?.id, intent, onIntentTaken);
  const { state, dispatch } = entity;
  const { sameName, currentClassId, startEdit, nameChanged, classChanged, save, merge } = useEntityEdits(
    entityId,
    entity,
    onChanged,
  );
  const className = `k-panel${exiting ? " k-panel--exiting" : ""}`;
  if (sourceNode) return <SourcePanel node={sourceNode} className={className} onClose={onClose} />;

  const { detail, loadFailed, tab, openFact, editing, busy, notice, mergeCandidate } = state;
  const e = detail?.entity;
  const factCount = detail?.facts.length ?? 0;

  return (
    <aside className={className} aria-label="Entity">
      <EntityHead
        e={e}
        loadFailed={loadFailed}
        factCount={factCount}
        editing={editing}
        onEdit={startEdit}
        onClose={onClose}
      />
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
          <EntityViews
            entityId={entityId}
            detail={detail}
            tab={tab}
            openFact={openFact}
            dispatch={dispatch}
            onNavigate={onNavigate}
          />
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
