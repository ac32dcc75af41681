// The Ontology sub-view: classes in a tree and properties in a list, one class (with its attributes and
// instances) or one property edited at a time, and the tool cards Import, Refine types and Unmatched.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { errorText, graphApi, logFailure } from "../api/client";
import { Button, EmptyState, Pager, Popover, SegmentedControl, usePopover } from "../components/ui";
import { Icon } from "../components/Icon";
import { navigate } from "../frame/useRoute";
import { classColour } from "../lib/graph";
import { classTree, defaultClassColour, descendants } from "../lib/knowledge";
import { knowledgeLink } from "../lib/route";
import { NoticeLine, type KnowledgeNotice } from "./NoticeLine";
import { ImportCard, RefineCard, UnmatchedCard } from "./OntologyTools";
import { useGraphEvents } from "./useGraphEvents";
import { counted } from "../lib/format";

export type EntityType = {
  id: string;
  key: string;
  label: string;
  description: string | null;
  color: number;
  shape: string;
  parents: string[];
  primary_parent: string | null;
  disjoint: string[];
  builtin: boolean;
  usage: number;
};
export type RelationType = {
  id: string;
  key: string;
  label: string;
  description: string | null;
  kind: string;
  temporal: string;
  functional: boolean;
  inverse_functional: boolean;
  is_transitive: boolean;
  is_symmetric: boolean;
  is_asymmetric: boolean;
  is_irreflexive: boolean;
  inverse_of: string | null;
  sub_property_of: string | null;
  domains: string[];
  ranges: string[];
  datatype: string | null;
  unit: string | null;
  builtin: boolean;
  usage: number;
};
export type Miss = { kind: string; key: string; count: number; example: string | null };
export type Snapshot = { entity_types: EntityType[]; relation_types: RelationType[]; misses: Miss[]; dismissed_misses: Miss[] };

type Selection =
  | { kind: "none" }
  | { kind: "class"; id: string }
  | { kind: "new-class"; parent: string | null }
  | { kind: "property"; id: string }
  | { kind: "new-property" }
  | { kind: "tool"; tool: "import" | "refine" | "misses" };

const RELOAD = ["ontology"];
const num = (id: string | null | undefined) => (id === null || id === undefined || id === "" ? null : Number(id));
const nums = (ids: string[]) => ids.map(Number);

export function ClassDot({ color, shape }: { color: number; shape?: string | null }) {
  return <span className={`k-dot${shape === "circle" ? "" : " k-dot--square"}`} style={{ background: classColour(color) }} aria-hidden="true" />;
}

