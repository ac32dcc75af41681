// The client layer every screen uses: one call wrapper, one failure log line, one subscription
// helper, and the wrapper objects that send each command's exact argument keys.
import { invoke as send, listen, mediaSource } from "./transport";
import { errorSentence } from "../lib/errors";
import type {
  AdoptBodyArg,
  AdoptTypeBodyArg,
  Args,
  CommandName,
  Commands,
  EntityTypeBodyArg,
  EventName,
  Events,
  GraphOptions,
  JsonValue,
  RelationTypeBodyArg,
  SetupItem,
  SourceArg,
} from "./commands";
import { publishSettings, readSettings } from "./settingsStore";

export type { Args };

// The arguments of a command: optional when it takes none, or nothing it requires.
export type ArgsOf<K extends CommandName> =
  Record<string, never> extends Commands[K]["args"] ? [args?: Commands[K]["args"]] : [args: Commands[K]["args"]];
export type AnswerOf<K extends CommandName> = Commands[K]["answer"];

// Calls a command with the argument and answer types the backend declares for it (the command map);
// a synchronous throw of the shell becomes a rejected promise with an error object.
export function invokeCommand<K extends CommandName>(name: K, ...args: ArgsOf<K>): Promise<AnswerOf<K>> {
  try {
    return send<AnswerOf<K>>(name, (args[0] ?? {}) as Args);
  } catch (e) {
    return Promise.reject(e instanceof Error ? e : new Error(String(e)));
  }
}
export const invoke = invokeCommand;

export function logFailure(label: string, error: unknown): void {
  console.warn(`${label} failed`, error);
}

// The backend's own words when the rejection is a sentence, the sentence of its code when it is a
// refusal code, else the caller's fixed sentence.
export function errorText(error: unknown, fallback: string): string {
  return errorSentence(error, fallback);
}

// Subscribes to a `kivo://` event with the payload type the backend declares for it (the event map);
// resolves to the function that ends the subscription.
export function subscribe<E extends EventName>(
  eventName: E,
  handler: (payload: Events[E]) => void,
): Promise<() => void> {
  try {
    return listen<Events[E]>(eventName, handler);
  } catch (e) {
    return Promise.reject(e instanceof Error ? e : new Error(String(e)));
  }
}

// The subscription pattern of a mounted component: returns the teardown to call on unmount.
export function subscribeWhileMounted<E extends EventName>(
  eventName: E,
  handler: (payload: Events[E]) => void,
  label = `${eventName.replace("kivo://", "")}-listen`,
): () => void {
  let tornDown = false;
  let stop: (() => void) | null = null;
  subscribe(eventName, (p) => {
    if (!tornDown) handler(p);
  }).then(
    (unsubscribe) => {
      if (tornDown) unsubscribe();
      else stop = unsubscribe;
    },
    (e) => logFailure(label, e),
  );
  return () => {
    tornDown = true;
    if (stop) stop();
  };
}

export const REPOSITORY_URL = "https://github.com/kivo-app/kivo";
export const RELEASES_URL = `${REPOSITORY_URL}/releases`;

export function openExternal(url: string): Promise<void> {
  return invokeCommand("open_external", { url }).then(
    () => undefined,
    (e) => logFailure("open-external", e),
  );
}

// ---- graph identifiers: numbers on the wire, decimal texts in the views.

const ID_KEYS = new Set([
  "source",
  "target",
  "batch",
  "left_fact",
  "right_fact",
  "against_fact",
  "inverse_of",
  "sub_property_of",
  "primary_parent",
]);
const ID_LIST_KEYS = new Set(["premises", "parents", "disjoint", "domains", "ranges", "batches", "entity_ids"]);

function isIdKey(key: string) {
  return key === "id" || key.endsWith("_id") || ID_KEYS.has(key);
}

export function normalizeGraphIds(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(normalizeGraphIds);
  if (value === null || typeof value !== "object") return value;
  const out: Record<string, unknown> = {};
  for (const [key, v] of Object.entries(value as Record<string, unknown>)) {
    if (typeof v === "number" && isIdKey(key)) out[key] = String(v);
    else if (Array.isArray(v) && ID_LIST_KEYS.has(key))
      out[key] = v.map((x) => (typeof x === "number" ? String(x) : normalizeGraphIds(x)));
    else out[key] = normalizeGraphIds(v);
  }
  return out;
}

