#include "kivo/ipc/dispatch.hpp"

#include <exception>

#include "kivo/core/log.hpp"
#include "kivo/core/thread.hpp"

namespace kivo::ipc {

namespace {

constexpr CommandName kCommands[] = {
    {"app_info", Kind::synchronous, Family::settings},
    {"get_settings", Kind::synchronous, Family::settings},
    {"complete_onboarding", Kind::synchronous, Family::settings},
    {"text_pipeline", Kind::synchronous, Family::settings},
    {"set_text_options", Kind::synchronous, Family::settings},
    {"code_apps", Kind::synchronous, Family::settings},
    {"get_binding", Kind::synchronous, Family::hotkey},
    {"set_binding", Kind::synchronous, Family::hotkey},
    {"hotkey_health", Kind::synchronous, Family::hotkey},
    {"hotkey_probe", Kind::synchronous, Family::hotkey},
    {"push_to_talk_from_hub", Kind::synchronous, Family::hotkey},
    {"add_dictionary_entry", Kind::synchronous, Family::dictionary},
    {"list_dictionary", Kind::asynchronous, Family::dictionary},
    {"save_dictionary_entry", Kind::asynchronous, Family::dictionary},
    {"delete_dictionary_entry", Kind::asynchronous, Family::dictionary},
    {"add_snippet", Kind::asynchronous, Family::dictionary},
    {"list_snippets", Kind::asynchronous, Family::dictionary},
    {"update_snippet", Kind::asynchronous, Family::dictionary},
    {"delete_snippet", Kind::asynchronous, Family::dictionary},
    {"voice_profile", Kind::synchronous, Family::voice_profile},
    {"voice_suggestions", Kind::synchronous, Family::voice_profile},
    {"accept_suggestion", Kind::asynchronous, Family::voice_profile},
    {"dismiss_suggestion", Kind::asynchronous, Family::voice_profile},
    {"clear_voice_profile", Kind::asynchronous, Family::voice_profile},
    {"list_history", Kind::asynchronous, Family::history},
    {"history_stats", Kind::asynchronous, Family::history},
    {"delete_history_entry", Kind::asynchronous, Family::history},
    {"clear_history", Kind::asynchronous, Family::history},
    {"set_history_retention", Kind::asynchronous, Family::history},
    {"prune_history", Kind::asynchronous, Family::history},
    {"set_dictation_audio_retention", Kind::asynchronous, Family::history},
    {"purge_dictation_audio", Kind::asynchronous, Family::history},
    {"set_note_focus", Kind::synchronous, Family::scratchpad},
    {"list_notes", Kind::asynchronous, Family::scratchpad},
    {"get_note", Kind::asynchronous, Family::scratchpad},
    {"create_note", Kind::asynchronous, Family::scratchpad},
    {"save_note", Kind::asynchronous, Family::scratchpad},
    {"delete_note", Kind::asynchronous, Family::scratchpad},
    {"list_chats", Kind::asynchronous, Family::saved_chats},
    {"create_chat", Kind::asynchronous, Family::saved_chats},
    {"get_chat", Kind::asynchronous, Family::saved_chats},
    {"set_chat_sources", Kind::asynchronous, Family::saved_chats},
    {"rename_chat", Kind::asynchronous, Family::saved_chats},
    {"delete_chat", Kind::asynchronous, Family::saved_chats},
    {"delete_all_chats", Kind::asynchronous, Family::saved_chats},
    {"chat_count", Kind::asynchronous, Family::saved_chats},
    {"set_chat_scope", Kind::asynchronous, Family::saved_chats},
    {"model_status", Kind::synchronous, Family::models},
    {"model_info", Kind::asynchronous, Family::models},
    {"notes_model_status", Kind::asynchronous, Family::models},
    {"remove_notes_model", Kind::asynchronous, Family::models},
    {"language_models", Kind::asynchronous, Family::models},
    {"set_language_model", Kind::asynchronous, Family::models},
    {"remove_graph_model", Kind::asynchronous, Family::models},
    {"list_microphones", Kind::asynchronous, Family::audio_devices},
    {"list_outputs", Kind::asynchronous, Family::audio_devices},
    {"set_call_audio", Kind::asynchronous, Family::audio_devices},
    {"set_microphone", Kind::asynchronous, Family::audio_devices},
    {"start_mic_monitor", Kind::asynchronous, Family::audio_devices},
    {"stop_mic_monitor", Kind::asynchronous, Family::audio_devices},
    {"data_paths", Kind::synchronous, Family::system},
    {"open_external", Kind::synchronous, Family::system},
    {"set_context_awareness", Kind::asynchronous, Family::system},
    {"set_system_options", Kind::asynchronous, Family::system},
    {"set_meeting_options", Kind::asynchronous, Family::meeting_options},
    {"calendar_test_feed", Kind::asynchronous, Family::meeting_options},
    {"insights", Kind::asynchronous, Family::queries},
    {"meeting_polish", Kind::asynchronous, Family::queries},
    {"graph_run_consistency_check", Kind::asynchronous, Family::queries},
    {"set_vibe_options", Kind::asynchronous, Family::code_dictation},
    {"set_workspace_folder", Kind::asynchronous, Family::code_dictation},
    {"rescan_workspace", Kind::asynchronous, Family::code_dictation},
    {"list_notifications", Kind::synchronous, Family::shell},
    {"unread_notifications", Kind::synchronous, Family::shell},
    {"mark_notification_read", Kind::synchronous, Family::shell},
    {"mark_all_notifications_read", Kind::synchronous, Family::shell},
    {"prune_notifications", Kind::synchronous, Family::shell},
    {"setup_items", Kind::synchronous, Family::shell},
    {"quit", Kind::synchronous, Family::shell},
    {"install_model", Kind::synchronous, Family::speech_models},
    {"cancel_model_install", Kind::synchronous, Family::speech_models},
    {"set_speech_model", Kind::asynchronous, Family::speech_models},
    {"set_speech_language", Kind::asynchronous, Family::speech_models},
    {"set_models_dir", Kind::asynchronous, Family::speech_models},
    {"nudge_meeting_badge", Kind::synchronous, Family::dictation},
    {"hide_meeting_badge", Kind::synchronous, Family::dictation},
    {"show_meeting_badge", Kind::synchronous, Family::dictation},
    {"meeting_consent", Kind::synchronous, Family::meetings},
    {"acknowledge_meeting_consent", Kind::synchronous, Family::meetings},
    {"meeting_state", Kind::synchronous, Family::meetings},
    {"start_meeting", Kind::synchronous, Family::meetings},
    {"stop_meeting", Kind::synchronous, Family::meetings},
    {"list_meetings", Kind::synchronous, Family::meetings},
    {"meeting_transcript", Kind::synchronous, Family::meetings},
    {"meeting_gaps", Kind::synchronous, Family::meetings},
    {"search_meetings", Kind::synchronous, Family::meetings},
    {"set_meeting_title", Kind::synchronous, Family::meetings},
    {"delete_meeting", Kind::synchronous, Family::meetings},
    {"meeting_stats", Kind::synchronous, Family::meetings},
    {"purge_meetings", Kind::synchronous, Family::meetings},
    {"pause_meeting", Kind::synchronous, Family::meetings},
    {"resume_meeting", Kind::synchronous, Family::meetings},
    {"media_url", Kind::synchronous, Family::meetings},
    {"install_notes_model", Kind::synchronous, Family::meeting_notes},
    {"cancel_notes_model_install", Kind::synchronous, Family::meeting_notes},
    {"meeting_notes_status", Kind::synchronous, Family::meeting_notes},
    {"generate_meeting_notes", Kind::synchronous, Family::meeting_notes},
    {"cancel_meeting_notes", Kind::synchronous, Family::meeting_notes},
    {"polish_meeting_transcript", Kind::synchronous, Family::meeting_notes},
    {"cancel_meeting_polish", Kind::synchronous, Family::meeting_notes},
    {"set_app_category", Kind::asynchronous, Family::meeting_notes},
    {"meeting_insights", Kind::asynchronous, Family::meeting_notes},
    {"meeting_notes", Kind::asynchronous, Family::meeting_notes},
    {"send_chat_message", Kind::synchronous, Family::chat},
    {"answer_chat", Kind::synchronous, Family::chat},
    {"cancel_chat", Kind::synchronous, Family::chat},
    {"chat_status", Kind::synchronous, Family::chat},
    {"calendar_status", Kind::synchronous, Family::calendar},
    {"dismiss_detected_call", Kind::synchronous, Family::calendar},
    {"graph_get_settings", Kind::synchronous, Family::graph_jobs},
    {"graph_set_settings", Kind::synchronous, Family::graph_jobs},
    {"set_graph_options", Kind::synchronous, Family::graph_jobs},
    {"purge_graph", Kind::synchronous, Family::graph_jobs},
    {"graph_delete_all", Kind::synchronous, Family::graph_jobs},
    {"graph_drops", Kind::synchronous, Family::graph_jobs},
    {"graph_status", Kind::synchronous, Family::graph_jobs},
    {"graph_model_status", Kind::synchronous, Family::graph_jobs},
    {"install_graph_model", Kind::synchronous, Family::graph_jobs},
    {"cancel_graph_model_install", Kind::synchronous, Family::graph_jobs},
    {"cancel_graph_job", Kind::synchronous, Family::graph_jobs},
    {"run_graph_reasoning", Kind::synchronous, Family::graph_jobs},
    {"extract_graph_now", Kind::asynchronous, Family::graph_jobs},
    {"rebuild_graph", Kind::asynchronous, Family::graph_jobs},
    {"graph_run_inference", Kind::asynchronous, Family::graph_jobs},
    {"graph_overview", Kind::synchronous, Family::graph},
    {"graph_neighborhood", Kind::synchronous, Family::graph},
    {"graph_search_entities", Kind::synchronous, Family::graph},
    {"graph_entity_detail", Kind::synchronous, Family::graph},
    {"graph_update_entity", Kind::synchronous, Family::graph},
    {"graph_entity_history", Kind::synchronous, Family::graph},
    {"graph_changes", Kind::synchronous, Family::graph},
    {"graph_fact_evidence", Kind::synchronous, Family::graph},
    {"graph_source_extractions", Kind::synchronous, Family::graph},
    {"graph_counts", Kind::synchronous, Family::graph},
    {"ontology_get", Kind::synchronous, Family::graph},
    {"ontology_entity_instances", Kind::synchronous, Family::graph},
    {"ontology_create_entity_type", Kind::synchronous, Family::graph},
    {"ontology_update_entity_type", Kind::synchronous, Family::graph},
    {"ontology_delete_entity_type", Kind::synchronous, Family::graph},
    {"ontology_create_relation_type", Kind::synchronous, Family::graph},
    {"ontology_update_relation_type", Kind::synchronous, Family::graph},
    {"ontology_delete_relation_type", Kind::synchronous, Family::graph},
    {"ontology_dismiss_miss", Kind::synchronous, Family::graph},
    {"ontology_restore_miss", Kind::synchronous, Family::graph},
    {"ontology_proposals", Kind::synchronous, Family::graph},
    {"ontology_decide_proposal", Kind::synchronous, Family::graph},
    {"ontology_proposed_predicates", Kind::synchronous, Family::graph},
    {"ontology_proposed_attributes", Kind::synchronous, Family::graph},
    {"ontology_proposed_types", Kind::synchronous, Family::graph},
    {"ontology_adopt_predicate", Kind::synchronous, Family::graph},
    {"ontology_adopt_type", Kind::synchronous, Family::graph},
    {"ontology_unadopt", Kind::synchronous, Family::graph},
    {"ontology_last_auto_extension", Kind::synchronous, Family::graph},
    {"ontology_import_preview", Kind::asynchronous, Family::graph},
    {"ontology_import_apply", Kind::asynchronous, Family::graph},
    {"ontology_export_pack", Kind::synchronous, Family::graph},
    {"ontology_restore_builtin", Kind::synchronous, Family::graph},
    {"ontology_approve_refinement", Kind::synchronous, Family::graph},
    {"ontology_suggest", Kind::synchronous, Family::graph},
    {"ontology_type_resolution_undo", Kind::synchronous, Family::graph},
    {"graph_review", Kind::synchronous, Family::graph},
    {"graph_review_history", Kind::synchronous, Family::graph},
    {"graph_pending_for_chunk", Kind::synchronous, Family::graph},
    {"graph_decide_pending", Kind::synchronous, Family::graph},
    {"graph_resolve_conflict", Kind::synchronous, Family::graph},
    {"graph_confirm_fact", Kind::synchronous, Family::graph},
    {"graph_reject_fact", Kind::synchronous, Family::graph},
    {"graph_close_fact", Kind::synchronous, Family::graph},
    {"graph_decide_review", Kind::synchronous, Family::graph},
    {"graph_revert_merge", Kind::synchronous, Family::graph},
    {"graph_merge_entities", Kind::synchronous, Family::graph},
    {"graph_decide_violation", Kind::synchronous, Family::graph},
    {"graph_decide_defect", Kind::synchronous, Family::graph},
    {"graph_derived_proof", Kind::synchronous, Family::graph},
    {"graph_blocked_proof", Kind::synchronous, Family::graph},
    {"ontology_type_resolution_preview", Kind::asynchronous, Family::graph},
    {"ontology_type_resolution_apply", Kind::asynchronous, Family::graph},
};

Answer not_available_handler(const Call& call) { return std::unexpected(not_available_text(call.command)); }

}  // namespace

std::span<const CommandName> command_names() { return kCommands; }

std::string_view family_text(Family f) {
  switch (f) {
    case Family::settings:
      return "settings";
    case Family::hotkey:
      return "push-to-talk key";
    case Family::dictionary:
      return "dictionary and snippets";
    case Family::voice_profile:
      return "voice profile";
    case Family::history:
      return "history";
    case Family::scratchpad:
      return "scratchpad";
    case Family::saved_chats:
      return "saved chats";
    case Family::models:
      return "models";
    case Family::audio_devices:
      return "audio devices";
    case Family::system:
      return "system";
    case Family::meeting_options:
      return "meeting options";
    case Family::queries:
      return "queries";
    case Family::code_dictation:
      return "code dictation";
    case Family::shell:
      return "shell";
    case Family::speech_models:
      return "speech models";
    case Family::dictation:
      return "dictation";
    case Family::meetings:
      return "meetings";
    case Family::meeting_notes:
      return "meeting notes";
    case Family::chat:
      return "chat";
    case Family::calendar:
      return "calendar";
    case Family::graph_jobs:
      return "graph jobs";
    case Family::graph:
      return "graph";
  }
  return "unknown";
}

Answer answer_text(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return Json{std::move(out)};
}

Answer answer_from(JsonWriter&& w) {
  auto text = std::move(w).finish();
  if (!text) return std::unexpected(std::move(text).error());
  return Json{std::move(*text)};
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }
std::string not_available_text(std::string_view name) {
  return "`" + std::string(name) + "` is not available in this build yet";
}

Responder::Responder(std::function<void(Answer)> deliver) : s_(std::make_shared<State>()) {
  s_->deliver = std::move(deliver);
}

bool Responder::answer(Answer a) const {
  if (!s_ || s_->done.exchange(true)) return false;
  if (s_->deliver) s_->deliver(std::move(a));
  return true;
}

bool Responder::answered() const { return s_ && s_->done.load(); }

Responder Responder::take_over() const {
  if (!s_ || s_->done.exchange(true)) return Responder();
  return Responder(s_->deliver);
}

Registry::Registry() {
  entries_.reserve(std::size(kCommands));
  for (const auto& c : kCommands) {
    auto [it, fresh] = entries_.emplace(c.name, Entry{c, not_available_handler, false});
    if (!fresh) panic("the command " + std::string(c.name) + " is listed twice");
  }
}

Registry& Registry::bind(std::string_view name, Handler handler) {
  auto it = entries_.find(name);
  if (it == entries_.end()) panic("no command is named " + std::string(name));
  if (it->second.available) panic("the command " + std::string(name) + " is bound twice");
  it->second.handler = std::move(handler);
  it->second.available = true;
  return *this;
}

Registry& Registry::wrap(std::string_view name, const std::function<Handler(Handler)>& wrapper) {
  auto it = entries_.find(name);
  if (it == entries_.end() || !it->second.available) panic("the command " + std::string(name) + " is not bound");
  it->second.handler = wrapper(std::move(it->second.handler));
  return *this;
}

const Registry::Entry* Registry::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string_view> Registry::unavailable() const {
  std::vector<std::string_view> out;
  for (const auto& c : kCommands)
    if (!entries_.at(c.name).available) out.push_back(c.name);
  return out;
}

// ---- worker pool ----

WorkerPool::WorkerPool(std::size_t threads, std::string name_prefix, std::size_t capacity)
    : capacity_(capacity ? capacity : 1) {
  for (std::size_t i = 0; i < threads; ++i) {
    auto t = spawn(name_prefix + "-" + std::to_string(i), [this] { run(); });
    if (!t) {
      log::warn("a command worker could not be started", {{"error", t.error().message()}});
      continue;
    }
    workers_.push_back(std::move(*t));
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  not_empty_.notify_all();
  not_full_.notify_all();
  workers_.clear();  // joins
}

bool WorkerPool::post(std::function<void()> task) {
  std::unique_lock lk(mu_);
  if (workers_.empty()) return false;
  not_full_.wait(lk, [&] { return stopping_ || queue_.size() < capacity_; });
  if (stopping_) return false;
  queue_.push_back(std::move(task));
  lk.unlock();
  not_empty_.notify_one();
  return true;
}

void WorkerPool::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lk(mu_);
      not_empty_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    not_full_.notify_one();
    task();
  }
}

