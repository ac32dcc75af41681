// What the Settings panes share: a titled group card, a notice line and a fact list.
import { useState, type ReactNode } from "react";
import { joinClasses } from "../../lib/format";

export const NOT_SAVED = "That change was not saved. The old setting still applies.";

export function Group({ title, note, children }: { title?: string; note?: ReactNode; children: ReactNode }) {
  return (
    <section className="pane-group">
      {title && <h3 className="type-subhead pane-group__title">{title}</h3>}
      <div className="pane-group__card">{children}</div>
      {note && <p className="type-body pane-group__note">{note}</p>}
    </section>
  );
}

export type Notice = { ok: boolean; message: string } | null;

export function NoticeLine({ notice }: { notice: Notice }) {
  return (
    <p role="status" className={joinClasses("type-body pane-notice", notice && !notice.ok && "pane-notice--error")}>
      {notice?.message ?? ""}
    </p>
  );
}

export function Facts({ items }: { items: Array<[string, ReactNode]> }) {
  return (
    <dl className="pane-facts">
      {items.map(([label, value]) => (
        <div key={label} className="pane-facts__item">
          <dt className="type-micro">{label}</dt>
          <dd className="type-body selectable">{value}</dd>
        </div>
      ))}
    </dl>
  );
}

// The choices of a select, with a stored value outside them shown as an extra first choice.
export function withStored<T extends string | number>(
  choices: Array<[T, string]>,
  stored: T | undefined,
  label?: (v: T) => string,
): Array<[T, string]> {
  if (stored === undefined || choices.some(([v]) => v === stored)) return choices;
  return [[stored, label ? label(stored) : String(stored)], ...choices];
}

// The one field of a pane whose last change was not saved, and its error line.
export type FieldErrors = {
  errorOf: (field: string) => string | undefined;
  clear: () => void;
  notSaved: (field: string) => void;
};

export function useFieldErrors(): FieldErrors {
  const [failed, setFailed] = useState<string | null>(null);
  return {
    errorOf: (field) => (failed === field ? NOT_SAVED : undefined),
    clear: () => setFailed(null),
    notSaved: setFailed,
  };
}