export function toNumberId(id: string | number): number {
  return typeof id === "number" ? id : Number(id);
}

type IdKey =
  | "id"
  | `${string}_id`
  | "source"
  | "target"
  | "batch"
  | "left_fact"
  | "right_fact"
  | "against_fact"
  | "inverse_of"
  | "sub_property_of"
  | "primary_parent";
type IdListKey = "premises" | "parents" | "disjoint" | "domains" | "ranges" | "batches" | "entity_ids";
type IdText<T> = T extends number ? string : GraphIds<T>;
// A graph answer as the views read it (`normalizeGraphIds`): the numbers under identifier keys, and
// in identifier lists, as decimal texts. A free-form document stays a JSON value (its identifiers too
// become texts, which a JSON value holds).
export type GraphIds<T> = JsonValue extends T
  ? T
  : T extends readonly unknown[]
    ? { [I in keyof T]: GraphIds<T[I]> }
    : T extends object
      ? {
          [K in keyof T]: K extends IdKey
            ? IdText<T[K]>
            : K extends IdListKey
              ? T[K] extends (infer U)[]
                ? IdText<U>[]
                : GraphIds<T[K]>
              : GraphIds<T[K]>;
        }
      : T;

// A graph command, its answer's identifiers as decimal texts.
export function graphCall<K extends CommandName>(name: K, ...args: ArgsOf<K>): Promise<GraphIds<AnswerOf<K>>> {
  return invokeCommand(name, ...args).then((r) => normalizeGraphIds(r) as GraphIds<AnswerOf<K>>);
}

const orNull = <T>(v: T | undefined | null): T | null => (v === undefined ? null : v);
const idOrNull = (v: string | number | undefined | null) => (v === undefined || v === null ? null : toNumberId(v));

export const meetingApi = {
  consent: () => invokeCommand("meeting_consent"),
  acknowledge: (screen: boolean) => invokeCommand("acknowledge_meeting_consent", { screen }),
  state: () => invokeCommand("meeting_state"),
  start: (title: string | null, screen: boolean) => invokeCommand("start_meeting", { title, screen }),
  stop: () => invokeCommand("stop_meeting"),
  pause: () => invokeCommand("pause_meeting"),
  resume: () => invokeCommand("resume_meeting"),
  list: (before?: string | number | null, limit?: number | null) =>
    invokeCommand("list_meetings", { before: idOrNull(before), limit: orNull(limit) }),
  transcript: (id: number) => invokeCommand("meeting_transcript", { id }),
  gaps: (id: number) => invokeCommand("meeting_gaps", { id }),
  search: (query: string, limit?: number | null) => invokeCommand("search_meetings", { query, limit: orNull(limit) }),
  setTitle: (id: number, title: string) => invokeCommand("set_meeting_title", { id, title }),
  remove: (id: number) => invokeCommand("delete_meeting", { id }),
  stats: () => invokeCommand("meeting_stats"),
  purge: (scope: string) => invokeCommand("purge_meetings", { scope }),
  mediaUrl: (relative: string) => invokeCommand("media_url", { relative }).then(mediaSource),
  dismissDetected: () => invokeCommand("dismiss_detected_call"),
  audioChoice: () =>
    readSettings().then((s) => ({
      input_device: s.input_device ?? null,
      loopback_device: s.meeting?.loopback_device ?? null,
    })),
  microphones: () => invokeCommand("list_microphones"),
  outputs: () => invokeCommand("list_outputs"),
  setMicrophone: (id: string | null) =>
    invokeCommand("set_microphone", { id }).then((s) => (publishSettings(s), s.input_device ?? null)),
  setCallAudio: (device: string) =>
    invokeCommand("set_call_audio", { device }).then((s) => (publishSettings(s), s.meeting?.loopback_device ?? null)),
  calendarStatus: () => invokeCommand("calendar_status"),
  testFeed: (url: string) => invokeCommand("calendar_test_feed", { url }),
};

type Id = string | number;