// ---- dispatcher ----

void run_handler(const Registry::Entry& entry, Call& call) {
  Answer answer;
  try {
    answer = entry.handler(call);
  } catch (const std::exception& e) {
    log::error("a command failed unexpectedly", {{"command", std::string(entry.name.name)}, {"error", e.what()}});
    answer = std::unexpected("the command " + std::string(entry.name.name) + " failed: " + e.what());
  } catch (...) {
    log::error("a command failed unexpectedly", {{"command", std::string(entry.name.name)}});
    answer = std::unexpected("the command " + std::string(entry.name.name) + " failed");
  }
  call.responder.answer(std::move(answer));
}

Dispatcher::Dispatcher(std::shared_ptr<const Registry> registry, std::shared_ptr<WorkerPool> pool)
    : registry_(std::move(registry)), pool_(std::move(pool)) {}

bool Dispatcher::dispatch(Call call) const {
  const Registry::Entry* entry = registry_->find(call.command);
  if (!entry) return false;
  if (entry->name.kind == Kind::synchronous) {
    run_handler(*entry, call);
    return true;
  }
  // The task holds its own reference to the registry, so the entry outlives it.
  auto shared = std::make_shared<Call>(std::move(call));
  auto task = [registry = registry_, entry, shared] { run_handler(*entry, *shared); };
  if (!pool_ || !pool_->post(std::move(task))) {
    log::warn("an asynchronous command could not be started", {{"command", std::string(entry->name.name)}});
    shared->responder.answer(std::unexpected("the command " + std::string(entry->name.name) +
                                             " could not be started: no command worker is running"));
  }
  return true;
}

// ---- the delivering thread ----

CallQueue::CallQueue(std::shared_ptr<const Dispatcher> dispatcher, std::string thread_name)
    : dispatcher_(std::move(dispatcher)) {
  auto t = spawn(std::move(thread_name), [this] {
    for (;;) {
      Call call;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        call = std::move(queue_.front());
        queue_.pop_front();
      }
      dispatcher_->dispatch(std::move(call));
    }
  });
  if (t)
    thread_ = std::move(*t);
  else
    log::warn("the command thread could not be started; commands run where they arrive",
              {{"error", t.error().message()}});
}

CallQueue::~CallQueue() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool CallQueue::deliver(Call call) {
  if (!dispatcher_->knows(call.command)) return false;
  if (!thread_.joinable()) return dispatcher_->dispatch(std::move(call));
  {
    std::lock_guard lk(mu_);
    queue_.push_back(std::move(call));
  }
  cv_.notify_one();
  return true;
}

}  // namespace kivo::ipc
