// The backend's commands, how each runs and what it takes and gives, written by
// tools/command-map.mjs from what the program binds (kivo-list-commands --types) when it is
// built: change the bindings and the records' field lists, not this file.
import type { UndescribedCommands } from "./undescribed";

export type Args = Record<string, unknown>;

export const COMMANDS = {
  accept_suggestion: "asynchronous",
  acknowledge_meeting_consent: "synchronous",
  add_dictionary_entry: "synchronous",
  add_snippet: "asynchronous",
  answer_chat: "synchronous",
  app_info: "synchronous",
  calendar_status: "synchronous",
  calendar_test_feed: "asynchronous",
  cancel_chat: "synchronous",
  cancel_graph_job: "synchronous",
  cancel_graph_model_install: "synchronous",
  cancel_meeting_notes: "synchronous",
  cancel_meeting_polish: "synchronous",
  cancel_model_install: "synchronous",
  cancel_notes_model_install: "synchronous",
  chat_count: "asynchronous",
  chat_status: "synchronous",
  clear_history: "asynchronous",
  clear_voice_profile: "asynchronous",
  code_apps: "synchronous",
  complete_onboarding: "synchronous",
  create_chat: "asynchronous",
  create_note: "asynchronous",
  data_paths: "synchronous",
  delete_all_chats: "asynchronous",
  delete_chat: "asynchronous",
  delete_dictionary_entry: "asynchronous",
  delete_history_entry: "asynchronous",
  delete_meeting: "synchronous",
  delete_note: "asynchronous",
  delete_snippet: "asynchronous",
  dismiss_detected_call: "synchronous",
  dismiss_suggestion: "asynchronous",
  extract_graph_now: "asynchronous",
  generate_meeting_notes: "synchronous",
  get_binding: "synchronous",
  get_chat: "asynchronous",
  get_note: "asynchronous",
  get_settings: "synchronous",
  graph_blocked_proof: "synchronous",
  graph_changes: "synchronous",
  graph_close_fact: "synchronous",
  graph_confirm_fact: "synchronous",
  graph_counts: "synchronous",
  graph_decide_defect: "synchronous",
  graph_decide_pending: "synchronous",
  graph_decide_review: "synchronous",
  graph_decide_violation: "synchronous",
  graph_delete_all: "synchronous",
  graph_derived_proof: "synchronous",
  graph_drops: "synchronous",
  graph_entity_detail: "synchronous",
  graph_entity_history: "synchronous",
  graph_fact_evidence: "synchronous",
  graph_get_settings: "synchronous",
  graph_merge_entities: "synchronous",
  graph_model_status: "synchronous",
  graph_neighborhood: "synchronous",
  graph_overview: "synchronous",
  graph_pending_for_chunk: "synchronous",
  graph_reject_fact: "synchronous",
  graph_resolve_conflict: "synchronous",
  graph_revert_merge: "synchronous",
  graph_review: "synchronous",
  graph_review_history: "synchronous",
  graph_run_consistency_check: "asynchronous",
  graph_run_inference: "asynchronous",
  graph_search_entities: "synchronous",
  graph_set_settings: "synchronous",
  graph_source_extractions: "synchronous",
  graph_status: "synchronous",
  graph_update_entity: "synchronous",
  hide_meeting_badge: "synchronous",
  history_stats: "asynchronous",
  hotkey_health: "synchronous",
  hotkey_probe: "synchronous",
  insights: "asynchronous",
  install_graph_model: "synchronous",
  install_model: "synchronous",
  install_notes_model: "synchronous",
  language_models: "asynchronous",
  list_chats: "asynchronous",
  list_dictionary: "asynchronous",
  list_history: "asynchronous",
  list_meetings: "synchronous",
  list_microphones: "asynchronous",
  list_notes: "asynchronous",
  list_notifications: "synchronous",
  list_outputs: "asynchronous",
  list_snippets: "asynchronous",
  mark_all_notifications_read: "synchronous",
  mark_notification_read: "synchronous",
  media_url: "synchronous",
  meeting_consent: "synchronous",
  meeting_gaps: "synchronous",
  meeting_insights: "asynchronous",
  meeting_notes: "asynchronous",
  meeting_notes_status: "synchronous",
  meeting_polish: "asynchronous",
  meeting_state: "synchronous",
  meeting_stats: "synchronous",
  meeting_transcript: "synchronous",
  model_info: "asynchronous",
  model_status: "synchronous",
  notes_model_status: "asynchronous",
  nudge_meeting_badge: "synchronous",
  ontology_adopt_predicate: "synchronous",
  ontology_adopt_type: "synchronous",
  ontology_approve_refinement: "synchronous",
  ontology_create_entity_type: "synchronous",
  ontology_create_relation_type: "synchronous",
  ontology_decide_proposal: "synchronous",
  ontology_delete_entity_type: "synchronous",
  ontology_delete_relation_type: "synchronous",
  ontology_dismiss_miss: "synchronous",
  ontology_entity_instances: "synchronous",
  ontology_export_pack: "synchronous",
  ontology_get: "synchronous",
  ontology_import_apply: "asynchronous",
  ontology_import_preview: "asynchronous",
  ontology_last_auto_extension: "synchronous",
  ontology_proposals: "synchronous",
  ontology_proposed_attributes: "synchronous",
  ontology_proposed_predicates: "synchronous",
  ontology_proposed_types: "synchronous",
  ontology_restore_builtin: "synchronous",
  ontology_restore_miss: "synchronous",
  ontology_suggest: "synchronous",
  ontology_type_resolution_apply: "asynchronous",
  ontology_type_resolution_preview: "asynchronous",
  ontology_type_resolution_undo: "synchronous",
  ontology_unadopt: "synchronous",
  ontology_update_entity_type: "synchronous",
  ontology_update_relation_type: "synchronous",
  open_external: "synchronous",
  pause_meeting: "synchronous",
  polish_meeting_transcript: "synchronous",
  prune_history: "asynchronous",
  prune_notifications: "synchronous",
  purge_dictation_audio: "asynchronous",
  purge_graph: "synchronous",
  purge_meetings: "synchronous",
  push_to_talk_from_hub: "synchronous",
  quit: "synchronous",
  rebuild_graph: "asynchronous",
  remove_graph_model: "asynchronous",
  remove_notes_model: "asynchronous",
  rename_chat: "asynchronous",
  rescan_workspace: "asynchronous",
  resume_meeting: "synchronous",
  run_graph_reasoning: "synchronous",
  save_dictionary_entry: "asynchronous",
  save_note: "asynchronous",
  search_meetings: "synchronous",
  send_chat_message: "synchronous",
  set_app_category: "asynchronous",
  set_binding: "synchronous",
  set_call_audio: "asynchronous",
  set_chat_scope: "asynchronous",
  set_chat_sources: "asynchronous",
  set_context_awareness: "asynchronous",
  set_dictation_audio_retention: "asynchronous",
  set_graph_options: "synchronous",
  set_history_retention: "asynchronous",
  set_language_model: "asynchronous",
  set_meeting_options: "asynchronous",
  set_meeting_title: "synchronous",
  set_microphone: "asynchronous",
  set_models_dir: "asynchronous",
  set_note_focus: "synchronous",
  set_speech_language: "asynchronous",
  set_speech_model: "asynchronous",
  set_system_options: "asynchronous",
  set_text_options: "synchronous",
  set_vibe_options: "asynchronous",
  set_workspace_folder: "asynchronous",
  setup_items: "synchronous",
  show_meeting_badge: "synchronous",
  start_meeting: "synchronous",
  start_mic_monitor: "asynchronous",
  stop_meeting: "synchronous",
  stop_mic_monitor: "asynchronous",
  text_pipeline: "synchronous",
  unread_notifications: "synchronous",
  update_snippet: "asynchronous",
  voice_profile: "synchronous",
  voice_suggestions: "synchronous",
} as const;

