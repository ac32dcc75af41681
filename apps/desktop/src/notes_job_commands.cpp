// The notes family: the meeting notes and readable-transcript jobs (asked for, cancelled, their
// status and their stored answers), and the language model they run on (installed, chosen, removed).
// Each body reads its arguments, calls the hub or the store, and answers JSON.
#include <filesystem>

#include "kivo/core/settings_file.hpp"
#include "kivo/stt/install.hpp"

#include "chat/chat.hpp"
#include "command_interface.hpp"
#include "command_support.hpp"
#include "notes/hub.hpp"
#include "notes/insights.hpp"
#include "subsystems.hpp"

namespace kivo::desktop {

namespace {

using ipc::Answer;
using ipc::Call;

// A refusal reaches the caller as its short code from job_refusal_code, while an accepted job
// answers its status.
Answer job_answer(const std::expected<notes::NotesJobStatus, notes::JobFailure>& r) {
  if (!r) return std::unexpected(std::string(notes::job_refusal_code(r.error())));
  return ipc::answer_value(*r);
}

Answer model_status_answer(const notes::NotesModelStatus& s) { return ipc::answer_value(s); }

// One language model of the catalogue, as installed here.
struct LanguageModelChoice {
  // language_models fills this struct by position. Several members are strings and two are flags,
  // so swapping two of the same type would still compile and send the wrong text or state.
  std::string id;
  std::string label;
  std::uint64_t bytes = 0;
  std::string licence;
  bool installed = false;
  bool selected = false;
};
template <class F>
void describe(F& f, LanguageModelChoice& m) {
  f.record("LanguageModelChoice");
  f("id", m.id);
  f("label", m.label);
  f("bytes", m.bytes);
  f("licence", m.licence);
  f("installed", m.installed);
  f("selected", m.selected);
}

// A job of `kind` for the meeting the call names, queued by the user.
Answer enqueue_job(const shell::AppHandle& app, AppState& state, const RecordId& meeting, notes::JobKind kind) {
  return job_answer(
      notes::enqueue_meeting_job(make_notes_host(app), state.model_hub, meeting.id, kind, notes::JobTrigger::manual));
}

// Cancelling has no refusal to translate: whatever status cancel_meeting_job returns is the
// answer. The kind keeps a meeting's notes job and polish job apart, so each has its own cancel
// command.
Answer cancel_job(const shell::AppHandle& app, AppState& state, const RecordId& meeting, notes::JobKind kind) {
  return ipc::answer_value(notes::cancel_meeting_job(make_notes_host(app), state.model_hub, meeting.id, kind));
}

Answer generate_meeting_notes(const shell::AppHandle& app, AppState& state, const Call&, const RecordId& meeting) {
  return enqueue_job(app, state, meeting, notes::JobKind::notes);
}

Answer polish_meeting_transcript(const shell::AppHandle& app, AppState& state, const Call&, const RecordId& meeting) {
  return enqueue_job(app, state, meeting, notes::JobKind::polish);
}

Answer cancel_meeting_notes(const shell::AppHandle& app, AppState& state, const Call&, const RecordId& meeting) {
  return cancel_job(app, state, meeting, notes::JobKind::notes);
}

Answer cancel_meeting_polish(const shell::AppHandle& app, AppState& state, const Call&, const RecordId& meeting) {
  return cancel_job(app, state, meeting, notes::JobKind::polish);
}

// Takes no meeting: the status belongs to the hub, not to one meeting.
Answer meeting_notes_status(const shell::AppHandle&, AppState& state, const Call&) {
  return ipc::answer_value(notes::notes_job_status(*state.model_hub));
}

Answer meeting_notes(const shell::AppHandle&, AppState& state, const Call&, const RecordId& meeting) {
  // The guard lives to the end of the body, so the store stays locked while the answer is built as
  // well as during the read.
  auto db = state.store.lock();
  auto r = notes::meeting_notes_answer(*db, meeting.id);
  if (!r) return std::unexpected(r.error().message());
  return ipc::answer_value(*r);
}

// Follows the same path as meeting_notes. Errors here are the store's message text, not the short
// codes job_answer gives.
Answer meeting_polish(const shell::AppHandle&, AppState& state, const Call&, const RecordId& meeting) {
  auto db = state.store.lock();
  auto r = notes::meeting_polish_answer(*db, meeting.id);
  if (!r) return std::unexpected(r.error().message());
  return ipc::answer_value(*r);
}

Answer install_notes_model(const shell::AppHandle& app, AppState& state, const Call&) {
  return model_status_answer(notes::install_notes_model(make_notes_host(app), state.model_hub));
}

Answer cancel_notes_model_install(const shell::AppHandle& app, AppState& state, const Call&) {
  return model_status_answer(notes::cancel_notes_model_install(make_notes_host(app), state.model_hub));
}

Answer notes_model_status(const shell::AppHandle&, AppState& state, const Call&) {
  return model_status_answer(notes::notes_model_status_snapshot(*state.model_hub));
}

Answer language_models(const shell::AppHandle&, AppState& state, const Call&) {
  // Copied once before the loop, so every row is compared with the same selection even if another
  // call changes it meanwhile.
  const auto current = state.model_hub->selected_model.copy().id;
  std::vector<LanguageModelChoice> list;
  for (const auto& e : notes::notes_model_catalogue_entry(*state.model_hub))
    list.push_back(
        {e.spec.id, e.spec.display_name, e.spec.size_bytes, e.spec.licence, e.installed, e.spec.id == current});
  return ipc::answer_value(list);
}

// A language model of the catalogue, by its id.
struct LanguageModelId {
  std::string id;
};
template <class F>
void describe(F& f, LanguageModelId& a) {
  f.record("LanguageModelId");
  f("id", a.id);
}

// Runs from check to effect: the id and the chat are checked first, then the hub switches, the
// chat model is unloaded and the choice is saved. The two early refusals therefore leave
// everything as it was.
Answer set_language_model(const shell::AppHandle&, AppState& state, const Call&, const LanguageModelId& a) {
  const auto& id = a.id;
  const auto& row = llm::generation_model_spec();
  // Only the id of the generation model's spec is accepted; any other id, even one language_models
  // lists, answers "unknown".
  if (id != row.id) return std::unexpected(std::string("unknown"));
  if (state.chat->running.copy().has_value()) return std::unexpected(std::string("busy"));
  // The row keeps the hub's own pins (a deployment may have set them on the selected row).
  auto spec = state.model_hub->selected_model.copy();
  // If the hub already has this id selected, its own copy is selected again; coming from a
  // different model, the spec is taken whole from the row.
  if (spec.id != row.id) spec = row;
  auto status = notes::select_language_model(*state.model_hub, spec);
  if (!status) return std::unexpected(status.error().message());
  // Unloaded only once the selection has succeeded, so a failed selection leaves the loaded chat
  // model in place.
  desktop::unload_chat_model(*state.chat);
  auto saved = state.settings->with([&](Settings& s) {
    s.language_model = id;
    return save_settings(s, state.config_path);
  });
  // Nothing is rolled back at this point: the hub keeps the new model, and the message tells the
  // caller that only the saving failed.
  if (!saved)
    return std::unexpected("the model was switched but the choice could not be saved: " + saved.error().message());
  return model_status_answer(*status);
}

Answer remove_notes_model(const shell::AppHandle&, AppState& state, const Call&) {
  auto& hub = *state.model_hub;
  if (notes::notes_job_busy(hub)) return std::unexpected(std::string("busy"));
  // Every user of the file lets go of it first: the chat model is unloaded, and a chat turn or the
  // graph's model work holding the model lock refuses the removal.
  if (state.chat->running.copy().has_value()) return std::unexpected(std::string("busy"));
  // Tries the lock without waiting, so a holder turns into "busy" instead of a stalled command.
  // Once taken, it is held to the end of the body and covers both the deletion and the status
  // update.
  std::unique_lock model(hub.model_lock, std::try_to_lock);
  if (!model.owns_lock()) return std::unexpected(std::string("busy"));
  desktop::unload_chat_model(*state.chat);
  const auto spec = hub.selected_model.copy();
  const auto models = notes::notes_model_location(hub);
  std::error_code ec;
  const auto folder = models / spec.id;
  // A folder that is not there is no error: the removal is skipped and the status still becomes
  // "missing", so removing twice gives the same answer.
  if (std::filesystem::exists(folder, ec)) {
    // Deletes the model's whole folder, with anything else stored in it, and reports failure
    // through `ec` instead of throwing.
    std::filesystem::remove_all(folder, ec);
    // Returns before the status is touched, so the hub does not report "missing" after a failed
    // deletion. The chat model has already been unloaded by then.
    if (ec) return std::unexpected(ec.message());
  }
  // Built from a fresh value, so nothing from an earlier install's status carries over. The total
  // comes from the model's spec, not from a size measured on disk.
  notes::NotesModelStatus s;
  s.phase = "missing";
  s.total = spec.size_bytes;
  s.model_id = spec.id;
  s.label = spec.display_name;
  s.path = llm::language_model_file_path(models, spec).string();
  // Replaces the hub's status in one step with the same value the caller is answered, so a later
  // notes_model_status starts from what this command reported.
  hub.model_status.with([&](notes::NotesModelStatus& status) { status = s; });
  return model_status_answer(s);
}

}  // namespace

// Ties command names to the bodies above. Each body returns a plain Answer, so its signature does
// not show the type inside: the type in `answers` has to be kept in step with what the body
// serialises. `takes_nothing` marks the bodies that have no argument record after the Call.
void bind_notes_job_commands(CommandBinder& c) {
  using notes::NotesJobStatus;
  using notes::NotesModelStatus;
  c.on("generate_meeting_notes", Kind::synchronous, generate_meeting_notes).answers<NotesJobStatus>();
  c.on("polish_meeting_transcript", Kind::synchronous, polish_meeting_transcript).answers<NotesJobStatus>();
  c.on("cancel_meeting_notes", Kind::synchronous, cancel_meeting_notes).answers<NotesJobStatus>();
  c.on("cancel_meeting_polish", Kind::synchronous, cancel_meeting_polish).answers<NotesJobStatus>();
  c.on("meeting_notes_status", Kind::synchronous, meeting_notes_status).takes_nothing().answers<NotesJobStatus>();
  c.on("meeting_notes", Kind::asynchronous, meeting_notes).answers<std::optional<notes::MeetingNotesView>>();
  c.on("meeting_polish", Kind::asynchronous, meeting_polish).answers<std::optional<notes::MeetingPolishView>>();

  c.on("install_notes_model", Kind::synchronous, install_notes_model).takes_nothing().answers<NotesModelStatus>();
  c.on("cancel_notes_model_install", Kind::synchronous, cancel_notes_model_install)
      .takes_nothing()
      .answers<NotesModelStatus>();
  c.on("notes_model_status", Kind::asynchronous, notes_model_status).takes_nothing().answers<NotesModelStatus>();
  c.on("language_models", Kind::asynchronous, language_models)
      .takes_nothing()
      .answers<std::vector<LanguageModelChoice>>();
  c.on("set_language_model", Kind::asynchronous, set_language_model).answers<NotesModelStatus>();
  c.on("remove_notes_model", Kind::asynchronous, remove_notes_model).takes_nothing().answers<NotesModelStatus>();
}

}  // namespace kivo::desktop