export function OntologyEditor() {
  const [snap, setSnap] = useState<Snapshot | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [sel, setSel] = useState<Selection>({ kind: "none" });
  const [mode, setMode] = useState<"classes" | "properties">("classes");
  const [filter, setFilter] = useState("");
  const [folded, setFolded] = useState<Set<string>>(() => new Set());
  // A created class or property is shown in a fresh form that still says it was created.
  const [carried, setCarried] = useState<KnowledgeNotice>(null);
  const pick = (s: Selection) => {
    setCarried(null);
    setSel(s);
  };
  const created = (s: Selection) => {
    setCarried({ tone: "info", text: "Created" });
    setSel(s);
  };

  const load = useCallback(() => {
    (graphApi.ontology() as Promise<Snapshot>).then(
      (s) => {
        setSnap(s);
        setLoadFailed(false);
      },
      (e) => {
        logFailure("ontology", e);
        setLoadFailed(true);
      },
    );
  }, []);
  useEffect(load, [load]);
  useGraphEvents(RELOAD, load);

  if (!snap) return loadFailed ? <EmptyState icon="graph" headline="The ontology could not be read" description="Try again in a moment." /> : null;

  const classes = snap.entity_types;
  const properties = snap.relation_types.filter((r) => r.kind !== "attribute");
  const f = filter.trim().toLowerCase();
  const match = (x: { label: string; key: string }) => x.label.toLowerCase().includes(f) || x.key.toLowerCase().includes(f);
  const tree = classTree(classes);
  const hiddenBy = (id: string): boolean => {
    const c = classes.find((x) => x.id === id);
    const p = c?.primary_parent;
    if (!p || !classes.some((x) => x.id === p)) return false;
    return folded.has(p) || hiddenBy(p);
  };
  const current = (s: Selection) => JSON.stringify(s) === JSON.stringify(sel);

  const classRow = (c: EntityType, depth: number, hasChildren: boolean, foldable: boolean) => (
    <div key={c.id} className="k-tree__row" style={{ paddingLeft: `${depth * 14}px` }}>
      {foldable && hasChildren ? (
        <button
          type="button"
          className="k-tree__fold"
          aria-expanded={!folded.has(c.id)}
          aria-label={`${folded.has(c.id) ? "Unfold" : "Fold"} ${c.label}`}
          onClick={() =>
            setFolded((s) => {
              const n = new Set(s);
              if (n.has(c.id)) n.delete(c.id);
              else n.add(c.id);
              return n;
            })
          }
        >
          {folded.has(c.id) ? "▸" : "▾"}
        </button>
      ) : (
        <span className="k-tree__fold" aria-hidden="true" />
      )}
      <button type="button" className="k-tree__item" aria-current={current({ kind: "class", id: c.id }) ? "true" : undefined} onClick={() => pick({ kind: "class", id: c.id })}>
        <ClassDot color={c.color} shape={c.shape} />
        {c.label}
      </button>
    </div>
  );
  const propertyRow = (r: RelationType) => (
    <div key={r.id} className="k-tree__row">
      <button type="button" className="k-tree__item" aria-current={current({ kind: "property", id: r.id }) ? "true" : undefined} onClick={() => pick({ kind: "property", id: r.id })}>
        {r.label}
        {r.functional && (
          <span className="k-badge" aria-label="functional">
            1:1
          </span>
        )}
      </button>
    </div>
  );

  let detail: ReactNode;
  const selectedClass = sel.kind === "class" ? classes.find((c) => c.id === sel.id) : undefined;
  const selectedProperty = sel.kind === "property" ? snap.relation_types.find((r) => r.id === sel.id) : undefined;
  if (selectedClass || sel.kind === "new-class") {
    const key = selectedClass ? `c${selectedClass.id}` : `new-${sel.kind === "new-class" ? sel.parent : ""}`;
    detail = (
      <div className="k-onto__grid">
        <div className="k-onto__card">
          <ClassForm
            key={key}
            cls={selectedClass}
            parent={sel.kind === "new-class" ? sel.parent : null}
            classes={classes}
            notice={carried}
            onSaved={(id) => (load(), id && created({ kind: "class", id }))}
            onSubclass={(id) => pick({ kind: "new-class", parent: id })}
            onDeleted={load}
          />
        </div>
        {selectedClass && (
          <div className="k-onto__side">
            <AttributesCard key={`a${selectedClass.id}`} cls={selectedClass} relations={snap.relation_types} onChanged={load} />
            <InstancesCard key={`i${selectedClass.id}`} cls={selectedClass} />
          </div>
        )}
      </div>
    );
  } else if (selectedProperty || sel.kind === "new-property") {
    detail = (
      <div className="k-onto__card k-onto__card--narrow">
        <PropertyForm
          key={selectedProperty ? `p${selectedProperty.id}` : "new"}
          prop={selectedProperty}
          snapshot={snap}
          notice={carried}
          onSaved={(id) => (load(), id && created({ kind: "property", id }))}
          onDeleted={load}
        />
      </div>
    );
  } else if (sel.kind === "tool") {
    detail =
      sel.tool === "import" ? (
        <div className="k-onto__card k-onto__card--narrow">
          <ImportCard onChanged={load} />
        </div>
      ) : sel.tool === "refine" ? (
        <div className="k-onto__card k-onto__card--medium">
          <RefineCard onChanged={load} />
        </div>
      ) : (
        <div className="k-onto__card k-onto__card--narrow">
          <UnmatchedCard misses={snap.misses} dismissed={snap.dismissed_misses} onChanged={load} />
        </div>
      );
  } else {
    detail = (
      <div className="k-onto__card">
        <h2 className="type-subhead">Ontology</h2>
        <p className="type-body">
          {classes.length} classes · {properties.length} properties
        </p>
        <p className="type-body k-muted">Pick a class or property on the left.</p>
      </div>
    );
  }

  const tool = (t: "import" | "refine" | "misses", label: string, icon: string, badge?: ReactNode) => (
    <button type="button" className="k-tree__item" aria-current={current({ kind: "tool", tool: t }) ? "true" : undefined} onClick={() => pick({ kind: "tool", tool: t })}>
      <Icon name={icon} size={16} />
      {label}
      {badge}
    </button>
  );

  return (
    <div className="k-onto">
      <nav className="k-onto__rail" aria-label="Ontology">
        <div className="k-onto__filter">
          <Icon name="search" size={16} />
          <input placeholder="Filter" aria-label="Filter classes and properties" value={filter} onChange={(e) => setFilter(e.target.value)} />
        </div>
        <SegmentedControl
          aria-label="Classes or properties"
          size="compact"
          items={[
            { value: "classes", label: "Classes" },
            { value: "properties", label: "Properties" },
          ]}
          value={mode}
          onValueChange={(v) => setMode(v as "classes" | "properties")}
        />
        <div className="k-onto__list">
          {f ? (
            <>
              <h3 className="type-label k-muted">Classes</h3>
              {classes.filter(match).map((c) => classRow(c, 0, false, false))}
              {classes.filter(match).length === 0 && <p className="type-label k-muted">No classes match</p>}
              <h3 className="type-label k-muted">Properties</h3>
              {properties.filter(match).map(propertyRow)}
              {properties.filter(match).length === 0 && <p className="type-label k-muted">No properties match</p>}
            </>
          ) : (
            <>
              <button type="button" className="k-tree__item" onClick={() => pick(mode === "classes" ? { kind: "new-class", parent: null } : { kind: "new-property" })}>
                <Icon name="plus" size={16} />
                {mode === "classes" ? "New class" : "New property"}
              </button>
              {mode === "classes"
                ? tree.filter((r) => !hiddenBy(String(r.cls.id))).map((r) => classRow(r.cls, r.depth, r.hasChildren, true))
                : properties.map(propertyRow)}
              {mode === "classes" && classes.length === 0 && <p className="type-label k-muted">No classes match</p>}
              {mode === "properties" && properties.length === 0 && <p className="type-label k-muted">No properties match</p>}
            </>
          )}
        </div>
        <div className="k-onto__foot">
          {tool("import", "Import", "download")}
          {tool("refine", "Refine types", "wand")}
          {tool(
            "misses",
            "Unmatched",
            "layers",
            snap.misses.length > 0 ? (
              <span className="k-badge k-badge--danger">
                <span aria-hidden="true">{snap.misses.length}</span>
                <span className="sr-only">{snap.misses.length} unmatched</span>
              </span>
            ) : undefined,
          )}
        </div>
      </nav>
      <div className="k-onto__detail">{detail}</div>
    </div>
  );
}