export type CommandName = keyof typeof COMMANDS;

// The records the backend describes field by field.
export type AdoptBodyArg = { key?: string; existing?: boolean; kind?: string | null; datatype?: string | null; unit?: string | null; label?: string | null; temporal?: string | null; functional?: boolean; description?: string; forms?: string[]; swap?: boolean; };
export type AdoptTypeBodyArg = { key?: string; label?: string | null; description?: string; parent?: number | null; forms?: string[]; };
export type AppCategory = { app: string; category: "ai-chat" | "code" | "terminal" | "chat" | "mail" | "docs" | "browser" | "other" | "unidentified"; };
export type BadgeState = { x: number | null; y: number | null; hidden: boolean; };
export type CodeApp = { app: string; class: "editor" | "ai-chat" | "terminal" | "prose"; style: "camel" | "pascal" | "snake" | "kebab" | "screaming-snake" | null; };
export type CodeAppArg = { app: string; class: "editor" | "ai-chat" | "terminal" | "prose"; style?: "camel" | "pascal" | "snake" | "kebab" | "screaming-snake" | null; };
export type GraphOptions = { enabled: boolean; auto_extract: boolean; read_dictations: boolean; read_notes: boolean; read_outlines: boolean; read_transcripts: boolean; inference_minutes: number; auto_extend_ontology: boolean; };
export type GraphOptionsArg = { enabled?: boolean; auto_extract?: boolean; read_dictations?: boolean; read_notes?: boolean; read_outlines?: boolean; read_transcripts?: boolean; inference_minutes?: number; auto_extend_ontology?: boolean; };
export type HoldPolicy = { min_hold_ms: number; max_hold_ms: number; };
export type InsightOptions = { apps: AppCategory[]; };
export type MeetingOptions = { keep_audio: boolean; audio_retention: string; video_retention: string; transcript_retention: string; loopback_role: string; loopback_device: string; allow_software_video_encoder: boolean; detect_calls: string; calendar_feeds: string[]; auto_stop: boolean; notes_auto: boolean; polish_auto: boolean; };
export type MeetingOptionsArg = { keep_audio?: boolean; audio_retention?: string; video_retention?: string; transcript_retention?: string; loopback_role?: string; loopback_device?: string; allow_software_video_encoder?: boolean; detect_calls?: string; calendar_feeds?: string[]; auto_stop?: boolean; notes_auto?: boolean; polish_auto?: boolean; };
export type OnboardingState = { completed: boolean; };
export type Settings = { push_to_talk: "right-ctrl" | "left-ctrl" | "right-alt" | "right-shift" | "f13"; hold: HoldPolicy; input_device: string | null; debug_audio: boolean; injection: "send-input" | "clipboard"; inject_on_pause: boolean; remove_fillers: boolean; aggressive_fillers: boolean; spoken_punctuation: boolean; auto_punctuation: boolean; use_dictionary: boolean; expand_snippets: boolean; near_miss_corrections: boolean; history_retention: string; dictation_audio_retention: string; context_awareness: boolean; speech_model: string | null; speech_language: string | null; language_model: string | null; models_dir: string | null; launch_at_login: boolean; hud_enabled: boolean; notifications_enabled: boolean; vibe: VibeOptions; insights: InsightOptions; meeting: MeetingOptions; graph: GraphOptions; window: WindowState; badge: BadgeState; onboarding: OnboardingState; };
export type SourceArg = { kind: string; id: number; };
export type SystemOptionsArg = { launch_at_login?: boolean; hud_enabled?: boolean; notifications_enabled?: boolean; inject_on_pause?: boolean; injection?: "send-input" | "clipboard"; };
export type TextOptionsArg = { remove_fillers?: boolean; aggressive_fillers?: boolean; spoken_punctuation?: boolean; auto_punctuation?: boolean; use_dictionary?: boolean; expand_snippets?: boolean; near_miss_corrections?: boolean; };
export type VibeOptions = { enabled: boolean; identifiers: boolean; file_tagging: boolean; default_style: "camel" | "pascal" | "snake" | "kebab" | "screaming-snake"; workspace: string | null; apps: CodeApp[]; };
export type VibeOptionsArg = { enabled?: boolean; identifiers?: boolean; file_tagging?: boolean; default_style?: "camel" | "pascal" | "snake" | "kebab" | "screaming-snake"; workspace?: string | null; apps?: CodeAppArg[]; };
export type WindowState = { x: number | null; y: number | null; width: number | null; height: number | null; maximized: boolean; };

// The commands whose binders declare their types (arguments `Args` where only the answer is declared).
export type DeclaredCommands = {
  create_chat: { args: { sources: SourceArg[] }; answer: unknown };
  get_settings: { args: Record<string, never>; answer: Settings };
  ontology_adopt_predicate: { args: { body: AdoptBodyArg }; answer: unknown };
  ontology_adopt_type: { args: { body: AdoptTypeBodyArg }; answer: unknown };
  set_chat_sources: { args: { id: number; sources: SourceArg[] }; answer: unknown };
  set_graph_options: { args: { options: GraphOptionsArg }; answer: Settings };
  set_meeting_options: { args: { options: MeetingOptionsArg }; answer: Settings };
  set_system_options: { args: { options: SystemOptionsArg }; answer: Settings };
  set_text_options: { args: { options: TextOptionsArg }; answer: unknown };
  set_vibe_options: { args: { options: VibeOptionsArg }; answer: unknown };
};

type Untyped = { args: Args; answer: unknown };
export type Commands = {
  [K in CommandName]: K extends keyof DeclaredCommands
    ? DeclaredCommands[K]
    : K extends keyof UndescribedCommands
      ? UndescribedCommands[K]
      : Untyped;
};
