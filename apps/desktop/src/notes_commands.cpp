// The commands of the language models, the meeting notes and readable transcripts, the insights and
// the chat: each reads its arguments, calls the hub, the chat or the store, and answers JSON.
#include <filesystem>

#include "kivo/core/log.hpp"
#include "kivo/core/settings_file.hpp"
#include "kivo/ipc/records.hpp"
#include "kivo/store/chats.hpp"
#include "kivo/stt/install.hpp"

#include "chat/chat.hpp"
#include "command_interface.hpp"
#include "notes/hub.hpp"
#include "notes/insights.hpp"
#include "subsystems.hpp"

namespace kivo::ipc {
template <>
struct RecordFields<store::SourceArg> {
  static const RecordSpec<store::SourceArg>& spec() {
    using S = store::SourceArg;
    static const auto s = RecordSpec<S>("SourceArg").field("kind", &S::kind).field("id", &S::id);
    return s;
  }
};
}  // namespace kivo::ipc

namespace kivo::desktop {

namespace {

using ipc::Answer;
using ipc::Call;

Answer text_answer(std::string json) { return ipc::Json{std::move(json)}; }

Answer job_answer(const std::expected<notes::NotesJobStatus, notes::JobFailure>& r) {
  if (!r) return std::unexpected(std::string(notes::job_refusal_code(r.error())));
  return text_answer(notes::serialize_notes_job_status(*r));
}

Answer model_status_answer(const notes::NotesModelStatus& s) {
  return text_answer(notes::serialize_notes_model_status(s));
}

Answer chat_answer(const std::expected<chat::ChatStatus, chat::QueueFailure>& r) {
  if (!r) return std::unexpected(chat::queue_failure_text(r.error()));
  return text_answer(chat::serialize_chat_status(*r));
}

Answer view_answer(const store::StoreResult<std::optional<chat::ChatView>>& v, std::string_view prefix) {
  if (!v) return std::unexpected(std::string(prefix) + v.error().message());
  if (!*v) return ipc::answer_null();
  return text_answer(chat::serialize_chat_view(**v));
}

std::pair<std::vector<AppCategory>, Retention> insight_settings(AppState& state) {
  return state.settings->with([](const Settings& s) {
    return std::pair<std::vector<AppCategory>, Retention>{s.insights.apps, s.history_retention};
  });
}

Answer usage_insights(AppState& state) {
  auto [overrides, retention] = insight_settings(state);
  auto db = state.store.lock();
  auto r = notes::compute_usage_insights(*db, overrides, retention);
  if (!r) return std::unexpected(r.error().within("your usage could not be read").message());
  return text_answer(std::move(*r));
}

}  // namespace

void bind_notes_commands(CommandBinder& c) {
  auto id_of = [](const Call& call) { return ipc::required<std::int64_t>(call.command, call.args, "id"); };
  auto job = [id_of](notes::JobKind kind, bool cancel) {
    return [id_of, kind, cancel](const shell::AppHandle& app, AppState& state, const Call& call) -> Answer {
      auto id = KIVO_TRY(id_of(call));
      auto host = make_notes_host(app);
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
  c.on("set_language_model", Kind::asynchronous,
       [](const shell::AppHandle&, AppState& state, const Call& call) -> Answer {
         auto id = KIVO_TRY(ipc::required<std::string>(call.command, call.args, "id"));
         const auto& row = llm::generation_model_spec();
         if (id != row.id) return std::unexpected(std::string("unknown"));
         if (state.chat->running.copy().has_value()) return std::unexpected(std::string("busy"));
         // The row keeps the hub's own pins (a deployment may have set them on the selected row).
         auto spec = state.model_hub->selected_model.copy();
         if (spec.id != row.id) spec = row;
         auto status = notes::select_language_model(*state.model_hub, spec);
         if (!status) return std::unexpected(status.error().message());
         desktop::unload_chat_model(*state.chat);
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
    std::unique_lock model(hub.model_lock, std::try_to_lock);
    if (!model.owns_lock()) return std::unexpected(std::string("busy"));
    desktop::unload_chat_model(*state.chat);
    const auto spec = hub.selected_model.copy();
    const auto models = notes::notes_model_location(hub);
    std::error_code ec;
    const auto folder = models / spec.id;
    if (std::filesystem::exists(folder, ec)) {
      std::filesystem::remove_all(folder, ec);
      if (ec) return std::unexpected(ec.message());
    }
    notes::NotesModelStatus s;
    s.phase = "missing";
    s.total = spec.size_bytes;
    s.model_id = spec.id;
    s.label = spec.display_name;
    s.path = llm::language_model_file_path(models, spec).string();
    hub.model_status.with([&](notes::NotesModelStatus& status) { status = s; });
    return model_status_answer(s);
  });

  c.on("insights", Kind::asynchronous,
       [](const shell::AppHandle&, AppState& state, const Call&) -> Answer { return usage_insights(state); });
  c.on("set_app_category", Kind::asynchronous,
       [](const shell::AppHandle&, AppState& state, const Call& call) -> Answer {
         auto app = KIVO_TRY(ipc::required<std::string>(call.command, call.args, "app"));
         auto category = KIVO_TRY(ipc::optional<std::string>(call.command, call.args, "category"));
         auto saved = state.settings->with([&](Settings& s) -> CoreResult<void> {
           if (!notes::apply_app_category(s.insights.apps, app, category)) return {};
           return save_settings(s, state.config_path);
         });
         if (!saved) return std::unexpected("the category changed but could not be saved: " + saved.error().message());
         return usage_insights(state);
       });
  c.on("meeting_insights", Kind::asynchronous,
       [](const shell::AppHandle&, AppState& state, const Call& call) -> Answer {
         auto from = KIVO_TRY(ipc::optional<std::string>(call.command, call.args, "from"));
         auto to = KIVO_TRY(ipc::optional<std::string>(call.command, call.args, "to"));
         auto r = notes::meeting_insights_answer(state.store, from, to);
         if (!r) return std::unexpected(r.error().message());
         return text_answer(std::move(*r));
       });
}

void bind_chat_commands(CommandBinder& c) {
  auto id_of = [](const Call& call) { return ipc::required<std::int64_t>(call.command, call.args, "id"); };
  c.on("chat_status", Kind::synchronous, [](const shell::AppHandle&, AppState& state, const Call&) -> Answer {
    return text_answer(chat::serialize_chat_status(chat::latest_chat_status(*state.chat)));
  });
  c.on("send_chat_message", Kind::synchronous,
       [id_of](const shell::AppHandle& app, AppState& state, const Call& call) -> Answer {
         auto id = KIVO_TRY(id_of(call));
         auto text = KIVO_TRY(ipc::required<std::string>(call.command, call.args, "text"));
         return chat_answer(chat::queue_chat_turn(make_notes_host(app), state.model_hub, state.chat, id, text));
       });
  c.on("answer_chat", Kind::synchronous,
       [id_of](const shell::AppHandle& app, AppState& state, const Call& call) -> Answer {
         auto id = KIVO_TRY(id_of(call));
         return chat_answer(chat::queue_chat_turn(make_notes_host(app), state.model_hub, state.chat, id, std::nullopt));
       });
  c.on("cancel_chat", Kind::synchronous, [id_of](const shell::AppHandle&, AppState& state, const Call& call) -> Answer {
    auto id = KIVO_TRY(id_of(call));
    return text_answer(chat::serialize_chat_status(chat::cancel_chat_turn(*state.chat, id)));
  });

  c.on("list_chats", Kind::asynchronous, [](const shell::AppHandle&, AppState& state, const Call&) -> Answer {
    auto db = state.store.lock();
    auto list = store::list_chat_summaries(*db, 200);
    if (!list) return std::unexpected("your chats could not be read: " + list.error().message());
    return text_answer(chat::serialize_chat_summaries(*list));
  });
  c.on("create_chat", Kind::asynchronous, [](const shell::AppHandle&, AppState& state, const Call& call) -> Answer {
    auto args = KIVO_TRY(ipc::required<std::vector<store::SourceArg>>(call.command, call.args, "sources"));
    const auto sources = store::normalize_chat_sources(args);
    auto db = state.store.lock();
    auto id = store::insert_chat(*db, sources);
    if (!id) return std::unexpected("the chat could not be created: " + id.error().message());
    auto view = chat::load_chat_view(*db, *id);
    if (view && !*view) return std::unexpected(std::string("the chat could not be read back"));
    return view_answer(view, "");
  });
  c.on("get_chat", Kind::asynchronous, [id_of](const shell::AppHandle&, AppState& state, const Call& call) -> Answer {
    auto id = KIVO_TRY(id_of(call));
    auto db = state.store.lock();
    return view_answer(chat::load_chat_view(*db, id), "that chat could not be read: ");
  });
  c.on("set_chat_sources", Kind::asynchronous,
       [id_of](const shell::AppHandle&, AppState& state, const Call& call) -> Answer {
         auto id = KIVO_TRY(id_of(call));
         auto args = KIVO_TRY(ipc::required<std::vector<store::SourceArg>>(call.command, call.args, "sources"));
         const auto sources = store::normalize_chat_sources(args);
         auto db = state.store.lock();
         if (auto r = store::replace_chat_sources(*db, id, sources); !r) return std::unexpected(r.error().message());
         return view_answer(chat::load_chat_view(*db, id), "");
       });
  c.on("rename_chat", Kind::asynchronous,
       [id_of](const shell::AppHandle&, AppState& state, const Call& call) -> Answer {
         auto id = KIVO_TRY(id_of(call));
         auto title = KIVO_TRY(ipc::required<std::string>(call.command, call.args, "title"));
         auto db = state.store.lock();
         auto r = store::update_chat_title(*db, id, title);
         if (!r) return std::unexpected(r.error().message());
         return ipc::answer_bool(*r);
       });
  c.on("delete_chat", Kind::asynchronous,
       [id_of](const shell::AppHandle&, AppState& state, const Call& call) -> Answer {
         auto id = KIVO_TRY(id_of(call));
         (void)chat::cancel_chat_turn(*state.chat, id);
         auto db = state.store.lock();
         auto r = store::remove_chat(*db, id);
         if (!r) return std::unexpected(r.error().message());
         return ipc::answer_bool(*r);
       });
  c.on("delete_all_chats", Kind::asynchronous, [](const shell::AppHandle&, AppState& state, const Call&) -> Answer {
    if (auto named = chat::latest_chat_status(*state.chat).chat_id) (void)chat::cancel_chat_turn(*state.chat, *named);
    auto db = state.store.lock();
    auto r = store::delete_all_chat_rows(*db);
    if (!r) return std::unexpected(r.error().message());
    return ipc::answer_int(*r);
  });
  c.on("chat_count", Kind::asynchronous, [](const shell::AppHandle&, AppState& state, const Call&) -> Answer {
    auto db = state.store.lock();
    auto r = store::count_chats(*db);
    if (!r) return std::unexpected(r.error().message());
    return ipc::answer_int(*r);
  });
  c.on("set_chat_scope", Kind::asynchronous,
       [id_of](const shell::AppHandle&, AppState& state, const Call& call) -> Answer {
         auto id = KIVO_TRY(id_of(call));
         auto scope = KIVO_TRY(ipc::required<std::string>(call.command, call.args, "scope"));
         auto db = state.store.lock();
         auto r = store::update_chat_scope(*db, id, store::parse_chat_scope(scope));
         if (!r) return std::unexpected(r.error().message());
         return ipc::answer_bool(*r);
       });
}

}  // namespace kivo::desktop