function Field({ label, hint, error, children }: { label: string; hint?: string; error?: string; children: ReactNode }) {
  return (
    <label className="k-field">
      <span className="type-label">{label}</span>
      {children}
      {hint && <span className="type-label k-muted">{hint}</span>}
      {error && <span className="type-label k-error">{error}</span>}
    </label>
  );
}

function ColourPicker({ color, shape, onPick }: { color: number; shape: string; onPick: (c: number) => void }) {
  const pop = usePopover("top left");
  return (
    <Popover
      popover={pop}
      label="Class colour"
      trigger={
        <button type="button" className="k-well" title={`Colour ${color + 1} of 16`} aria-label={`Colour ${color + 1} of 16`} onClick={() => pop.toggle()}>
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

// Chosen classes as chips over a search field with a list of at most eight options.
export function ClassPicker({ label, empty, options, value, onChange }: { label: string; empty: string; options: Array<{ cls: EntityType; depth: number }>; value: string[]; onChange: (v: string[]) => void }) {
  const [text, setText] = useState("");
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const q = text.trim().toLowerCase();
  const shown = options.filter((o) => o.cls.label.toLowerCase().includes(q));
  const visible = shown.slice(0, 8);
  const toggle = (id: string) => {
    onChange(value.includes(id) ? value.filter((v) => v !== id) : [...value, id]);
    setText("");
    setActive(0);
    input.current?.focus();
  };
  const byId = (id: string) => options.find((o) => o.cls.id === id)?.cls;
  return (
    <div className="k-picker">
      <div className="k-picker__chips">
        {value.length === 0 && <span className="type-label k-muted">{empty}</span>}
        {value.map((id) => (
          <button key={id} type="button" className="k-chip" aria-label={`Remove ${byId(id)?.label ?? id}`} onClick={() => onChange(value.filter((v) => v !== id))}>
            {byId(id)?.label ?? id} <Icon name="close" size={12} />
          </button>
        ))}
      </div>
      <input
        ref={input}
        role="combobox"
        aria-autocomplete="list"
        aria-expanded={open}
        aria-label={label}
        placeholder="Search classes…"
        value={text}
        onFocus={() => setOpen(true)}
        onBlur={() => setOpen(false)}
        onChange={(e) => {
          setText(e.target.value);
          setActive(0);
          setOpen(true);
        }}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            setOpen(false);
            input.current?.blur();
          } else if (e.key === "ArrowDown") {
            e.preventDefault();
            setActive((a) => Math.min(visible.length - 1, a + 1));
          } else if (e.key === "ArrowUp") {
            e.preventDefault();
            setActive((a) => Math.max(0, a - 1));
          } else if (e.key === "Enter") {
            e.preventDefault();
            if (visible[active]) toggle(visible[active].cls.id);
          } else if (e.key === "Backspace" && text === "" && value.length > 0) {
            onChange(value.slice(0, -1));
          }
        }}
      />
      {open && (
        <div className="k-picker__list" role="listbox" aria-label={label}>
          {visible.length === 0 && <p className="type-label k-muted">No matches</p>}
          {visible.map((o, i) => (
            <div
              key={o.cls.id}
              role="option"
              aria-selected={i === active}
              className="k-picker__option"
              style={{ paddingLeft: q ? undefined : `${o.depth * 14 + 8}px` }}
              onMouseEnter={() => setActive(i)}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => toggle(o.cls.id)}
            >
              {o.cls.label}
              {value.includes(o.cls.id) && " ✓"}
            </div>
          ))}
          {shown.length > 8 && <p className="type-label k-muted">{shown.length - 8} more — keep typing</p>}
        </div>
      )}
    </div>
  );
}

