// What the entity panel reads of one entity, and where a source of its facts opens.
import { openLink } from "../../lib/route";

export type Contested = { kind: string; ref_id: string; derived?: unknown } | null;
export type EntityFact = {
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
export type Derived = {
  id: string;
  subject_id: string;
  subject: string;
  object_id: string;
  object: string;
  predicate: string;
  rule: string;
  premises: string[];
};
export type Blocked = {
  violation_id: string;
  subject_id: string;
  subject: string;
  object_id: string;
  object: string;
  predicate: string;
  rule: string;
  against_text: string;
};
export type SameName = { id: string; name: string; type_label: string | null; disambiguator: string | null };
export type Detail = {
  entity: {
    name: string;
    type_key: string | null;
    type_label: string | null;
    color: number;
    shape: string;
    disambiguator: string | null;
  };
  facts: EntityFact[];
  derived: Derived[];
  blocked: Blocked[];
  same_name: SameName[];
};
export type ClassRow = { id: string; key: string; label: string };

const SOURCE_LABELS: Record<string, string> = { meeting: "Meeting", note: "Note", dictation: "Dictation" };
export const sourceLabel = (kind: string) => SOURCE_LABELS[kind] ?? "Outline";

export function sourceLink(kind: string | null | undefined, id: unknown): string | null {
  const n = Number(id);
  if (!kind || !Number.isInteger(n) || String(id).trim() === "") return null;
  if (kind === "note") return openLink("scratchpad", n);
  if (kind === "dictation") return openLink("dictation", n);
  return openLink("meeting", n);
}