export const graphApi = {
  overview: (limit?: number | null, at?: string | null, sources?: boolean) =>
    graphCall("graph_overview", { limit: orNull(limit), at: orNull(at), sources: sources ?? false }),
  neighborhood: (entity: Id, hops?: number | null, at?: string | null, sources?: boolean) =>
    graphCall("graph_neighborhood", {
      entity: toNumberId(entity),
      hops: orNull(hops),
      at: orNull(at),
      sources: sources ?? false,
    }),
  searchEntities: (query: string, limit?: number | null, offset?: number | null) =>
    graphCall("graph_search_entities", { query, limit: orNull(limit), offset: orNull(offset) }),
  entityDetail: (entity: Id) => graphCall("graph_entity_detail", { entity: toNumberId(entity) }),
  updateEntity: (entity: Id, type?: Id | null, name?: string | null) =>
    graphCall("graph_update_entity", { entity: toNumberId(entity), type: idOrNull(type), name: orNull(name) }),
  entityHistory: (entity: Id, page: number, per = 30) =>
    graphCall("graph_entity_history", { entity: toNumberId(entity), page, per }),
  changes: (since: string, until: string, entity?: Id | null, kinds?: string[] | null, limit?: number | null) =>
    graphCall("graph_changes", { since, until, entity: idOrNull(entity), kinds: orNull(kinds), limit: orNull(limit) }),
  factEvidence: (fact: Id) => graphCall("graph_fact_evidence", { fact: toNumberId(fact) }),
  derivedProof: (derived: Id) => graphCall("graph_derived_proof", { derived: toNumberId(derived) }),
  blockedProof: (violation: Id) => graphCall("graph_blocked_proof", { violation: toNumberId(violation) }),
  rebuild: () => graphCall("rebuild_graph"),
  deleteAll: () => graphCall("purge_graph", { scope: "all" }),
  review: (queue: string, limit?: number | null, offset?: number | null) =>
    graphCall("graph_review", { queue, limit: orNull(limit), offset: orNull(offset) }),
  decidePending: (pending: Id, action: string) =>
    graphCall("graph_decide_pending", { pending: toNumberId(pending), action }),
  decideReview: (review: Id, action: string) =>
    graphCall("graph_decide_review", { review: toNumberId(review), action }),
  resolveConflict: (conflict: Id, action: string, close?: string | null) =>
    graphCall("graph_resolve_conflict", { conflict: toNumberId(conflict), action, close: orNull(close) }),
  confirmFact: (fact: Id) => graphCall("graph_confirm_fact", { fact: toNumberId(fact) }),
  rejectFact: (fact: Id) => graphCall("graph_reject_fact", { fact: toNumberId(fact) }),
  closeFact: (fact: Id, to: string) => graphCall("graph_close_fact", { fact: toNumberId(fact), to }),
  revertMerge: (merge: Id) => graphCall("graph_revert_merge", { merge: toNumberId(merge) }),
  mergeEntities: (source: Id, target: Id) =>
    graphCall("graph_merge_entities", { source: toNumberId(source), target: toNumberId(target) }),
  decideViolation: (violation: Id, resolution: string, close?: string | null, fact?: Id | null) =>
    graphCall("graph_decide_violation", {
      violation: toNumberId(violation),
      resolution,
      close: orNull(close),
      fact: idOrNull(fact),
    }),
  decideDefect: (defect: Id, resolution: string) =>
    graphCall("graph_decide_defect", { defect: toNumberId(defect), resolution }),
  reviewHistory: (page: number, per = 20) => graphCall("graph_review_history", { page, per }),
  runConsistencyCheck: () => graphCall("graph_run_consistency_check"),
  runInference: () => graphCall("graph_run_inference"),
  getSettings: () => graphCall("graph_get_settings"),
  setSettings: (materialize: boolean, interval: number) => graphCall("graph_set_settings", { materialize, interval }),
  status: () => graphCall("graph_status"),
  modelStatus: () => graphCall("graph_model_status"),
  installModel: () => graphCall("install_graph_model"),
  cancelModelInstall: () => graphCall("cancel_graph_model_install"),
  removeModel: () => graphCall("remove_graph_model"),
  setOptions: (options: GraphOptions) => invoke("set_graph_options", { options }),
  extractNow: () => graphCall("extract_graph_now"),
  cancelJob: () => graphCall("cancel_graph_job"),
  runReasoning: () => graphCall("run_graph_reasoning"),
  purge: (scope: string) => graphCall("purge_graph", { scope }),
  drops: (limit?: number | null) => graphCall("graph_drops", { limit: orNull(limit) }),
  counts: () => graphCall("graph_counts"),
  ontology: () => graphCall("ontology_get"),
  entityInstances: (type: Id, page: number, per = 12) =>
    graphCall("ontology_entity_instances", { type: toNumberId(type), page, per }),
  createEntityType: (body: EntityTypeBodyArg) => graphCall("ontology_create_entity_type", { body }),
  updateEntityType: (type: Id, body: EntityTypeBodyArg) =>
    graphCall("ontology_update_entity_type", { type: toNumberId(type), body }),
  deleteEntityType: (type: Id) => graphCall("ontology_delete_entity_type", { type: toNumberId(type) }),
  createRelationType: (body: RelationTypeBodyArg) => graphCall("ontology_create_relation_type", { body }),
  updateRelationType: (relation: Id, body: RelationTypeBodyArg) =>
    graphCall("ontology_update_relation_type", { relation: toNumberId(relation), body }),
  deleteRelationType: (relation: Id) => graphCall("ontology_delete_relation_type", { relation: toNumberId(relation) }),
  dismissMiss: (kind: string, key: string) => graphCall("ontology_dismiss_miss", { kind, key }),
  restoreMiss: (kind: string, key: string) => graphCall("ontology_restore_miss", { kind, key }),
  suggest: () => graphCall("ontology_suggest"),
  proposals: () => graphCall("ontology_proposals"),
  decideProposal: (section: string, key: string, status: string) =>
    graphCall("ontology_decide_proposal", { section, key, status }),
  proposedPredicates: () => graphCall("ontology_proposed_predicates"),
  proposedAttributes: () => graphCall("ontology_proposed_attributes"),
  proposedTypes: () => graphCall("ontology_proposed_types"),
  adoptPredicate: (body: AdoptBodyArg) => graphCall("ontology_adopt_predicate", { body }),
  adoptType: (body: Omit<AdoptTypeBodyArg, "parent"> & { parent?: Id | null }) =>
    graphCall("ontology_adopt_type", { body: { ...body, parent: idOrNull(body.parent) } }),
  unadopt: (batch: Id) => graphCall("ontology_unadopt", { batch: toNumberId(batch) }),
  lastAutoExtension: () => graphCall("ontology_last_auto_extension"),
  importPreview: (name: string, text: string) => graphCall("ontology_import_preview", { name, text }),
  importApply: (name: string, text: string) => graphCall("ontology_import_apply", { name, text }),
  exportPack: () => graphCall("ontology_export_pack"),
  restoreBuiltin: () => graphCall("ontology_restore_builtin"),
  typeResolutionPreview: () => graphCall("ontology_type_resolution_preview"),
  typeResolutionApply: () => graphCall("ontology_type_resolution_apply"),
  typeResolutionUndo: (batch: Id) => graphCall("ontology_type_resolution_undo", { batch: toNumberId(batch) }),
  approveRefinement: (from: Id, to: Id, entities: Id[]) =>
    graphCall("ontology_approve_refinement", {
      from: toNumberId(from),
      to: toNumberId(to),
      entities: entities.map(toNumberId),
    }),
};

