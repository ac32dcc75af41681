// One class edited or created: key, label, shape and colour, parents, disjoint classes, description.
import { useMemo, useReducer, useState } from "react";
import { errorText, graphApi, logFailure } from "../../api/client";
import { DeleteQuestion } from "../../components/DeleteQuestion";
import { Button, Field, Popover, SegmentedControl, usePopover } from "../../components/ui";
import { classColour } from "../../lib/graph";
import { classTree, defaultClassColour, descendants } from "../../lib/knowledge";
import { NoticeLine, type KnowledgeNotice } from "../NoticeLine";
import { ClassDot } from "./ClassDot";
import { ClassPicker } from "./ClassPicker";
import { nums, type EntityType } from "./types";

// The form's drafts. A new class takes its key's colour until one is picked by hand.
type Draft = {
  key: string;
  label: string;
  color: number;
  byHand: boolean;
  shape: string;
  parents: string[];
  disjoint: string[];
  description: string;
  busy: boolean;
  notice: KnowledgeNotice;
};
type DraftAction =
  | { type: "keyTyped"; key: string }
  | { type: "labelTyped"; label: string }
  | { type: "colourPicked"; color: number }
  | { type: "shapeChosen"; shape: string }
  | { type: "parentsChosen"; parents: string[] }
  | { type: "disjointChosen"; disjoint: string[] }
  | { type: "described"; description: string }
  | { type: "saveStarted" }
  | { type: "deleteStarted" }
  | { type: "answered"; notice: KnowledgeNotice }
  | { type: "settled" };

export function classDraftReducer(d: Draft, a: DraftAction): Draft {
  switch (a.type) {
    case "keyTyped":
      return { ...d, key: a.key, color: d.byHand ? d.color : defaultClassColour(a.key) };
    case "labelTyped":
      return { ...d, label: a.label };
    case "colourPicked":
      return { ...d, color: a.color, byHand: true };
    case "shapeChosen":
      return { ...d, shape: a.shape };
    case "parentsChosen":
      return { ...d, parents: a.parents };
    case "disjointChosen":
      return { ...d, disjoint: a.disjoint };
    case "described":
      return { ...d, description: a.description };
    case "saveStarted":
      return { ...d, busy: true, notice: null };
    case "deleteStarted":
      return { ...d, busy: true };
    case "answered":
      return { ...d, notice: a.notice };
    case "settled":
      return { ...d, busy: false };
  }
}

type Props = {
  cls?: EntityType;
  parent: string | null;
  classes: EntityType[];
  notice: KnowledgeNotice;
  onSaved: (id: string | null) => void;
  onSubclass: (id: string) => void;
  onDeleted: () => void;
};

// The form's drafts, first filled from the class (or the parent a new one goes under), and its save
// and delete.
function useClassDraft({ cls, parent, classes, notice: carried, onSaved, onDeleted }: Omit<Props, "onSubclass">) {
  const [d, dispatch] = useReducer(classDraftReducer, null, () => ({
    key: "",
    label: cls?.label ?? "",
    color: cls ? cls.color : defaultClassColour(""),
    byHand: !!cls,
    shape: cls?.shape ?? "circle",
    parents: cls ? cls.parents : parent ? [parent] : [],
    disjoint: cls?.disjoint ?? [],
    description: cls?.description ?? "",
    busy: false,
    notice: carried,
  }));
  const { key, label, color, shape, parents, disjoint, description } = d;
  const options = useMemo(() => {
    const out = cls ? descendants(classes, cls.id) : new Set<string>();
    return classTree(classes)
      .filter((r) => !out.has(String(r.cls.id)))
      .map((r) => ({ cls: r.cls, depth: r.depth }));
  }, [classes, cls]);
  const save = () => {
    dispatch({ type: "saveStarted" });
    const body = { label: label.trim(), color, shape, parents: nums(parents), disjoint: nums(disjoint), description };
    // A new class answers its id; a saved one nothing to open.
    const call: Promise<string | null> = cls
      ? graphApi.updateEntityType(cls.id, body).then(() => null)
      : graphApi.createEntityType({ ...body, key: key.trim() }).then((r) => r.id);
    call
      .then(
        (id) => {
          dispatch({ type: "answered", notice: { tone: "info", text: cls ? "Saved" : "Created" } });
          onSaved(id);
        },
        (e) => {
          logFailure("save-class", e);
          dispatch({
            type: "answered",
            notice: { tone: "danger", text: errorText(e, "The class could not be saved.") },
          });
        },
      )
      .finally(() => dispatch({ type: "settled" }));
  };
  const remove = () => {
    if (!cls) return;
    dispatch({ type: "deleteStarted" });
    graphApi
      .deleteEntityType(cls.id)
      .then(onDeleted, (e) => {
        logFailure("delete-class", e);
        dispatch({
          type: "answered",
          notice: { tone: "danger", text: errorText(e, "The class could not be deleted.") },
        });
      })
      .finally(() => dispatch({ type: "settled" }));
  };
  return { d, dispatch, options, save, remove };
}

