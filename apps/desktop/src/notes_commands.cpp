// The commands of the language models, the meeting notes and readable transcripts, and the insights:
// each reads its arguments, calls the hub or the store, and answers JSON.
#include <filesystem>

#include "kivo/core/log.hpp"
#include "kivo/core/settings_file.hpp"
#include "kivo/ipc/records.hpp"
#include "kivo/stt/install.hpp"

#include "chat/chat.hpp"
#include "command_interface.hpp"
#include "notes/hub.hpp"
#include "notes/insights.hpp"
#include "subsystems.hpp"

namespace kivo::desktop {

namespace {

using ipc::Answer;
using ipc::Call;

// The text must already be JSON; it is wrapped as it is, without being parsed again.
Answer text_answer(std::string json) { return ipc::Json{std::move(json)}; }

// A refused job answers with its short code, not a sentence.
Answer job_answer(const std::expected<notes::NotesJobStatus, notes::JobFailure>& r) {
  if (!r) return std::unexpected(std::string(notes::job_refusal_code(r.error())));
  return text_answer(notes::serialize_notes_job_status(*r));
}

Answer model_status_answer(const notes::NotesModelStatus& s) {
  return text_answer(notes::serialize_notes_model_status(s));
}

// Both values are copied out in one call, so they belong to the same state of the settings, and
// nothing returned points back into them.
std::pair<std::vector<AppCategory>, Retention> insight_settings(AppState& state) {
  return state.settings->with([](const Settings& s) {
    return std::pair<std::vector<AppCategory>, Retention>{s.insights.apps, s.history_retention};
  });
}

// Shared by the insights command and the category edit, so both answer the same record. The
// settings are read before the store is locked, which keeps the two from being held together here.
Answer usage_insights(AppState& state) {
  auto [overrides, retention] = insight_settings(state);
  auto db = state.store.lock();
  auto r = notes::compute_usage_insights(*db, overrides, retention);
  if (!r) return std::unexpected(r.error().within("your usage could not be read").message());
  return text_answer(std::move(*r));
}

}  // namespace

void bind_notes_commands(CommandBinder& c) {
  // The handlers run after this function has returned, so they capture this helper by copy.
  auto id_of = [](const Call& call) { return ipc::required<std::int64_t>(call.command, call.args, "id"); };
  // Builds the handler for one kind of job, either to start or to cancel it, so the four commands
  // below differ only in these two arguments.
  auto job = [id_of](notes::JobKind kind, bool cancel) {
    return [id_of, kind, cancel](const shell::AppHandle& app, AppState& state, const Call& call) -> Answer {
      auto id = KIVO_TRY(id_of(call));
      auto host = make_notes_host(app);
      // A cancel answers with a status in every case, while starting a job can be refused and so
      // goes through job_answer.
      if (cancel)
        return text_answer(
            notes::serialize_notes_job_status(notes::cancel_meeting_job(host, state.model_hub, id, kind)));
      return job_answer(notes::enqueue_meeting_job(host, state.model_hub, id, kind, notes::JobTrigger::manual));
    };
  };
  c.on("generate_meeting_notes", Kind::synchronous, job(notes::JobKind::notes, false));
  c.on("polish_meeting_transcript", Kind::synchronous, job(notes::JobKind::polish, false));
  c.on("cancel_meeting_notes", Kind::synchronous, job(notes::JobKind::notes, true));
  c.on("cancel_meeting_polish", Kind::synchronous, job(notes::JobKind::polish, true));
  // Takes no id: the status comes from the hub and is about its jobs, not about one meeting's
  // stored result.
  c.on("meeting_notes_status", Kind::synchronous, [](const shell::AppHandle&, AppState& state, const Call&) -> Answer {
    return text_answer(notes::serialize_notes_job_status(notes::notes_job_status(*state.model_hub)));
  });
  c.on("meeting_notes", Kind::asynchronous,
       [id_of](const shell::AppHandle&, AppState& state, const Call& call) -> Answer {
         auto id = KIVO_TRY(id_of(call));
         auto db = state.store.lock();
         return text_answer(notes::meeting_notes_answer(*db, id));
       });
  c.on("meeting_polish", Kind::asynchronous,
       [id_of](const shell::AppHandle&, AppState& state, const Call& call) -> Answer {
         auto id = KIVO_TRY(id_of(call));
         auto db = state.store.lock();
         auto r = notes::meeting_polish_answer(*db, id);
         // A failed read is reported as an error, so it can't be taken for the null that means no
         // job.
         if (!r) return std::unexpected(r.error().message());
         return text_answer(std::move(*r));
       });

  c.on("install_notes_model", Kind::synchronous,
       [](const shell::AppHandle& app, AppState& state, const Call&) -> Answer {
         return model_status_answer(notes::install_notes_model(make_notes_host(app), state.model_hub));
       });
  c.on("cancel_notes_model_install", Kind::synchronous,
       [](const shell::AppHandle& app, AppState& state, const Call&) -> Answer {
         return model_status_answer(notes::cancel_notes_model_install(make_notes_host(app), state.model_hub));
       });
  c.on("notes_model_status", Kind::asynchronous, [](const shell::AppHandle&, AppState& state, const Call&) -> Answer {
    return model_status_answer(notes::notes_model_status_snapshot(*state.model_hub));
  });
  c.on("language_models", Kind::asynchronous, [](const shell::AppHandle&, AppState& state, const Call&) -> Answer {
    // Copied once before the loop, so every row is compared with the same selection even if it
    // changes meanwhile.
    const auto current = state.model_hub->selected_model.copy().id;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& e : notes::notes_model_catalogue_entry(*state.model_hub))
      list.push_back({{"id", e.spec.id},
                      {"label", e.spec.display_name},
                      {"bytes", e.spec.size_bytes},
                      {"licence", e.spec.licence},
                      {"installed", e.installed},
                      {"selected", e.spec.id == current}});
    return answer_json(list);
  });
  // The checks that can refuse come first, then the hub switches, the chat model is unloaded and
  // the choice is saved. "unknown" and "busy" are bare codes, whereas later failures carry a full
  // message.
  c.on("set_language_model", Kind::asynchronous,
       [](const shell::AppHandle&, AppState& state, const Call& call) -> Answer {
         auto id = KIVO_TRY(ipc::required<std::string>(call.command, call.args, "id"));
         const auto& row = llm::generation_model_spec();
         // Only the id of the generation model's catalogue row is accepted.
         if (id != row.id) return std::unexpected(std::string("unknown"));
         if (state.chat->running.copy().has_value()) return std::unexpected(std::string("busy"));
         // The row keeps the hub's own pins (a deployment may have set them on the selected row).
         auto spec = state.model_hub->selected_model.copy();
         if (spec.id != row.id) spec = row;
         // If the hub refuses the switch, the command ends here with the chat model still loaded
         // and the settings untouched.
         auto status = notes::select_language_model(*state.model_hub, spec);
         if (!status) return std::unexpected(status.error().message());
         desktop::unload_chat_model(*state.chat);
         // The setting is changed and written in one call. When the write fails, the hub and the
         // settings in memory keep the new choice, which is why the error says that the model was
         // switched.
         auto saved = state.settings->with([&](Settings& s) {
           s.language_model = id;
           return save_settings(s, state.config_path);
         });
         if (!saved)
           return std::unexpected("the model was switched but the choice could not be saved: " +
                                  saved.error().message());
         return model_status_answer(*status);
       });
  c.on("remove_notes_model", Kind::asynchronous, [](const shell::AppHandle&, AppState& state, const Call&) -> Answer {
    auto& hub = *state.model_hub;
    if (notes::notes_job_busy(hub)) return std::unexpected(std::string("busy"));
    // Every user of the file lets go of it first: the chat model is unloaded, and a chat turn or the
    // graph's model work holding the model lock refuses the removal.
    if (state.chat->running.copy().has_value()) return std::unexpected(std::string("busy"));
    // Tried, not waited for, so a long model run gives "busy" at once instead of stalling the
    // command. The lock is held until the handler returns, which covers both the deletion and the
    // new status.
    std::unique_lock model(hub.model_lock, std::try_to_lock);
    if (!model.owns_lock()) return std::unexpected(std::string("busy"));
    desktop::unload_chat_model(*state.chat);
    const auto spec = hub.selected_model.copy();
    const auto models = notes::notes_model_location(hub);
    std::error_code ec;
    const auto folder = models / spec.id;
    // A folder that isn't there is no error: the command still answers "missing", so removing
    // twice gives the same result.
    if (std::filesystem::exists(folder, ec)) {
      std::filesystem::remove_all(folder, ec);
      // A failed deletion returns before the hub's status is replaced, so the model is not
      // reported as missing.
      if (ec) return std::unexpected(ec.message());
    }
    // Built from a fresh record, so nothing from an earlier install is carried over into it.
    notes::NotesModelStatus s;
    s.phase = "missing";
    s.total = spec.size_bytes;
    s.model_id = spec.id;
    s.label = spec.display_name;
    s.path = llm::language_model_file_path(models, spec).string();
    // The hub gets the same status that is answered.
    hub.model_status.with([&](notes::NotesModelStatus& status) { status = s; });
    return model_status_answer(s);
  });