function ClassForm({
  cls,
  parent,
  classes,
  notice: carried,
  onSaved,
  onSubclass,
  onDeleted,
}: {
  cls?: EntityType;
  parent: string | null;
  classes: EntityType[];
  notice: KnowledgeNotice;
  onSaved: (id: string | null) => void;
  onSubclass: (id: string) => void;
  onDeleted: () => void;
}) {
  const [key, setKey] = useState("");
  const [label, setLabel] = useState(cls?.label ?? "");
  const [color, setColor] = useState(cls ? cls.color : defaultClassColour(""));
  const [byHand, setByHand] = useState(!!cls);
  const [shape, setShape] = useState(cls?.shape ?? "circle");
  const [parents, setParents] = useState<string[]>(cls ? cls.parents : parent ? [parent] : []);
  const [disjoint, setDisjoint] = useState<string[]>(cls?.disjoint ?? []);
  const [description, setDescription] = useState(cls?.description ?? "");
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<KnowledgeNotice>(carried);
  const options = useMemo(() => {
    const out = cls ? descendants(classes, cls.id) : new Set<string>();
    return classTree(classes)
      .filter((r) => !out.has(String(r.cls.id)))
      .map((r) => ({ cls: r.cls, depth: r.depth }));
  }, [classes, cls]);
  const save = () => {
    setBusy(true);
    setNotice(null);
    const body = { label: label.trim(), color, shape, parents: nums(parents), disjoint: nums(disjoint), description };
    const call = cls ? graphApi.updateEntityType(cls.id, body) : graphApi.createEntityType({ ...body, key: key.trim() });
    (call as Promise<{ id?: string } | null>)
      .then(
        (r) => {
          setNotice({ tone: "info", text: cls ? "Saved" : "Created" });
          onSaved(cls ? null : (r?.id ?? null));
        },
        (e) => {
          logFailure("save-class", e);
          setNotice({ tone: "danger", text: errorText(e, "The class could not be saved.") });
        },
      )
      .finally(() => setBusy(false));
  };
  const remove = () => {
    if (!cls) return;
    setBusy(true);
    graphApi
      .deleteEntityType(cls.id)
      .then(onDeleted, (e) => {
        logFailure("delete-class", e);
        setNotice({ tone: "danger", text: errorText(e, "The class could not be deleted.") });
      })
      .finally(() => setBusy(false));
  };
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
        <Field label="Key" hint="lowercase_snake_case">
          <input
            placeholder="contract"
            value={key}
            onChange={(e) => {
              setKey(e.target.value);
              if (!byHand) setColor(defaultClassColour(e.target.value));
            }}
          />
        </Field>
      )}
      <Field label="Label">
        <input value={label} onChange={(e) => setLabel(e.target.value)} />
      </Field>
      <div className="k-field">
        <span className="type-label">Shape and colour</span>
        <div className="k-row">
          <ColourPicker
            color={color}
            shape={shape}
            onPick={(c) => {
              setColor(c);
              setByHand(true);
            }}
          />
          <SegmentedControl
            aria-label="Shape"
            size="compact"
            items={[
              { value: "circle", label: "Circle" },
              { value: "square", label: "Square" },
            ]}
            value={shape}
            onValueChange={setShape}
          />
        </div>
      </div>
      <div className="k-field">
        <span className="type-label">Parent class</span>
        <ClassPicker label="Parent classes" empty="(top level)" options={options} value={parents} onChange={setParents} />
        {parents.length > 1 && <span className="type-label k-muted">Shown in the tree under the first one.</span>}
      </div>
      <div className="k-field">
        <span className="type-label">Cannot also be</span>
        <ClassPicker label="Disjoint classes" empty="No class excluded" options={options} value={disjoint} onChange={setDisjoint} />
        <span className="type-label k-muted">Classes nothing can be at the same time.</span>
        {clash && <span className="type-label k-error">Disjoint with its own parent — nothing can satisfy it.</span>}
      </div>
      <Field label="Description" hint="Goes into the extraction prompt.">
        <textarea rows={3} value={description} onChange={(e) => setDescription(e.target.value)} />
      </Field>
      <div className="k-row">
        <Button type="submit" variant="primary" disabled={busy || !label.trim() || (!cls && !key.trim())}>
          Save
        </Button>
        {cls && <Button onClick={() => onSubclass(cls.id)}>+ Sub-class</Button>}
        {cls && !cls.builtin && (
          <Button className="k-danger" disabled={busy || cls.usage > 0} title={cls.usage > 0 ? "In use — cannot delete" : undefined} onClick={remove}>
            Delete
          </Button>
        )}
      </div>
      <NoticeLine notice={notice} />
    </form>
  );
}

