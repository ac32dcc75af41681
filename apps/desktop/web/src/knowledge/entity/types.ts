// What the entity panel reads of one entity, and where a source of its facts opens.
import type { GraphIds } from "../../api/client";
import type { EntityDetailView, JsonValue } from "../../api/commands";
import { jsonObject } from "../../lib/graph";
import { openLink } from "../../lib/route";

export type Detail = GraphIds<EntityDetailView>;
export type EntityFact = Detail["facts"][number];
export type Derived = Detail["derived"][number];
export type Blocked = Detail["blocked"][number];
export type SameName = Detail["same_name"][number];

// What a disputed fact's stored mark says: the conflict or violation that disputes it and, for a
// derivation, what was derived; none for a mark that is not such an object.
export type Contest = { kind: string | null; ref_id: string; derived: JsonValue | undefined };
export function contestOf(mark: JsonValue): Contest | null {
  const c = jsonObject(mark);
  if (!c) return null;
  return {
    kind: typeof c.kind === "string" ? c.kind : null,
    ref_id: String(c.ref_id ?? ""),
    derived: c.derived ?? undefined,
  };
}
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