  c.on("insights", Kind::asynchronous,
       [](const shell::AppHandle&, AppState& state, const Call&) -> Answer { return usage_insights(state); });
  c.on("set_app_category", Kind::asynchronous,
       [](const shell::AppHandle&, AppState& state, const Call& call) -> Answer {
         auto app = KIVO_TRY(ipc::required<std::string>(call.command, call.args, "app"));
         // A call without a category removes the app's override.
         auto category = KIVO_TRY(ipc::optional<std::string>(call.command, call.args, "category"));
         auto saved = state.settings->with([&](Settings& s) -> CoreResult<void> {
           // An edit that changes nothing, such as a blank app name or the category already set,
           // counts as success and does not write the file.
           if (!notes::apply_app_category(s.insights.apps, app, category)) return {};
           return save_settings(s, state.config_path);
         });
         // The edit stays in the settings in memory even when the file could not be written.
         if (!saved) return std::unexpected("the category changed but could not be saved: " + saved.error().message());
         // Called after the edit has finished, because it reads the settings again; the answer
         // therefore shows the figures under the new category.
         return usage_insights(state);
       });
  // Either date may be left out: no start means everything up to the end, and no end means today.
  // The store handle is passed on without being locked here, unlike in the commands that hand over
  // an open database.
  c.on("meeting_insights", Kind::asynchronous,
       [](const shell::AppHandle&, AppState& state, const Call& call) -> Answer {
         auto from = KIVO_TRY(ipc::optional<std::string>(call.command, call.args, "from"));
         auto to = KIVO_TRY(ipc::optional<std::string>(call.command, call.args, "to"));
         auto r = notes::meeting_insights_answer(state.store, from, to);
         if (!r) return std::unexpected(r.error().message());
         return text_answer(std::move(*r));
       });
}

}  // namespace kivo::desktop