export function ClassForm({ cls, parent, classes, notice, onSaved, onSubclass, onDeleted }: Props) {
  const { d, dispatch, options, save, remove } = useClassDraft({ cls, parent, classes, notice, onSaved, onDeleted });
  const { key, label, color, shape, parents, disjoint, description, busy } = d;
  const [asking, setAsking] = useState(false);
  const clash = parents.some((p) => disjoint.includes(p));
  return (
    <form
      className="k-form"
      aria-label={cls ? cls.label : "New class"}
      onSubmit={(e) => {
        e.preventDefault();
        save();
      }}
    >
      <header className="k-form__head">
        <ClassDot color={color} shape={shape} />
        <h2 className="type-subhead">{label.trim() || cls?.label || "New class"}</h2>
        {cls?.builtin && <span className="k-badge">built-in</span>}
        {cls && <span className="type-label k-muted">{cls.usage} in use</span>}
      </header>
      {!cls && (
        <Field label="Key" hint="lowercase_snake_case" layout="stacked" className="k-field">
          {(c) => (
            <input
              {...c}
              placeholder="contract"
              value={key}
              onChange={(e) => dispatch({ type: "keyTyped", key: e.target.value })}
            />
          )}
        </Field>
      )}
      <Field label="Label" layout="stacked" className="k-field">
        {(c) => (
          <input {...c} value={label} onChange={(e) => dispatch({ type: "labelTyped", label: e.target.value })} />
        )}
      </Field>
      <div className="k-field">
        <span className="type-label">Shape and colour</span>
        <div className="k-row">
          <ColourPicker color={color} shape={shape} onPick={(c) => dispatch({ type: "colourPicked", color: c })} />
          <SegmentedControl
            aria-label="Shape"
            size="compact"
            items={[
              { value: "circle", label: "Circle" },
              { value: "square", label: "Square" },
            ]}
            value={shape}
            onValueChange={(v) => dispatch({ type: "shapeChosen", shape: v })}
          />
        </div>
      </div>
      <div className="k-field">
        <span className="type-label">Parent class</span>
        <ClassPicker
          label="Parent classes"
          empty="(top level)"
          options={options}
          value={parents}
          onChange={(v) => dispatch({ type: "parentsChosen", parents: v })}
        />
        {parents.length > 1 && <span className="type-label k-muted">Shown in the tree under the first one.</span>}
      </div>
      <div className="k-field">
        <span className="type-label">Cannot also be</span>
        <ClassPicker
          label="Disjoint classes"
          empty="No class excluded"
          options={options}
          value={disjoint}
          onChange={(v) => dispatch({ type: "disjointChosen", disjoint: v })}
        />
        <span className="type-label k-muted">Classes nothing can be at the same time.</span>
        {clash && <span className="type-label k-error">Disjoint with its own parent — nothing can satisfy it.</span>}
      </div>
      <Field label="Description" hint="Goes into the extraction prompt." layout="stacked" className="k-field">
        {(c) => (
          <textarea
            {...c}
            rows={3}
            value={description}
            onChange={(e) => dispatch({ type: "described", description: e.target.value })}
          />
        )}
      </Field>
      <div className="k-row">
        <Button type="submit" variant="primary" disabled={busy || !label.trim() || (!cls && !key.trim())}>
          Save
        </Button>
        {cls && <Button onClick={() => onSubclass(cls.id)}>+ Sub-class</Button>}
        {cls && !cls.builtin && (
          <Button
            className="k-danger"
            disabled={busy || cls.usage > 0}
            title={cls.usage > 0 ? "In use — cannot delete" : undefined}
            onClick={() => setAsking(true)}
          >
            Delete
          </Button>
        )}
      </div>
      {cls && (
        <DeleteQuestion
          open={asking}
          title="Delete this class?"
          onCancel={() => setAsking(false)}
          onDelete={() => {
            setAsking(false);
            remove();
          }}
        >
          {`“${cls.label}” will be removed from the ontology. This cannot be undone.`}
        </DeleteQuestion>
      )}
      <NoticeLine notice={d.notice} />
    </form>
  );
}

function ColourPicker({ color, shape, onPick }: { color: number; shape: string; onPick: (c: number) => void }) {
  const pop = usePopover("top left");
  return (
    <Popover
      popover={pop}
      label="Class colour"
      trigger={
        <button
          type="button"
          className="k-well"
          title={`Colour ${color + 1} of 16`}
          aria-label={`Colour ${color + 1} of 16`}
          onClick={() => pop.toggle()}
        >
          <ClassDot color={color} shape={shape} />
        </button>
      }
    >
      <div className="k-palette" role="group" aria-label="Palette">
        {Array.from({ length: 16 }, (_, i) => (
          <button
            key={i}
            type="button"
            className="k-swatch"
            title={`Colour ${i + 1}`}
            aria-label={`Colour ${i + 1}`}
            aria-pressed={i === color}
            style={{ background: classColour(i) }}
            onClick={() => {
              onPick(i);
              pop.close();
            }}
          />
        ))}
      </div>
    </Popover>
  );
}
