// The backend's commands, how each runs and what it takes and gives, written by
// tools/command-map.mjs from what the program binds (kivo-list-commands --types) when it is
// built: change the bindings and the records' field lists, not this file.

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
export type ActionItem = { owner: "you" | "them" | "unknown"; task: string; due: string | null; };
export type ActionItemRow = { meeting_id: number; meeting_title: string | null; started_at: string; task: string; due: string | null; };
export type AdoptBodyArg = { key?: string; existing?: boolean; kind?: string | null; datatype?: string | null; unit?: string | null; label?: string | null; temporal?: string | null; functional?: boolean; description?: string; forms?: string[]; swap?: boolean; };
export type AdoptTypeBodyArg = { key?: string; label?: string | null; description?: string; parent?: number | null; forms?: string[]; };
export type Adopted = { id: number; remapped: number; batch: number; unconvertible: number; };
export type AppCategory = { app: string; category: "ai-chat" | "code" | "terminal" | "chat" | "mail" | "docs" | "browser" | "other" | "unidentified"; };
export type AppInfo = { name: string; version: string; state: string; debug: boolean; hotkey_installed: boolean; display_name: string; tray_shown: boolean; wayland_session: boolean; };
export type AppTotal = { app: string | null; meetings: number; length_ms: number; };
export type AttendeeTotal = { name: string; meetings: number; length_ms: number; };
export type AutoExtensionRun = { at: string; batches: number[]; classes: string[] | null; facts_remapped: number | null; relations: string[] | null; };
export type BadgeState = { x: number | null; y: number | null; hidden: boolean; };
export type BindingChoices = { current: "right-ctrl" | "left-ctrl" | "right-alt" | "right-shift" | "f13"; options: BindingOption[]; };
export type BindingOption = { id: string; warning: string | null; };
export type BlockedProofView = { steps: ProofStep[] | null; };
export type CalendarStatus = { fetched_at_ms: number | null; error: string | null; events: number; upcoming: UpcomingEvent[]; };
export type CandidateClass = { description: string; distance: number | null; id: number; key: string; label: string; };
export type ChangeTimeline = { events: TimelineEvent[]; total: number; };
export type ChatListItem = { id: number; title: string; created_at: string; updated_at: string; scope: string; messages: number; sources: number; };
export type ChatStatus = { phase: string; chat_id: number | null; message_id: number | null; delta: string; message: string | null; waiting_for: string | null; read: ReadItem[]; };
export type ChatView = { id: number; title: string; created_at: string; updated_at: string; scope: string; sources: ChatViewSource[]; messages: ChatViewMessage[]; };
export type ChatViewMessage = { id: number; role: string; text: string; status: string; model_version: string; read: ReadItem[]; created_at: string; };
export type ChatViewSource = { kind: string; id: number; label: string; detail: string; missing: boolean; words: number; };
export type ChunkFactLine = { chunk_id: number; fact_id: number; subject_id: number; subject: string; predicate: string | null; inferred: boolean; object_id: number | null; object: string | null; valid_from: string | null; valid_to: string | null; confidence: number; };
export type ChunkPendingFacts = { items: PendingFactView[]; };
export type ClassInstances = { entities: TypeInstance[]; total: number; };
export type ClosedFact = { fact_id: number; ok: boolean; };
export type CodeApp = { app: string; class: "editor" | "ai-chat" | "terminal" | "prose"; style: "camel" | "pascal" | "snake" | "kebab" | "screaming-snake" | null; };
export type CodeAppArg = { app: string; class: "editor" | "ai-chat" | "terminal" | "prose"; style?: "camel" | "pascal" | "snake" | "kebab" | "screaming-snake" | null; };
export type CodeAppItem = { app: string; class: "editor" | "ai-chat" | "terminal" | "prose"; style: "camel" | "pascal" | "snake" | "kebab" | "screaming-snake" | null; shipped: boolean; overridden: boolean; };
export type CodeModeChange = { class: string; };
export type Confirmed = { ok: boolean; };
export type ConflictsReviewPage = { counts: ReviewCounts; queue: "conflicts"; items: FactConflict[]; total: number; };
export type ConsentView = { acknowledged_at: string; app_version: string; text_version: number; screen_text_version: number | null; current: boolean; };
export type ConsistencyReport = { edges: number; predicates_with_axioms: number; found: number; inserted: number; cleared: number; classes: number; defects_found: number; defects_new: number; };
export type CreatedId = { id: number; };
export type DataPaths = { config: string; database: string; models: string; logs: string; meetings: string; dictations: string; };
export type DayTotal = { day: string; meetings: number; length_ms: number; };
export type DecisionEvent = { id: number; actor: string | null; action: string; target_kind: string; target_id: number | null; detail: JsonValue; created_at: string; actor_name: string | null; };
export type DecisionFactWords = { subject: string; predicate: string | null; object: string | null; object_value: JsonValue; };
export type DecisionHistory = { events: DecisionEvent[]; names: DecisionNames; total: number; };
export type DecisionNames = { entities: { [key: string]: string }; facts: { [key: string]: DecisionFactWords }; classes: { [key: string]: string }; };
export type DefectRow = { id: number; kind: string; detail: JsonValue; subject_label: string | null; other_label: string | null; path_labels: string[]; detected_at: string; };
export type DefectsReviewPage = { counts: ReviewCounts; queue: "defects"; items: DefectRow[]; total: number; };
export type DerivedFactProof = { derived: DerivedFactRow; steps: ProofStep[]; };
export type DerivedFactRow = { id: number; subject_id: number; subject: string; object_id: number; object: string; predicate: string; rule: string; valid_from: string | null; valid_to: string | null; confidence: number; derived_at: string; premises: string[]; };
export type DerivedProofView = { proof: DerivedFactProof | null; };
export type DetectedCall = { exe: string; app: string; title: string | null; attendees: string[]; };
export type DictationLevel = { rms: number | null; peak: number | null; clipped: boolean; };
export type DictationProblem = { kind: string; message: string; };
export type DictationStateChange = { state: string; correlation_id: string | null; };
export type DictionaryEntryView = { id: number; spoken: string; written: string; enabled: boolean; correction: boolean; updated_at: string; };
export type DuplicatesReviewPage = { counts: ReviewCounts; queue: "duplicates"; items: ResolutionReviewItem[]; total: number; };
export type EntityContradiction = { violation_id: number; subject_id: number; subject: string; object_id: number; object: string; predicate: string; rule: string; via_label: string; valid_from: string | null; valid_to: string | null; against_fact: number; against_text: string; premises: number[]; };
export type EntityDetailView = { entity: GraphNode; facts: EntityFactRow[]; derived: DerivedFactRow[]; blocked: EntityContradiction[]; same_name: GraphNode[]; };
export type EntityFactRow = { id: number; direction: string; predicate_key: string | null; predicate_label: string | null; inferred: boolean; temporal: string | null; other_id: number | null; other_name: string | null; object_value: JsonValue | null; valid_from: string | null; valid_to: string | null; valid_from_precision: string | null; valid_to_precision: string | null; confidence: number; evidence_count: number; stale: boolean; corrected: boolean; last_evidence_time: string | null; contested: JsonValue | null; };
export type EntityHistoryEvent = { fact_id: number | null; at: string; kind: string; direction: string | null; predicate_label: string | null; other_name: string | null; object_value: JsonValue | null; valid_from: string | null; valid_to: string | null; valid_from_precision: string | null; valid_to_precision: string | null; confidence: number | null; actor: string | null; action: string | null; source_kind: string | null; source_id: number | null; source_title: string | null; quote: string | null; from_type_label: string | null; to_type_label: string | null; actor_name: string | null; };
export type EntityHistoryView = { events: EntityHistoryEvent[]; total: number; };
export type EntityMergeListRow = { id: number; source_name: string; target_name: string; actor: string | null; reason: string | null; created_at: string; reverted_at: string | null; };
export type EntityTypeBodyArg = { key?: string; label?: string; description?: string; color?: number | null; shape?: string | null; parents?: number[] | null; disjoint?: number[] | null; pinned?: boolean | null; };
export type EntityTypeRecord = { builtin: boolean; color: number; description: string; disjoint: number[]; id: number; key: string; label: string; parents: number[]; primary_parent: number | null; shape: string; usage: number; };
export type EntityUpdated = { entity: GraphNode; same_name: GraphNode[]; };
export type ExportedPack = { filename: string; text: string; };
export type ExtractionDrop = { source_kind: string; source_id: number; source_title: string | null; reason: string; detail: string; count: number; example: string | null; };
export type FactConflict = { id: number; reason: string; created_at: string; predicate_label: string; old_fact_id: number; old_subject: string; old_object: string | null; old_valid_from: string | null; new_fact_id: number; new_subject: string; new_object: string | null; new_valid_from: string | null; new_confidence: number; };
export type FactEvidence = { proposed_predicate: string | null; quote: string | null; chunk_id: number; segment_id: number | null; source_kind: string; source_id: number; source_title: string | null; seq: number; source_version: number; stale: boolean; };
export type FactEvidenceList = { evidence: FactEvidence[]; };
export type FactListRow = { id: number; subject_name: string; predicate_label: string | null; object_name: string | null; valid_from: string | null; valid_to: string | null; confidence: number; evidence_count: number; quote: string | null; };
export type FeedTrial = { events: number; next: UpcomingEvent | null; };
export type GraphChange = { kind: string; };
export type GraphCounts = { entities: number; facts: number; chunks: number; derived: number; };
export type GraphEdge = { id: number; source: number; target: number; predicate: string | null; label: string | null; inferred: boolean; derived: boolean; rule: string | null; premises: number[]; valid_from: string | null; valid_to: string | null; confidence: number; contested: boolean; blocked: boolean; };
export type GraphJobEvent = { kind: "extraction"; status: GraphJobStatus; };
export type GraphJobStatus = { phase: string; kind: string | null; done: number; total: number; source_kind: string | null; source_id: number | null; pending_sources: number; waiting_for: string | null; message: string | null; last_run_at: string | null; last_reasoning_at: string | null; stale_chunks: number; eta_secs: number | null; };
export type GraphModelStatus = { phase: string; installed: boolean; received: number; total: number; message: string | null; model_id: string; label: string; bytes: number; path: string; llm_installed: boolean; };
export type GraphNode = { id: number; name: string; type_key: string | null; type_label: string | null; color: number; shape: string; degree: number; disambiguator: string | null; kind: string | null; };
export type GraphOptions = { enabled: boolean; auto_extract: boolean; read_dictations: boolean; read_notes: boolean; read_outlines: boolean; read_transcripts: boolean; inference_minutes: number; auto_extend_ontology: boolean; };
export type GraphOptionsArg = { enabled?: boolean; auto_extract?: boolean; read_dictations?: boolean; read_notes?: boolean; read_outlines?: boolean; read_transcripts?: boolean; inference_minutes?: number; auto_extend_ontology?: boolean; };
export type GraphOverview = { nodes: GraphNode[]; edges: GraphEdge[]; total_nodes: number; total_edges: number; };
export type GraphSearchPage = { entities: GraphNode[]; total: number; };
export type GraphSettingsRow = { embed_dim: number | null; embed_model: string | null; last_inference_at: string | null; last_run_at: string | null; ontology_version: number; pack_version: number; seeded_at: string | null; };
export type GraphSettingsView = { pack_version: number; seeded_at: string | null; embed_model: string | null; embed_dim: number | null; ontology_version: number; last_run_at: string | null; last_inference_at: string | null; options: GraphOptions; materialize_inferences: boolean; inference_interval_minutes: number; auto_extend_ontology: boolean; };
export type HistoryCleared = { removed: number; bytes_before: number; bytes_after: number; audio_bytes: number; };
export type HistoryEntry = { id: number; created_at: string; text: string; target_app: string | null; word_count: number; duration_ms: number | null; audio_file: string | null; };
export type HistoryPage = { items: HistoryEntry[]; next: number | null; total: number; };
export type HistoryStats = { dictations: number; words: number; wpm: number | null; wpm_trailing_30d: number | null; day_streak: number; dictations_ever: number; database_bytes: number; dictation_audio_bytes: number; };
export type HoldPolicy = { min_hold_ms: number; max_hold_ms: number; };
export type HotkeyHealth = { delivered: number; dropped: number; silence_ms: number; idle_ms: number; available: boolean; };
export type ImportPlan = { attributes: PlanRow[]; classes: PlanRow[]; classes_without_description: number; format: string; functional_relations: number; relations: PlanRow[]; triples: number; unprojected: ([string, number])[]; };
export type InboxItem = { id: number; kind: string; title: string; body: string | null; created_at: string; read: boolean; meeting_id: number | null; };
export type InferenceRun = { rules: number; edges: number; derived: number; inserted: number; invalidated: number; capped: number; };
export type InsightOptions = { apps: AppCategory[]; };
export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };
export type LanguageModelChoice = { id: string; label: string; bytes: number; licence: string; installed: boolean; selected: boolean; };
export type LastAutoExtension = { run: AutoExtensionRun | null; };
export type LiveMeetingInfo = { id: number; title: string | null; app: string | null; started_at: string; phase: "recording" | "paused" | "stopping"; recorded_ms: number; transcription: "live" | "none"; segments: number; gaps: number; system_audio: boolean; screen: boolean; screen_failed: boolean; mic_device: string | null; system_endpoint: string | null; };
export type LiveTranscriptLine = { id: number; segment_id: number; speaker: string; text: string; status: string; start_ms: number; end_ms: number; };
export type LowconfReviewPage = { counts: ReviewCounts; queue: "lowconf"; items: FactListRow[]; total: number; };
export type MeetingGap = { id: number; channel: string | null; reason: string; audio_missing: boolean; start_ms: number; end_ms: number; detail: string | null; };
export type MeetingInsightRow = { id: number; title: string | null; started_at: string; state: string; length_ms: number; you_ms: number; them_ms: number; words: number; action_items: number; notes_ready: boolean; };
export type MeetingInsights = { from: string | null; to: string; previous_from: string | null; previous_to: string | null; totals: MeetingTotals; previous: MeetingTotals | null; days: DayTotal[]; attendees: AttendeeTotal[]; apps: AppTotal[]; action_items: ActionItemRow[]; topics: TopicCount[]; meetings: MeetingInsightRow[]; };
export type MeetingLevel = { id: number; mic: number; system: number; };
export type MeetingListItem = { id: number; title: string | null; started_at: string; ended_at: string | null; duration_ms: number; state: string; segments: number; gaps: number; has_audio: boolean; has_video: boolean; audio_bytes: number; video_bytes: number; review_file: string | null; audio_file: string | null; video_fps: number; video_width: number; video_height: number; attendees: string[]; app: string | null; };
export type MeetingNotesView = { state: string; trigger: string; model_version: string; prompt_version: string; generated_at: string | null; notes: Notes | null; error: string | null; source: string; };
export type MeetingOptions = { keep_audio: boolean; audio_retention: string; video_retention: string; transcript_retention: string; loopback_role: string; loopback_device: string; allow_software_video_encoder: boolean; detect_calls: string; calendar_feeds: string[]; auto_stop: boolean; notes_auto: boolean; polish_auto: boolean; };
export type MeetingOptionsArg = { keep_audio?: boolean; audio_retention?: string; video_retention?: string; transcript_retention?: string; loopback_role?: string; loopback_device?: string; allow_software_video_encoder?: boolean; detect_calls?: string; calendar_feeds?: string[]; auto_stop?: boolean; notes_auto?: boolean; polish_auto?: boolean; };
export type MeetingPolishView = { state: string; trigger: string; model_version: string; prompt_version: string; generated_at: string | null; error: string | null; lines_total: number; lines_done: number; lines_changed: number; lines_kept: number; };
export type MeetingProblem = { id: number; kind: string; message: string; detail: string | null; };
export type MeetingState = { live: LiveMeetingInfo | null; detected: DetectedCall | null; };
export type MeetingStorageTotals = { meetings: number; audio_bytes: number; video_bytes: number; transcript_bytes: number; recorded_ms: number; };
export type MeetingTotals = { meetings: number; length_ms: number; you_ms: number; them_ms: number; words_you: number; words_them: number; action_items: number; action_items_you: number; open_questions: number; notes_ready: number; busiest_weekday: number | null; };
export type MergeDone = { merge: number; ok: boolean; };
export type MergesReviewPage = { counts: ReviewCounts; queue: "merges"; items: EntityMergeListRow[]; total: number; };
export type MicMonitorStopped = { message: string | null; };
export type MicReading = { rms: number | null; peak: number | null; clipped: boolean; blocked: boolean; };
export type MicrophoneInfo = { id: string; name: string; is_default: boolean; };
export type ModelStatus = { phase: string; installed: boolean; loaded: boolean; received: number; total: number; message: string | null; model_id: string; seq: number; };
export type NoteListRow = { id: number; title: string; preview: string; words: number; created_at: string; updated_at: string; };
export type NoteListing = { items: NoteListRow[]; total: number; };
export type NoteRecord = { id: number; title: string; body: string; created_at: string; updated_at: string; };
export type Notes = { summary: string; topics: string[]; decisions: string[]; action_items: ActionItem[]; open_questions: string[]; follow_ups: string[]; };
export type NotesJobStatus = { phase: string; kind: string; meeting_id: number | null; chunk: number; of: number; message: string | null; queued: number[]; waiting_for_recording: boolean; };
export type NotesModelStatus = { phase: string; installed: boolean; received: number; total: number; message: string | null; model_id: string; label: string; path: string; };
export type NotificationInbox = { items: InboxItem[]; unread: number; total: number; };
export type OnboardingState = { completed: boolean; };
export type OntologyMiss = { count: number; example: string | null; key: string; kind: string; };
export type OntologyView = { dismissed_misses: OntologyMiss[]; entity_types: EntityTypeRecord[]; misses: OntologyMiss[]; open_proposals: number; relation_types: RelationTypeRecord[]; settings: GraphSettingsRow; };
export type OutputDeviceInfo = { id: string; name: string; is_default: boolean; is_default_for_calls: boolean; };
export type PackImportPreview = { filename: string; plan: ImportPlan; };
export type PackImported = { import_id: number; plan: ImportPlan; };
export type PendingDecided = { conflicts: number | null; created: boolean | null; fact_id: number | null; ok: boolean; };
export type PendingFactView = { id: number; subject_id: number; subject_name: string; predicate_id: number | null; predicate_label: string | null; proposed_predicate: string | null; object_id: number | null; object_name: string | null; object_value: JsonValue | null; valid_from: string | null; valid_from_precision: string | null; valid_to: string | null; valid_to_precision: string | null; confidence: number; chunk_id: number; quote: string; proposed_by: string | null; created_at: string; source_kind: string | null; source_id: number | null; source_title: string | null; };
export type PendingReviewPage = { counts: ReviewCounts; queue: "pending"; items: PendingFactView[]; total: number; };
export type PlanRow = { conflict_with: string | null; disposition: "create" | "update" | "unchanged" | "key_taken"; functional: boolean; has_description: boolean; iri: string; key: string; label: string; };
export type ProfileClassSummary = { app_class: string; terms: number; explicit_terms: number; };
export type ProfileTermView = { id: number; term: string; app_class: string; occurrences: number; signal: "dictionary" | "correction" | "observed"; explicit: boolean; };
export type ProofStep = { seq: number; fact_id: number; subject_id: number; subject: string; predicate_id: number | null; predicate: string | null; object_id: number | null; object: string | null; valid_from: string | null; valid_to: string | null; confidence: number; retracted: boolean; evidence: FactEvidence[]; };
export type ProposalSections = { attribute_types: JsonValue[]; entity_types: JsonValue[]; map_to: JsonValue[]; relation_types: JsonValue[]; };
export type ProposedAttributeForm = { domain_keys: string[]; example: string | null; fact_count: number; form: string; source_count: number; };
export type ProposedAttributeForms = { forms: ProposedAttributeForm[]; };
export type ProposedRelationForm = { example: string | null; fact_count: number; form: string; source_count: number; };
export type ProposedRelationForms = { forms: ProposedRelationForm[]; };
export type ProposedType = { entity_count: number; example: string | null; form: string; key: string; };
export type ProposedTypes = { types: ProposedType[]; };
export type ReadItem = { kind: string; id: number; label: string; detail: string; };
export type RefinementApproved = { batch: number | null; retyped: number; };
export type RefinementCandidate = { candidates: CandidateClass[]; coarse: string | null; coarse_description: string | null; entity_id: number; fact_count: number; name: string; profile: string; proposed_type: string | null; specific_type: string | null; };
export type RefinementForReview = { choice: string; coarse: string | null; confidence: number | null; crosses_axis: boolean; entity_id: number; from_type_id: number | null; name: string; reason: string | null; to_type_id: number; };
export type RefinementLeftAlone = { coarse: string | null; name: string; reason: string | null; specific_type: string | null; top_candidate: string | null; };
export type RefinementPreview = { items: RefinementCandidate[]; };
export type RefinementRun = { batch: number | null; for_review: RefinementForReview[]; left_alone: RefinementLeftAlone[]; retyped: number; };
export type RelationTypeBodyArg = { key?: string; label?: string; description?: string; kind?: string | null; temporal?: string | null; functional?: boolean; inverse_functional?: boolean; is_transitive?: boolean; is_symmetric?: boolean; is_asymmetric?: boolean; is_irreflexive?: boolean; inverse_of?: number | null; sub_property_of?: number | null; datatype?: string | null; unit?: string | null; domains?: number[] | null; ranges?: number[] | null; };
export type RelationTypeRecord = { builtin: boolean; datatype: string | null; description: string; domains: number[]; functional: boolean; id: number; inverse_functional: boolean; inverse_of: number | null; is_asymmetric: boolean; is_irreflexive: boolean; is_symmetric: boolean; is_transitive: boolean; key: string; kind: string; label: string; ranges: number[]; sub_property_of: number | null; temporal: string; unit: string | null; usage: number; };
export type ResolutionReviewItem = { id: number; score: number; reason: string | null; stage: string; created_at: string; left: ReviewEntitySummary; right: ReviewEntitySummary; };
export type RevertedCount = { reverted: number; };
export type ReviewCounts = { pending: number; duplicates: number; conflicts: number; unconfirmed: number; lowconf: number; violations: number; defects: number; merges: number; };
export type ReviewEntitySummary = { id: number; name: string; type_label: string | null; color: number; disambiguator: string | null; degree: number; top_facts: string[]; };
export type Settings = { push_to_talk: "right-ctrl" | "left-ctrl" | "right-alt" | "right-shift" | "f13"; hold: HoldPolicy; input_device: string | null; debug_audio: boolean; injection: "send-input" | "clipboard"; inject_on_pause: boolean; remove_fillers: boolean; aggressive_fillers: boolean; spoken_punctuation: boolean; auto_punctuation: boolean; use_dictionary: boolean; expand_snippets: boolean; near_miss_corrections: boolean; history_retention: string; dictation_audio_retention: string; context_awareness: boolean; speech_model: string | null; speech_language: string | null; language_model: string | null; models_dir: string | null; launch_at_login: boolean; hud_enabled: boolean; notifications_enabled: boolean; vibe: VibeOptions; insights: InsightOptions; meeting: MeetingOptions; graph: GraphOptions; window: WindowState; badge: BadgeState; onboarding: OnboardingState; };
export type SetupItem = { id: string; message: string; pane: string; severity: "blocking" | "degraded"; };
export type SnippetEntry = { id: number; phrase: string; expansion: string; enabled: boolean; updated_at: string; };
export type SourceArg = { kind: string; id: number; };
export type SourceExtractions = { facts: ChunkFactLine[]; };
export type SpeechModelInfo = { status: ModelStatus; models_dir: string; path: string; found: boolean; num_threads: number; language: string | null; models_dir_is_custom: boolean; options: SpeechModelOption[]; };
export type SpeechModelOption = { id: string; archive_bytes: number; sha256: string; url: string; unpacked_bytes: number; language: string; languages: string[]; mode: string; installed: boolean; path: string; selected: boolean; };
export type SuggestedAttribute = { datatype: string; description: string; forms: string[]; key: string; label: string; reason: string; unit: string | null; };
export type SuggestedChanges = { attribute_types: SuggestedAttribute[]; entity_types: SuggestedClass[]; map_to: SuggestedMapping[]; method: string; relation_types: SuggestedRelation[]; };
export type SuggestedClass = { description: string; forms: string[]; key: string; label: string; reason: string; };
export type SuggestedMapping = { forms: string[]; key: string; kind: string; reason: string; };
export type SuggestedRelation = { description: string; forms: string[]; functional: boolean; key: string; label: string; reason: string; temporal: string; };
export type SymbolHarvest = { files: number; skipped: number; symbols: number; truncated: boolean; millis: number; };
export type SystemOptionsArg = { launch_at_login?: boolean; hud_enabled?: boolean; notifications_enabled?: boolean; inject_on_pause?: boolean; injection?: "send-input" | "clipboard"; };
export type TextOptionsArg = { remove_fillers?: boolean; aggressive_fillers?: boolean; spoken_punctuation?: boolean; auto_punctuation?: boolean; use_dictionary?: boolean; expand_snippets?: boolean; near_miss_corrections?: boolean; };
export type TextPipelineInfo = { stages: string[]; partial_stages: string[]; filler_set: string | null; rules: number; bias_phrases: number; symbols: number; near_miss_terms: number; app_class: string; workspace: string | null; snippets: number; snippets_refused: number; };
export type TimelineEvent = { fact_id: number; at: string; kind: string; subject_id: number; subject_name: string; predicate_label: string | null; object_name: string | null; object_value: JsonValue | null; valid_from: string | null; valid_to: string | null; valid_from_precision: string | null; valid_to_precision: string | null; confidence: number; source_kind: string | null; source_id: number | null; source_title: string | null; quote: string | null; id: number; entity_id: number; entity_name: string; text: string; actor_name: string | null; };
export type TopicCount = { topic: string; meetings: number; };
export type TranscriptSearchHit = { meeting_id: number; meeting_title: string | null; started_at: string; segment: TranscriptSegment; };
export type TranscriptSegment = { id: number; speaker: string; start_ms: number; end_ms: number; text: string; clean_text: string | null; clean_kept: string | null; };
export type TypeInstance = { fact_count: number; id: number; name: string; };
export type UnconfirmedReviewPage = { counts: ReviewCounts; queue: "unconfirmed"; items: FactListRow[]; total: number; };
export type UpcomingEvent = { uid: string; title: string; start_ms: number; end_ms: number; attendees: string[]; join_url: string | null; };
export type UsageApp = { app: string | null; category: string; overridden: boolean; dictations: number; words: number; };
export type UsageCalendarDay = { day: string; dictations: number; words: number; };
export type UsageCategory = { category: string; dictations: number; words: number; };
export type UsageInsights = { dictations: number; words: number; wpm: number | null; wpm_trailing_30d: number | null; active_days: number; first_day: string | null; day_streak: number; longest_streak: number; calendar: UsageCalendarDay[]; categories: UsageCategory[]; apps: UsageApp[]; stored_dictations: number; stored_words: number; retention: string; };
export type VibeOptions = { enabled: boolean; identifiers: boolean; file_tagging: boolean; default_style: "camel" | "pascal" | "snake" | "kebab" | "screaming-snake"; workspace: string | null; apps: CodeApp[]; };
export type VibeOptionsArg = { enabled?: boolean; identifiers?: boolean; file_tagging?: boolean; default_style?: "camel" | "pascal" | "snake" | "kebab" | "screaming-snake"; workspace?: string | null; apps?: CodeAppArg[]; };
export type ViolationDecided = { fact: number | null; ok: boolean; };
export type ViolationPathItem = { id: number; text: string; };
export type ViolationView = { id: number; kind: string; predicate: string | null; left_fact: number; left_text: string; right_fact: number; right_text: string; path: ViolationPathItem[]; detected_at: string; detail: JsonValue; hint: string | null; path_len: number; };
export type ViolationsReviewPage = { counts: ReviewCounts; queue: "violations"; items: ViolationView[]; total: number; };
export type VoiceProfile = { words: number; words_unlock: number; unlocked: boolean; stats: VoiceProfileStats; top_terms: ProfileTermView[]; by_class: ProfileClassSummary[]; };
export type VoiceProfileStats = { terms: number; explicit_terms: number; events: number; corrections: number; near_misses: number; classes: number; };
export type VoiceSuggestion = { id: number; term: string; occurrences: number; app_class: string; };
export type WindowState = { x: number | null; y: number | null; width: number | null; height: number | null; maximized: boolean; };
export type WorkspaceScan = { folder: string | null; harvest: SymbolHarvest; };

