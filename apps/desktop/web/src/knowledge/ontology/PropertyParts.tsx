// The parts of the property form: the type signature (subject and object classes), the axioms, and
// the inverse and super-property with what they mean.
import { Field } from "../../components/ui";
import { ClassPicker } from "./ClassPicker";
import type { EntityType, RelationType } from "./types";

export const AXIOMS: Array<[keyof RelationType & string, string, string]> = [
  ["functional", "Functional", "One subject, one value at a time. A new value closes the old one."],
  ["inverse_functional", "Inverse functional", "One object, one subject. A project has one lead."],
  ["is_transitive", "Transitive", "A→B and B→C means A→C. The engine will add those edges."],
  ["is_symmetric", "Symmetric", "A→B means B→A. The engine will add the other direction."],
  ["is_asymmetric", "Asymmetric", "A→B rules out B→A. Both directions get reported."],
  ["is_irreflexive", "Irreflexive", "Nothing can point at itself through this relation."],
];

type Options = Array<{ cls: EntityType; depth: number }>;

export function TypeSignature({
  options,
  domains,
  ranges,
  onDomains,
  onRanges,
}: {
  options: Options;
  domains: string[];
  ranges: string[];
  onDomains: (v: string[]) => void;
  onRanges: (v: string[]) => void;
}) {
  return (
    <div className="k-field">
      <span className="type-label">Type signature</span>
      <div className="k-row">
        <div className="k-field">
          <span className="type-label">Subject</span>
          <ClassPicker
            label="Subject classes"
            empty="Any type"
            options={options}
            value={domains}
            onChange={onDomains}
          />
        </div>
        <div className="k-field">
          <span className="type-label">Object</span>
          <ClassPicker label="Object classes" empty="Any type" options={options} value={ranges} onChange={onRanges} />
        </div>
      </div>
      <span className="type-label k-muted">A hint to the extractor, not a gate.</span>
    </div>
  );
}

export function AxiomsField({
  flags,
  onFlags,
}: {
  flags: Record<string, boolean>;
  onFlags: (flags: Record<string, boolean>) => void;
}) {
  return (
    <fieldset className="k-field">
      <legend className="type-label">Axioms</legend>
      <span className="type-label k-muted">These change what the engine does.</span>
      {AXIOMS.map(([k, l, hint]) => (
        <label key={k} className="k-check">
          <input type="checkbox" checked={flags[k]} onChange={(e) => onFlags({ ...flags, [k]: e.target.checked })} />
          <span>
            {l} <span className="type-label k-muted">{hint}</span>
          </span>
        </label>
      ))}
      {flags.is_symmetric && flags.is_asymmetric && (
        <span className="type-label k-error">Symmetric and asymmetric together — one of the two is wrong.</span>
      )}
    </fieldset>
  );
}

export function RelatedProperties({
  name,
  inverse,
  sup,
  choices,
  labelOf,
  onInverse,
  onSup,
}: {
  name: string;
  inverse: string;
  sup: string;
  choices: (current: string) => RelationType[];
  labelOf: (id: string) => string;
  onInverse: (id: string) => void;
  onSup: (id: string) => void;
}) {
  return (
    <>
      <div className="k-row">
        <Field label="Inverse" hint="Says the same thing the other way round." layout="stacked" className="k-field">
          {(c) => (
            <select {...c} value={inverse} onChange={(e) => onInverse(e.target.value)}>
              <option value="">None</option>
              {choices(inverse).map((r) => (
                <option key={r.id} value={r.id}>
                  {r.label}
                </option>
              ))}
            </select>
          )}
        </Field>
        <Field
          label="Super-property"
          hint="The broader relation this one is a case of."
          layout="stacked"
          className="k-field"
        >
          {(c) => (
            <select {...c} value={sup} onChange={(e) => onSup(e.target.value)}>
              <option value="">None</option>
              {choices(sup).map((r) => (
                <option key={r.id} value={r.id}>
                  {r.label}
                </option>
              ))}
            </select>
          )}
        </Field>
      </div>
      {inverse && <p className="type-label">{`A ${name} B also means B ${labelOf(inverse)} A.`}</p>}
      {sup && <p className="type-label">{`A ${name} B also means A ${labelOf(sup)} B.`}</p>}
    </>
  );
}