export const meetingNotesApi = {
  modelStatus: () => invokeCommand("notes_model_status"),
  installModel: () => invokeCommand("install_notes_model"),
  cancelModelInstall: () => invokeCommand("cancel_notes_model_install"),
  removeModel: () => invokeCommand("remove_notes_model"),
  models: () => invokeCommand("language_models"),
  setModel: (id: string) => invokeCommand("set_language_model", { id }),
  status: () => invokeCommand("meeting_notes_status"),
  get: (id: number) => invokeCommand("meeting_notes", { id }),
  generate: (id: number) => invokeCommand("generate_meeting_notes", { id }),
  cancel: (id: number) => invokeCommand("cancel_meeting_notes", { id }),
};

export const polishApi = {
  get: (id: number) => invokeCommand("meeting_polish", { id }),
  start: (id: number) => invokeCommand("polish_meeting_transcript", { id }),
  cancel: (id: number) => invokeCommand("cancel_meeting_polish", { id }),
};

export const chatApi = {
  list: () => invokeCommand("list_chats"),
  create: (sources: SourceArg[]) => invoke("create_chat", { sources }),
  get: (id: number) => invokeCommand("get_chat", { id }),
  setSources: (id: number, sources: SourceArg[]) => invoke("set_chat_sources", { id, sources }),
  rename: (id: number, title: string) => invokeCommand("rename_chat", { id, title }),
  remove: (id: number) => invokeCommand("delete_chat", { id }),
  removeAll: () => invokeCommand("delete_all_chats"),
  count: () => invokeCommand("chat_count"),
  send: (id: number, text: string) => invokeCommand("send_chat_message", { id, text }),
  answer: (id: number) => invokeCommand("answer_chat", { id }),
  cancel: (id: number) => invokeCommand("cancel_chat", { id }),
  status: () => invokeCommand("chat_status"),
  setScope: (id: number, scope: string) => invokeCommand("set_chat_scope", { id, scope }),
};