// What each command takes and gives, as its binder declares it.
export type Commands = {
  accept_suggestion: { args: { id: number }; answer: TextPipelineInfo };
  acknowledge_meeting_consent: { args: { screen: boolean }; answer: ConsentView };
  add_dictionary_entry: { args: { spoken: string; written: string }; answer: TextPipelineInfo };
  add_snippet: { args: { phrase: string; expansion: string }; answer: TextPipelineInfo };
  answer_chat: { args: { id: number }; answer: ChatStatus };
  app_info: { args: Record<string, never>; answer: AppInfo };
  calendar_status: { args: Record<string, never>; answer: CalendarStatus };
  calendar_test_feed: { args: { url: string }; answer: FeedTrial };
  cancel_chat: { args: { id: number }; answer: ChatStatus };
  cancel_graph_job: { args: Record<string, never>; answer: GraphJobStatus };
  cancel_graph_model_install: { args: Record<string, never>; answer: GraphModelStatus };
  cancel_meeting_notes: { args: { id: number }; answer: NotesJobStatus };
  cancel_meeting_polish: { args: { id: number }; answer: NotesJobStatus };
  cancel_model_install: { args: Record<string, never>; answer: ModelStatus };
  cancel_notes_model_install: { args: Record<string, never>; answer: NotesModelStatus };
  chat_count: { args: Record<string, never>; answer: number };
  chat_status: { args: Record<string, never>; answer: ChatStatus };
  clear_history: { args: Record<string, never>; answer: HistoryCleared };
  clear_voice_profile: { args: Record<string, never>; answer: number };
  code_apps: { args: Record<string, never>; answer: CodeAppItem[] };
  complete_onboarding: { args: Record<string, never>; answer: null };
  create_chat: { args: { sources: SourceArg[] }; answer: ChatView };
  create_note: { args: { title?: string | null }; answer: NoteRecord };
  data_paths: { args: Record<string, never>; answer: DataPaths };
  delete_all_chats: { args: Record<string, never>; answer: number };
  delete_chat: { args: { id: number }; answer: boolean };
  delete_dictionary_entry: { args: { id: number }; answer: boolean };
  delete_history_entry: { args: { id: number }; answer: boolean };
  delete_meeting: { args: { id: number }; answer: MeetingStorageTotals };
  delete_note: { args: { id: number }; answer: boolean };
  delete_snippet: { args: { id: number }; answer: boolean };
  dismiss_detected_call: { args: Record<string, never>; answer: MeetingState };
  dismiss_suggestion: { args: { id: number }; answer: boolean };
  extract_graph_now: { args: Record<string, never>; answer: GraphJobStatus };
  generate_meeting_notes: { args: { id: number }; answer: NotesJobStatus };
  get_binding: { args: Record<string, never>; answer: BindingChoices };
  get_chat: { args: { id: number }; answer: ChatView | null };
  get_note: { args: { id: number }; answer: NoteRecord | null };
  get_settings: { args: Record<string, never>; answer: Settings };
  graph_blocked_proof: { args: { violation: number }; answer: BlockedProofView };
  graph_changes: { args: { since?: string | null; until?: string | null; entity?: number | null; kinds?: string[] | null; limit?: number | null }; answer: ChangeTimeline };
  graph_close_fact: { args: { fact: number; to: string; precision?: string | null }; answer: ClosedFact };
  graph_confirm_fact: { args: { fact: number }; answer: Confirmed };
  graph_counts: { args: Record<string, never>; answer: GraphCounts };
  graph_decide_defect: { args: { defect: number; resolution: string }; answer: Confirmed };
  graph_decide_pending: { args: { pending: number; action: string }; answer: PendingDecided };
  graph_decide_review: { args: { review: number; action: string }; answer: Confirmed };
  graph_decide_violation: { args: { violation: number; resolution: string; close?: string | null; fact?: number | null }; answer: ViolationDecided };
  graph_delete_all: { args: Record<string, never>; answer: Confirmed };
  graph_derived_proof: { args: { derived: number }; answer: DerivedProofView };
  graph_drops: { args: { limit?: number | null }; answer: ExtractionDrop[] };
  graph_entity_detail: { args: { entity: number }; answer: EntityDetailView };
  graph_entity_history: { args: { entity: number; page: number; per: number }; answer: EntityHistoryView };
  graph_fact_evidence: { args: { fact: number }; answer: FactEvidenceList };
  graph_get_settings: { args: Record<string, never>; answer: GraphSettingsView };
  graph_merge_entities: { args: { source: number; target: number }; answer: MergeDone };
  graph_model_status: { args: Record<string, never>; answer: GraphModelStatus };
  graph_neighborhood: { args: { entity: number; hops?: number | null; at?: string | null; sources?: boolean | null }; answer: GraphOverview };
  graph_overview: { args: { limit?: number | null; at?: string | null; sources?: boolean | null }; answer: GraphOverview };
  graph_pending_for_chunk: { args: { chunk: number }; answer: ChunkPendingFacts };
  graph_reject_fact: { args: { fact: number }; answer: Confirmed };
  graph_resolve_conflict: { args: { conflict: number; action: string; close?: string | null }; answer: Confirmed };
  graph_revert_merge: { args: { merge: number }; answer: Confirmed };
  graph_review: { args: { queue: string; limit?: number | null; offset?: number | null }; answer: PendingReviewPage | DuplicatesReviewPage | ConflictsReviewPage | UnconfirmedReviewPage | LowconfReviewPage | ViolationsReviewPage | DefectsReviewPage | MergesReviewPage };
  graph_review_history: { args: { page: number; per: number }; answer: DecisionHistory };
  graph_run_consistency_check: { args: Record<string, never>; answer: ConsistencyReport };
  graph_run_inference: { args: Record<string, never>; answer: InferenceRun };
  graph_search_entities: { args: { query: string; limit?: number | null; offset?: number | null }; answer: GraphSearchPage };
  graph_set_settings: { args: { materialize: boolean; interval: number }; answer: GraphSettingsView };
  graph_source_extractions: { args: { kind: string; id: number }; answer: SourceExtractions };
  graph_status: { args: Record<string, never>; answer: GraphJobStatus };
  graph_update_entity: { args: { entity: number; type?: number | null; name?: string | null }; answer: EntityUpdated };
  hide_meeting_badge: { args: Record<string, never>; answer: null };
  history_stats: { args: Record<string, never>; answer: HistoryStats };
  hotkey_health: { args: Record<string, never>; answer: HotkeyHealth };
  hotkey_probe: { args: { code: string; down: boolean }; answer: null };
  insights: { args: Record<string, never>; answer: UsageInsights };
  install_graph_model: { args: Record<string, never>; answer: GraphModelStatus };
  install_model: { args: Record<string, never>; answer: ModelStatus };
  install_notes_model: { args: Record<string, never>; answer: NotesModelStatus };
  language_models: { args: Record<string, never>; answer: LanguageModelChoice[] };
  list_chats: { args: Record<string, never>; answer: ChatListItem[] };
  list_dictionary: { args: Record<string, never>; answer: DictionaryEntryView[] };
  list_history: { args: { query?: string | null; before?: number | null; limit?: number | null }; answer: HistoryPage };
  list_meetings: { args: { before?: number | null; limit?: number | null }; answer: MeetingListItem[] };
  list_microphones: { args: Record<string, never>; answer: MicrophoneInfo[] };
  list_notes: { args: { query?: string | null; limit?: number | null }; answer: NoteListing };
  list_notifications: { args: { limit?: number | null }; answer: NotificationInbox };
  list_outputs: { args: Record<string, never>; answer: OutputDeviceInfo[] };
  list_snippets: { args: Record<string, never>; answer: SnippetEntry[] };
  mark_all_notifications_read: { args: { limit?: number | null }; answer: NotificationInbox };
  mark_notification_read: { args: { id: number; limit?: number | null }; answer: NotificationInbox };
  media_url: { args: { relative: string }; answer: string };
  meeting_consent: { args: Record<string, never>; answer: ConsentView | null };
  meeting_gaps: { args: { id: number }; answer: MeetingGap[] };
  meeting_insights: { args: { from?: string | null; to?: string | null }; answer: MeetingInsights };
  meeting_notes: { args: { id: number }; answer: MeetingNotesView | null };
  meeting_notes_status: { args: Record<string, never>; answer: NotesJobStatus };
  meeting_polish: { args: { id: number }; answer: MeetingPolishView | null };
  meeting_state: { args: Record<string, never>; answer: MeetingState };
  meeting_stats: { args: Record<string, never>; answer: MeetingStorageTotals };
  meeting_transcript: { args: { id: number }; answer: TranscriptSegment[] };
  model_info: { args: Record<string, never>; answer: SpeechModelInfo };
  model_status: { args: Record<string, never>; answer: ModelStatus };
  notes_model_status: { args: Record<string, never>; answer: NotesModelStatus };
  nudge_meeting_badge: { args: { dx: number; dy: number }; answer: null };
  ontology_adopt_predicate: { args: { body: AdoptBodyArg }; answer: Adopted };
  ontology_adopt_type: { args: { body: AdoptTypeBodyArg }; answer: Adopted };
  ontology_approve_refinement: { args: { from: number; to: number; entities?: number[] | null }; answer: RefinementApproved };
  ontology_create_entity_type: { args: { body: EntityTypeBodyArg }; answer: CreatedId };
  ontology_create_relation_type: { args: { body: RelationTypeBodyArg }; answer: CreatedId };
  ontology_decide_proposal: { args: { section: string; key: string; status: string }; answer: Confirmed };
  ontology_delete_entity_type: { args: { type: number }; answer: Confirmed };
  ontology_delete_relation_type: { args: { relation: number }; answer: Confirmed };
  ontology_dismiss_miss: { args: { kind: string; key: string }; answer: Confirmed };
  ontology_entity_instances: { args: { type: number; page: number; per: number }; answer: ClassInstances };
  ontology_export_pack: { args: Record<string, never>; answer: ExportedPack };
  ontology_get: { args: Record<string, never>; answer: OntologyView };
  ontology_import_apply: { args: { name: string; text: string }; answer: PackImported };
  ontology_import_preview: { args: { name: string; text: string }; answer: PackImportPreview };
  ontology_last_auto_extension: { args: Record<string, never>; answer: LastAutoExtension };
  ontology_proposals: { args: Record<string, never>; answer: ProposalSections };
  ontology_proposed_attributes: { args: Record<string, never>; answer: ProposedAttributeForms };
  ontology_proposed_predicates: { args: Record<string, never>; answer: ProposedRelationForms };
  ontology_proposed_types: { args: Record<string, never>; answer: ProposedTypes };
  ontology_restore_builtin: { args: Record<string, never>; answer: Confirmed };
  ontology_restore_miss: { args: { kind: string; key: string }; answer: Confirmed };
  ontology_suggest: { args: Record<string, never>; answer: SuggestedChanges };
  ontology_type_resolution_apply: { args: Record<string, never>; answer: RefinementRun };
  ontology_type_resolution_preview: { args: Record<string, never>; answer: RefinementPreview };
  ontology_type_resolution_undo: { args: { batch: number }; answer: RevertedCount };
  ontology_unadopt: { args: { batch: number }; answer: RevertedCount };
  ontology_update_entity_type: { args: { type: number; body: EntityTypeBodyArg }; answer: Confirmed };
  ontology_update_relation_type: { args: { relation: number; body: RelationTypeBodyArg }; answer: Confirmed };
  open_external: { args: { url: string }; answer: null };
  pause_meeting: { args: Record<string, never>; answer: MeetingState };
  polish_meeting_transcript: { args: { id: number }; answer: NotesJobStatus };
  prune_history: { args: { days?: number | null }; answer: number };
  prune_notifications: { args: { days?: number | null; limit?: number | null }; answer: NotificationInbox };
  purge_dictation_audio: { args: Record<string, never>; answer: number };
  purge_graph: { args: { scope: string }; answer: GraphCounts };
  purge_meetings: { args: { scope: string }; answer: MeetingStorageTotals };
  push_to_talk_from_hub: { args: { down: boolean }; answer: null };
  quit: { args: Record<string, never>; answer: null };
  rebuild_graph: { args: Record<string, never>; answer: GraphJobStatus };
  remove_graph_model: { args: Record<string, never>; answer: GraphModelStatus };
  remove_notes_model: { args: Record<string, never>; answer: NotesModelStatus };
  rename_chat: { args: { title: string; id: number }; answer: boolean };
  rescan_workspace: { args: Record<string, never>; answer: WorkspaceScan };
  resume_meeting: { args: Record<string, never>; answer: MeetingState };
  run_graph_reasoning: { args: Record<string, never>; answer: GraphJobStatus };
  save_dictionary_entry: { args: { id?: number | null; spoken: string; written: string; enabled: boolean }; answer: DictionaryEntryView | null };
  save_note: { args: { id: number; title: string; body: string }; answer: NoteRecord | null };
  search_meetings: { args: { query: string; limit?: number | null }; answer: TranscriptSearchHit[] };
  send_chat_message: { args: { text: string; id: number }; answer: ChatStatus };
  set_app_category: { args: { app: string; category?: string | null }; answer: UsageInsights };
  set_binding: { args: { key: string }; answer: BindingChoices };
  set_call_audio: { args: { device: string }; answer: Settings };
  set_chat_scope: { args: { scope: string; id: number }; answer: boolean };
  set_chat_sources: { args: { id: number; sources: SourceArg[] }; answer: ChatView | null };
  set_context_awareness: { args: { enabled: boolean }; answer: Settings };
  set_dictation_audio_retention: { args: { value: string }; answer: Settings };
  set_graph_options: { args: { options: GraphOptionsArg }; answer: Settings };
  set_history_retention: { args: { value: string }; answer: Settings };
  set_language_model: { args: { id: string }; answer: NotesModelStatus };
  set_meeting_options: { args: { options: MeetingOptionsArg }; answer: Settings };
  set_meeting_title: { args: { id: number; title: string }; answer: null };
  set_microphone: { args: { id?: string | null }; answer: Settings };
  set_models_dir: { args: { path: string }; answer: ModelStatus };
  set_note_focus: { args: { focused: boolean }; answer: null };
  set_speech_language: { args: { language?: string | null }; answer: ModelStatus };
  set_speech_model: { args: { id: string }; answer: ModelStatus };
  set_system_options: { args: { options: SystemOptionsArg }; answer: Settings };
  set_text_options: { args: { options: TextOptionsArg }; answer: TextPipelineInfo };
  set_vibe_options: { args: { options: VibeOptionsArg }; answer: TextPipelineInfo };
  set_workspace_folder: { args: { path?: string | null }; answer: WorkspaceScan };
  setup_items: { args: Record<string, never>; answer: SetupItem[] };
  show_meeting_badge: { args: Record<string, never>; answer: null };
  start_meeting: { args: { title?: string | null; screen: boolean }; answer: MeetingState };
  start_mic_monitor: { args: { device?: string | null }; answer: number };
  stop_meeting: { args: Record<string, never>; answer: MeetingState };
  stop_mic_monitor: { args: { id?: number | null }; answer: null };
  text_pipeline: { args: Record<string, never>; answer: TextPipelineInfo };
  unread_notifications: { args: Record<string, never>; answer: number };
  update_snippet: { args: { id: number; phrase: string; expansion: string }; answer: SnippetEntry | null };
  voice_profile: { args: Record<string, never>; answer: VoiceProfile };
  voice_suggestions: { args: Record<string, never>; answer: VoiceSuggestion[] };
};

// The events the backend sends, each with the type of its payload.
export type Events = {
  "kivo://chat": ChatStatus;
  "kivo://code-mode": CodeModeChange;
  "kivo://graph": GraphJobEvent | GraphChange;
  "kivo://graph-model": GraphModelStatus;
  "kivo://history": HistoryEntry;
  "kivo://history-error": string;
  "kivo://level": DictationLevel;
  "kivo://meeting": MeetingState;
  "kivo://meeting-gap": MeetingGap;
  "kivo://meeting-level": MeetingLevel;
  "kivo://meeting-notes": NotesJobStatus;
  "kivo://meeting-problem": MeetingProblem;
  "kivo://meeting-transcript": LiveTranscriptLine;
  "kivo://mic-monitor": MicReading;
  "kivo://mic-monitor-stopped": MicMonitorStopped;
  "kivo://model": ModelStatus;
  "kivo://notes-model": NotesModelStatus;
  "kivo://notification": NotificationInbox;
  "kivo://partial": string;
  "kivo://problem": DictationProblem;
  "kivo://state": DictationStateChange;
};

export type EventName = keyof Events;
