// What a person reads when a command fails. The backend answers a refusal with a short code ("bad_date",
// "key_taken", "bad_pack: <detail>") or with a sentence of its own; a code is never shown as it is.
// Every code a command can answer has its sentence here; a code-shaped answer without one gives the
// caller's fixed sentence, and a sentence from the backend is shown as it stands, except for the few
// technical texts below that are reworded.

export const CODE_SENTENCES: Record<string, string> = {
  // any command
  db_error: "The database could not be read or written. The log has the detail.",
  io_error: "A file could not be read or written. The log has the detail.",
  not_found: "It is no longer there. It may have been changed or removed meanwhile.",
  busy: "A job is already running. Try again when it is done.",
  disabled: "Switch the graph on first.",
  main_window_only: "This can only be done from the main window.",
  // models
  "model-missing": "Install the notes model first.",
  "embed-missing": "Install the embedding model first.",
  "model-required": "Install the speech model first.",
  "model-loading": "The speech model is still loading. Try again in a moment.",
  "model-installing": "The speech model is still being installed.",
  model_error: "The language model could not answer. The log has the detail.",
  no_session: "The models are not loaded yet. Try again in a moment.",
  inference_off: "Inference is off. Turn it on in Settings first.",
  // arguments the page sent
  bad_action: "That action is not known.",
  bad_at: "That date could not be read. Use the form YYYY-MM-DD.",
  bad_date: "That date could not be read. Use the form YYYY-MM-DD.",
  bad_precision: "An end date needs a year, a month or a day.",
  bad_queue: "That review queue is not known.",
  bad_resolution: "That decision is not known.",
  bad_scope: "That is not something that can be cleared.",
  bad_status: "That status is not known.",
  bad_state: "That source state is not known.",
  bad_kind: "That kind is not known.",
  unknown_action: "That action is not known.",
  unknown_resolution: "That decision is not known.",
  // review decisions
  close_at_required: "The new fact has no start. Give a date to close the old one at.",
  fact_required: "Say which fact to retract: one of the two the violation names.",
  pending_fact: "That fact is no longer waiting for a decision.",
  pending_fact_has_no_object: "This fact names nothing to link to, so it cannot be confirmed.",
  same_entity: "An entity cannot be merged with itself.",
  self_merge: "An entity cannot be merged with itself.",
  already_merged: "One of the two was merged into another entity already.",
  already_reverted: "That merge was undone already.",
  later_merge: "A later merge depends on this one. Undo that one first.",
  owner_entity: "You cannot be merged into another entity.",
  // entities
  entity_name_required: "Give the entity a name.",
  entity_name_too_long: "That name is too long.",
  unknown_entity_type: "That class does not exist any more.",
  // the ontology
  key_required: "Give it a key.",
  key_taken: "That key is already taken. Choose another one, or rename the existing one first.",
  bad_key: "A key is lower-case letters a to z, digits and underscores, at most 40 characters.",
  bad_color: "That colour is not one of the palette's sixteen.",
  bad_shape: "That shape is not known.",
  bad_datatype: "That value type is not known.",
  bad_temporal: "That kind of time is not known.",
  domain_required:
    "None of these facts is about an entity with a class, so the new attribute has no class to belong to.",
  attr_needs_class: "An attribute needs a class it belongs to.",
  attribute_axioms:
    "An attribute cannot be transitive, symmetric, asymmetric or the like: those rules are for relations.",
  attribute_links: "An attribute has no inverse and no parent relation.",
  axioms_conflict: "A relation cannot be both symmetric and asymmetric.",
  forms_required: "Pick at least one wording to adopt.",
  in_use: "It is still in use by entities or facts. Move or remove those first.",
  link_target_is_attr: "A relation can only be linked to another relation, not to an attribute.",
  self_inverse: "A relation cannot be its own inverse.",
  self_parent: "A class cannot be its own parent.",
  self_super: "A relation cannot be its own parent.",
  unknown_relation: "That relation does not exist any more.",
  bad_pack: "That file is not an ontology pack Kivo can read.",
};

// Backend sentences that are not for reading as they stand.
const REWORDED: Array<[RegExp, string]> = [
  [/no pinned sha256/i, "This model has no known checksum, so its download cannot be checked. It was not installed."],
  [/checksum verification failed/i, "The download did not match its known checksum and was thrown away. Try again."],
  // The client's own words for a server it could not reach (no network, no name server, a proxy).
  [
    /^model download failed: (?:Could not resolve|Failed to connect|Couldn't connect|Connection timed out|Resolving timed out)/i,
    "Kivo could not reach the download server. Check that this computer is online, then try again.",
  ],
];

const CODE = /^([a-z][a-z0-9]*(?:[_-][a-z0-9]+)*)(?::\s.*)?$/s;

// The code of a refusal text ("key_taken", "bad_pack: line 3"), or null for a sentence. A single
// lower-case word counts as a code only when the table knows it ("busy", "disabled").
export function refusalCode(text: string): string | null {
  const m = CODE.exec(text.trim());
  if (!m) return null;
  const code = m[1];
  if (/[_-]/.test(code) || code in CODE_SENTENCES) return code;
  return null;
}

export function errorSentence(error: unknown, fallback: string): string {
  if (typeof error !== "string") return fallback;
  const text = error.trim();
  if (!text) return fallback;
  const code = refusalCode(text);
  if (code !== null) return CODE_SENTENCES[code] ?? fallback;
  for (const [pattern, sentence] of REWORDED) if (pattern.test(text)) return sentence;
  return text;
}
