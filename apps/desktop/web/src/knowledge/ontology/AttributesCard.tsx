// The attributes of a class (literal values, like a salary), each edited in place, and a new one.
import { useState } from "react";
import { errorText, graphApi, logFailure } from "../../api/client";
import { Button, Field } from "../../components/ui";
import { Icon } from "../../components/Icon";
import { NoticeLine, type KnowledgeNotice } from "../NoticeLine";
import { DeleteRelationButton } from "./DeleteRelationButton";
import { useFormDraft } from "./formDraft";
import type { EntityType, RelationType } from "./types";

const VALUE_TYPES: Array<[string, string]> = [
  ["text", "Text"],
  ["number", "Number"],
  ["date", "Date"],
  ["bool", "Yes / no"],
];

export function AttributesCard({
  cls,
  relations,
  onChanged,
}: {
  cls: EntityType;
  relations: RelationType[];
  onChanged: () => void;
}) {
  const [open, setOpen] = useState<string | "new" | null>(null);
  const attrs = relations.filter((r) => r.kind === "attribute" && r.domains.includes(cls.id));
  return (
    <section className="k-onto__card" aria-label="Attributes">
      <h3 className="type-label">Attributes{attrs.length > 0 ? ` ${attrs.length}` : ""}</h3>
      <p className="type-label k-muted">Literal values of this class, like a salary.</p>
      {attrs.map((a) =>
        open === a.id ? (
          <AttributeForm
            key={a.id}
            attr={a}
            cls={cls}
            onDone={() => (setOpen(null), onChanged())}
            onCancel={() => setOpen(null)}
          />
        ) : (
          <button key={a.id} type="button" className="k-tree__item" onClick={() => setOpen(a.id)}>
            {a.label} <span className="k-badge">{VALUE_TYPES.find(([v]) => v === a.datatype)?.[1] ?? "Text"}</span>
            {a.unit && <span className="type-label">{a.unit}</span>}
            {a.functional && (
              <span className="k-badge" aria-label="single-valued">
                1:1
              </span>
            )}
            <span className="type-label k-muted">{a.usage} in use</span>
          </button>
        ),
      )}
      {open === "new" ? (
        <AttributeForm cls={cls} onDone={() => (setOpen(null), onChanged())} onCancel={() => setOpen(null)} />
      ) : (
        <button type="button" className="k-tree__item" onClick={() => setOpen("new")}>
          <Icon name="plus" size={16} /> New attribute
        </button>
      )}
    </section>
  );
}

function AttributeForm({
  attr,
  cls,
  onDone,
  onCancel,
}: {
  attr?: RelationType;
  cls: EntityType;
  onDone: () => void;
  onCancel: () => void;
}) {
  const { draft, busy, notice, dispatch, edit } = useFormDraft(() => ({
    key: "",
    label: attr?.label ?? "",
    datatype: attr?.datatype ?? "text",
    unit: attr?.unit ?? "",
    functional: attr ? attr.functional : true,
    description: attr?.description ?? "",
  }));
  const { key, label, datatype, unit, functional, description } = draft;
  const setBusy = (b: boolean) => dispatch(b ? { type: "started" } : { type: "settled" });
  const setNotice = (n: KnowledgeNotice) => dispatch({ type: "answered", notice: n });
  const save = () => {
    setBusy(true);
    const body = {
      label: label.trim(),
      functional,
      inverse_functional: false,
      description,
      datatype,
      unit: unit.trim() || null,
    };
    const call = attr
      ? graphApi.updateRelationType(attr.id, { ...body, temporal: attr.temporal })
      : graphApi.createRelationType({
          ...body,
          key: key.trim(),
          kind: "attribute",
          domains: [Number(cls.id)],
          temporal: "state",
        });
    call
      .then(onDone, (e) => {
        logFailure("save-attribute", e);
        setNotice({ tone: "danger", text: errorText(e, "The attribute could not be saved.") });
      })
      .finally(() => setBusy(false));
  };
  return (
    <form
      className="k-form k-form--inline"
      aria-label={attr ? attr.label : "New attribute"}
      onSubmit={(e) => {
        e.preventDefault();
        save();
      }}
    >
      <div className="k-row">
        {!attr && (
          <Field label="Key" layout="stacked" className="k-field">
            {(c) => <input {...c} placeholder="salary" value={key} onChange={(e) => edit("key", e.target.value)} />}
          </Field>
        )}
        <Field label="Label" layout="stacked" className="k-field">
          {(c) => <input {...c} value={label} onChange={(e) => edit("label", e.target.value)} />}
        </Field>
      </div>
      <div className="k-row">
        <Field label="Value type" layout="stacked" className="k-field">
          {(c) => (
            <select
              {...c}
              value={datatype}
              onChange={(e) => VALUE_TYPES.some(([v]) => v === e.target.value) && edit("datatype", e.target.value)}
            >
              {VALUE_TYPES.map(([v, l]) => (
                <option key={v} value={v}>
                  {l}
                </option>
              ))}
            </select>
          )}
        </Field>
        <Field label="Unit" hint="Optional, like EUR or %." layout="stacked" className="k-field">
          {(c) => <input {...c} value={unit} onChange={(e) => edit("unit", e.target.value)} />}
        </Field>
      </div>
      <label className="k-check">
        <input type="checkbox" checked={functional} onChange={(e) => edit("functional", e.target.checked)} />
        Single-valued — a new value closes the previous one
      </label>
      <Field label="Description" layout="stacked" className="k-field">
        {(c) => <textarea {...c} rows={2} value={description} onChange={(e) => edit("description", e.target.value)} />}
      </Field>
      <div className="k-row">
        <Button type="submit" variant="primary" disabled={busy || !label.trim() || (!attr && !key.trim())}>
          Save
        </Button>
        <Button onClick={onCancel}>Cancel</Button>
        {attr && (
          <DeleteRelationButton
            noun="attribute"
            relation={attr}
            busy={busy}
            setBusy={setBusy}
            label="delete-attribute"
            fallback="The attribute could not be deleted."
            onDone={onDone}
            setNotice={setNotice}
          />
        )}
      </div>
      <NoticeLine notice={notice} />
    </form>
  );
}
