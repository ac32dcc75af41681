// One property edited or created: key, label, type signature, temporal semantics, axioms, inverse
// and super-property, description.
import { useMemo } from "react";
import { errorText, graphApi, logFailure } from "../../api/client";
import { Button, Field } from "../../components/ui";
import { classTree } from "../../lib/knowledge";
import { NoticeLine, type KnowledgeNotice } from "../NoticeLine";
import { DeleteRelationButton } from "./DeleteRelationButton";
import { useFormDraft } from "./formDraft";
import { AXIOMS, AxiomsField, RelatedProperties, TypeSignature } from "./PropertyParts";
import { num, nums, type RelationType, type Snapshot } from "./types";

export function PropertyForm({
  prop,
  snapshot,
  notice: carried,
  onSaved,
  onDeleted,
}: {
  prop?: RelationType;
  snapshot: Snapshot;
  notice: KnowledgeNotice;
  onSaved: (id: string | null) => void;
  onDeleted: () => void;
}) {
  const { draft, busy, notice, dispatch, edit } = useFormDraft(
    () => ({
      key: "",
      label: prop?.label ?? "",
      temporal: prop?.temporal ?? "state",
      flags: Object.fromEntries(AXIOMS.map(([k]) => [k, !!prop?.[k]])) as Record<string, boolean>,
      inverse: prop?.inverse_of ?? "",
      sup: prop?.sub_property_of ?? "",
      description: prop?.description ?? "",
      domains: prop?.domains ?? [],
      ranges: prop?.ranges ?? [],
    }),
    carried,
  );
  const { key, label, temporal, flags, inverse, sup, description, domains, ranges } = draft;
  const setBusy = (b: boolean) => dispatch(b ? { type: "started" } : { type: "settled" });
  const setNotice = (n: KnowledgeNotice) => dispatch({ type: "answered", notice: n });
  const options = useMemo(
    () => classTree(snapshot.entity_types).map((r) => ({ cls: r.cls, depth: r.depth })),
    [snapshot.entity_types],
  );
  const others = snapshot.relation_types.filter((r) => r.kind !== "attribute");
  const choices = (current: string) => others.filter((r) => r.id !== prop?.id || r.id === current);
  const name = label.trim() || key.trim() || "?";
  const labelOf = (id: string) => snapshot.relation_types.find((r) => r.id === id)?.label ?? id;
  const save = () => {
    dispatch({ type: "saveStarted" });
    const body = {
      label: label.trim(),
      temporal,
      ...flags,
      inverse_of: num(inverse),
      sub_property_of: num(sup),
      description,
      domains: nums(domains),
      ranges: nums(ranges),
    };
    // A new property answers its id; a saved one nothing to open.
    const call: Promise<string | null> = prop
      ? graphApi.updateRelationType(prop.id, body).then(() => null)
      : graphApi.createRelationType({ ...body, key: key.trim() }).then((r) => r.id);
    call
      .then(
        (id) => {
          setNotice({ tone: "info", text: prop ? "Saved" : "Created" });
          onSaved(id);
        },
        (e) => {
          logFailure("save-relation", e);
          setNotice({ tone: "danger", text: errorText(e, "The property could not be saved.") });
        },
      )
      .finally(() => setBusy(false));
  };
  return (
    <form
      className="k-form"
      aria-label={prop ? prop.label : "New property"}
      onSubmit={(e) => {
        e.preventDefault();
        save();
      }}
    >
      <header className="k-form__head">
        <h2 className="type-subhead">{prop?.label || label.trim() || "New property"}</h2>
        {prop?.builtin && <span className="k-badge">built-in</span>}
        {prop && <span className="type-label k-muted">{prop.usage} in use</span>}
      </header>
      {!prop && (
        <Field label="Key" hint="lowercase_snake_case" layout="stacked" className="k-field">
          {(c) => <input {...c} placeholder="signed_with" value={key} onChange={(e) => edit("key", e.target.value)} />}
        </Field>
      )}
      <Field label="Label" layout="stacked" className="k-field">
        {(c) => <input {...c} value={label} onChange={(e) => edit("label", e.target.value)} />}
      </Field>
      <TypeSignature
        options={options}
        domains={domains}
        ranges={ranges}
        onDomains={(v) => edit("domains", v)}
        onRanges={(v) => edit("ranges", v)}
      />
      <Field label="Temporal semantics" layout="stacked" className="k-field">
        {(c) => (
          <select {...c} value={temporal} onChange={(e) => edit("temporal", e.target.value)}>
            <option value="state">State (has interval)</option>
            <option value="event">Event (point in time)</option>
            <option value="eternal">Eternal (timeless)</option>
          </select>
        )}
      </Field>
      <AxiomsField flags={flags} onFlags={(f) => edit("flags", f)} />
      <RelatedProperties
        name={name}
        inverse={inverse}
        sup={sup}
        choices={choices}
        labelOf={labelOf}
        onInverse={(v) => edit("inverse", v)}
        onSup={(v) => edit("sup", v)}
      />
      <Field label="Description" hint="Goes into the extraction prompt." layout="stacked" className="k-field">
        {(c) => <textarea {...c} rows={3} value={description} onChange={(e) => edit("description", e.target.value)} />}
      </Field>
      <div className="k-row">
        <Button type="submit" variant="primary" disabled={busy || !label.trim() || (!prop && !key.trim())}>
          Save
        </Button>
        {prop && !prop.builtin && (
          <DeleteRelationButton
            noun="property"
            relation={prop}
            busy={busy}
            setBusy={setBusy}
            label="delete-relation"
            fallback="The property could not be deleted."
            onDone={onDeleted}
            setNotice={setNotice}
          />
        )}
      </div>
      <NoticeLine notice={notice} />
    </form>
  );
}