// Deletes a relation or attribute that nothing uses; a failure shows under the form.
function DeleteRelationButton({
  relation,
  busy,
  setBusy,
  label,
  fallback,
  onDone,
  setNotice,
}: {
  relation: RelationType;
  busy: boolean;
  setBusy: (b: boolean) => void;
  label: string;
  fallback: string;
  onDone: () => void;
  setNotice: (n: KnowledgeNotice) => void;
}) {
  return (
    <Button
      className="k-danger"
      disabled={busy || relation.usage > 0}
      title={relation.usage > 0 ? "In use — cannot delete" : undefined}
      onClick={() => {
        setBusy(true);
        graphApi
          .deleteRelationType(relation.id)
          .then(onDone, (e) => {
            logFailure(label, e);
            setNotice({ tone: "danger", text: errorText(e, fallback) });
          })
          .finally(() => setBusy(false));
      }}
    >
      Delete
    </Button>
  );
}

const VALUE_TYPES: Array<[string, string]> = [
  ["text", "Text"],
  ["number", "Number"],
  ["date", "Date"],
  ["bool", "Yes / no"],
];

function AttributesCard({ cls, relations, onChanged }: { cls: EntityType; relations: RelationType[]; onChanged: () => void }) {
  const [open, setOpen] = useState<string | "new" | null>(null);
  const attrs = relations.filter((r) => r.kind === "attribute" && r.domains.includes(cls.id));
  return (
    <section className="k-onto__card" aria-label="Attributes">
      <h3 className="type-label">Attributes{attrs.length > 0 ? ` ${attrs.length}` : ""}</h3>
      <p className="type-label k-muted">Literal values of this class, like a salary.</p>
      {attrs.map((a) =>
        open === a.id ? (
          <AttributeForm key={a.id} attr={a} cls={cls} onDone={() => (setOpen(null), onChanged())} onCancel={() => setOpen(null)} />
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

function AttributeForm({ attr, cls, onDone, onCancel }: { attr?: RelationType; cls: EntityType; onDone: () => void; onCancel: () => void }) {
  const [key, setKey] = useState("");
  const [label, setLabel] = useState(attr?.label ?? "");
  const [datatype, setDatatype] = useState(attr?.datatype ?? "text");
  const [unit, setUnit] = useState(attr?.unit ?? "");
  const [functional, setFunctional] = useState(attr ? attr.functional : true);
  const [description, setDescription] = useState(attr?.description ?? "");
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<KnowledgeNotice>(null);
  const save = () => {
    setBusy(true);
    const body = { label: label.trim(), functional, inverse_functional: false, description, datatype, unit: unit.trim() || null };
    const call = attr
      ? graphApi.updateRelationType(attr.id, { ...body, temporal: attr.temporal })
      : graphApi.createRelationType({ ...body, key: key.trim(), kind: "attribute", domains: [Number(cls.id)], temporal: "state" });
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
          <Field label="Key">
            <input placeholder="salary" value={key} onChange={(e) => setKey(e.target.value)} />
          </Field>
        )}
        <Field label="Label">
          <input value={label} onChange={(e) => setLabel(e.target.value)} />
        </Field>
      </div>
      <div className="k-row">
        <Field label="Value type">
          <select value={datatype} onChange={(e) => VALUE_TYPES.some(([v]) => v === e.target.value) && setDatatype(e.target.value)}>
            {VALUE_TYPES.map(([v, l]) => (
              <option key={v} value={v}>
                {l}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Unit" hint="Optional, like EUR or %.">
          <input value={unit} onChange={(e) => setUnit(e.target.value)} />
        </Field>
      </div>
      <label className="k-check">
        <input type="checkbox" checked={functional} onChange={(e) => setFunctional(e.target.checked)} />
        Single-valued — a new value closes the previous one
      </label>
      <Field label="Description">
        <textarea rows={2} value={description} onChange={(e) => setDescription(e.target.value)} />
      </Field>
      <div className="k-row">
        <Button type="submit" variant="primary" disabled={busy || !label.trim() || (!attr && !key.trim())}>
          Save
        </Button>
        <Button onClick={onCancel}>Cancel</Button>
        {attr && (
          <DeleteRelationButton relation={attr} busy={busy} setBusy={setBusy} label="delete-attribute" fallback="The attribute could not be deleted." onDone={onDone} setNotice={setNotice} />
        )}
      </div>
      <NoticeLine notice={notice} />
    </form>
  );
}

function InstancesCard({ cls }: { cls: EntityType }) {
  const [page, setPage] = useState(1);
  const [data, setData] = useState<{ entities: Array<{ id: string; name: string; fact_count: number }>; total: number } | null>(null);
  useEffect(() => {
    (graphApi.entityInstances(cls.id, page, 12) as Promise<{ entities: Array<{ id: string; name: string; fact_count: number }>; total: number }>).then(setData, (e) => {
      logFailure("entity-instances", e);
      setData({ entities: [], total: -1 });
    });
  }, [cls.id, page]);
  if (!data || data.total === 0) return null;
  return (
    <section className="k-onto__card" aria-label="Instances">
      <h3 className="type-label">Instances {data.total > 0 ? data.total : ""}</h3>
      {data.entities.map((e) => (
        <button key={e.id} type="button" className="k-tree__item" title="Open on the graph" onClick={() => navigate(knowledgeLink("graph", { entity: e.id }))}>
          <ClassDot color={cls.color} shape={cls.shape} />
          {e.name}
          <span className="type-label k-muted">{counted(e.fact_count, "fact", "facts")}</span>
        </button>
      ))}
      <Pager page={page} per={12} total={Math.max(0, data.total)} onPage={setPage} />
    </section>
  );
}

const AXIOMS: Array<[keyof RelationType & string, string, string]> = [
  ["functional", "Functional", "One subject, one value at a time. A new value closes the old one."],
  ["inverse_functional", "Inverse functional", "One object, one subject. A project has one lead."],
  ["is_transitive", "Transitive", "A→B and B→C means A→C. The engine will add those edges."],
  ["is_symmetric", "Symmetric", "A→B means B→A. The engine will add the other direction."],
  ["is_asymmetric", "Asymmetric", "A→B rules out B→A. Both directions get reported."],
  ["is_irreflexive", "Irreflexive", "Nothing can point at itself through this relation."],
];

function PropertyForm({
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
  const [key, setKey] = useState("");
  const [label, setLabel] = useState(prop?.label ?? "");
  const [temporal, setTemporal] = useState(prop?.temporal ?? "state");
  const [flags, setFlags] = useState<Record<string, boolean>>(() => Object.fromEntries(AXIOMS.map(([k]) => [k, !!prop?.[k]])));
  const [inverse, setInverse] = useState(prop?.inverse_of ?? "");
  const [sup, setSup] = useState(prop?.sub_property_of ?? "");
  const [description, setDescription] = useState(prop?.description ?? "");
  const [domains, setDomains] = useState<string[]>(prop?.domains ?? []);
  const [ranges, setRanges] = useState<string[]>(prop?.ranges ?? []);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<KnowledgeNotice>(carried);
  const options = useMemo(() => classTree(snapshot.entity_types).map((r) => ({ cls: r.cls, depth: r.depth })), [snapshot.entity_types]);
  const others = snapshot.relation_types.filter((r) => r.kind !== "attribute");
  const choices = (current: string) => others.filter((r) => r.id !== prop?.id || r.id === current);
  const name = label.trim() || key.trim() || "?";
  const labelOf = (id: string) => snapshot.relation_types.find((r) => r.id === id)?.label ?? id;
  const save = () => {
    setBusy(true);
    setNotice(null);
    const body = { label: label.trim(), temporal, ...flags, inverse_of: num(inverse), sub_property_of: num(sup), description, domains: nums(domains), ranges: nums(ranges) };
    const call = prop ? graphApi.updateRelationType(prop.id, body) : graphApi.createRelationType({ ...body, key: key.trim() });
    (call as Promise<{ id?: string } | null>)
      .then(
        (r) => {
          setNotice({ tone: "info", text: prop ? "Saved" : "Created" });
          onSaved(prop ? null : (r?.id ?? null));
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
        <Field label="Key" hint="lowercase_snake_case">
          <input placeholder="signed_with" value={key} onChange={(e) => setKey(e.target.value)} />
        </Field>
      )}
      <Field label="Label">
        <input value={label} onChange={(e) => setLabel(e.target.value)} />
      </Field>
      <div className="k-field">
        <span className="type-label">Type signature</span>
        <div className="k-row">
          <div className="k-field">
            <span className="type-label">Subject</span>
            <ClassPicker label="Subject classes" empty="Any type" options={options} value={domains} onChange={setDomains} />
          </div>
          <div className="k-field">
            <span className="type-label">Object</span>
            <ClassPicker label="Object classes" empty="Any type" options={options} value={ranges} onChange={setRanges} />
          </div>
        </div>
        <span className="type-label k-muted">A hint to the extractor, not a gate.</span>
      </div>
      <Field label="Temporal semantics">
        <select value={temporal} onChange={(e) => setTemporal(e.target.value)}>
          <option value="state">State (has interval)</option>
          <option value="event">Event (point in time)</option>
          <option value="eternal">Eternal (timeless)</option>
        </select>
      </Field>
      <fieldset className="k-field">
        <legend className="type-label">Axioms</legend>
        <span className="type-label k-muted">These change what the engine does.</span>
        {AXIOMS.map(([k, l, hint]) => (
          <label key={k} className="k-check">
            <input type="checkbox" checked={flags[k]} onChange={(e) => setFlags((f) => ({ ...f, [k]: e.target.checked }))} />
            <span>
              {l} <span className="type-label k-muted">{hint}</span>
            </span>
          </label>
        ))}
        {flags.is_symmetric && flags.is_asymmetric && <span className="type-label k-error">Symmetric and asymmetric together — one of the two is wrong.</span>}
      </fieldset>
      <div className="k-row">
        <Field label="Inverse" hint="Says the same thing the other way round.">
          <select value={inverse} onChange={(e) => setInverse(e.target.value)}>
            <option value="">None</option>
            {choices(inverse).map((r) => (
              <option key={r.id} value={r.id}>
                {r.label}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Super-property" hint="The broader relation this one is a case of.">
          <select value={sup} onChange={(e) => setSup(e.target.value)}>
            <option value="">None</option>
            {choices(sup).map((r) => (
              <option key={r.id} value={r.id}>
                {r.label}
              </option>
            ))}
          </select>
        </Field>
      </div>
      {inverse && <p className="type-label">{`A ${name} B also means B ${labelOf(inverse)} A.`}</p>}
      {sup && <p className="type-label">{`A ${name} B also means A ${labelOf(sup)} B.`}</p>}
      <Field label="Description" hint="Goes into the extraction prompt.">
        <textarea rows={3} value={description} onChange={(e) => setDescription(e.target.value)} />
      </Field>
      <div className="k-row">
        <Button type="submit" variant="primary" disabled={busy || !label.trim() || (!prop && !key.trim())}>
          Save
        </Button>
        {prop && !prop.builtin && (
          <DeleteRelationButton relation={prop} busy={busy} setBusy={setBusy} label="delete-relation" fallback="The property could not be deleted." onDone={onDeleted} setNotice={setNotice} />
        )}
      </div>
      <NoticeLine notice={notice} />
    </form>
  );
}