// ---- single commands

export const pushToTalkFromHub = (down: boolean) => invokeCommand("push_to_talk_from_hub", { down });
export const setupItems = () => invokeCommand("setup_items");
export const startMicMonitor = (device: string | null) => invokeCommand("start_mic_monitor", { device });
export const stopMicMonitor = (id: number) => invokeCommand("stop_mic_monitor", { id });
export const modelInfo = () => invokeCommand("model_info");
export const setSpeechModel = (id: string) => invokeCommand("set_speech_model", { id });
export const installModel = () => invokeCommand("install_model");
export const cancelModelInstall = () => invokeCommand("cancel_model_install");
export const setSpeechLanguage = (language: string | null) => invokeCommand("set_speech_language", { language });
export const setModelsDir = (path: string) => invokeCommand("set_models_dir", { path });
export const listNotes = (query?: string, limit?: number | null) =>
  invokeCommand("list_notes", { query: query ?? "", limit: orNull(limit) });
export const getNote = (id: number) => invokeCommand("get_note", { id });
export const createNote = () => invokeCommand("create_note", { title: null });
export const saveNote = (id: number, title: string, body: string) => invokeCommand("save_note", { id, title, body });
export const setNoteFocus = (focused: boolean) => invokeCommand("set_note_focus", { focused });
export const deleteNote = (id: number) => invokeCommand("delete_note", { id });
export const listHistory = (query?: string, before?: number | null, limit?: number | null) =>
  invokeCommand("list_history", { query: query ?? "", before: orNull(before), limit: orNull(limit) });
export const historyStats = () => invokeCommand("history_stats");
export const deleteHistoryEntry = (id: number) => invokeCommand("delete_history_entry", { id });
export const clearHistory = () => invokeCommand("clear_history");
export const setHistoryRetention = (value: string) => invokeCommand("set_history_retention", { value });
export const setDictationAudioRetention = (value: string) => invokeCommand("set_dictation_audio_retention", { value });
export const purgeDictationAudio = () => invokeCommand("purge_dictation_audio");
export const dictationMediaUrl = (relative: string) => invokeCommand("media_url", { relative }).then(mediaSource);
export const usageInsights = () => invokeCommand("insights");
export const setAppCategory = (app: string, category: string | null) =>
  invokeCommand("set_app_category", { app, category });
export const meetingInsights = (from: string | null, to: string) => invokeCommand("meeting_insights", { from, to });
export const listSnippets = () => invokeCommand("list_snippets");
export const addSnippet = (phrase: string, expansion: string) =>
  invokeCommand("add_snippet", { phrase, expansion }).then(() => undefined);
export const updateSnippet = (id: number, phrase: string, expansion: string) =>
  invokeCommand("update_snippet", { id, phrase, expansion });
export const deleteSnippet = (id: number) => invokeCommand("delete_snippet", { id });

export type { SetupItem };
