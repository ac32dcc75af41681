// The chat family: the turn (send, answer, cancel, status) handed to the chat thread, and the saved
// chats (list, create, read, sources, title, scope, delete, count) read and written in the store.
#include "kivo/ipc/records.hpp"
#include "kivo/store/chats.hpp"

#include "chat/chat.hpp"
#include "command_interface.hpp"
#include "subsystems.hpp"

namespace kivo::desktop {

namespace {

using ipc::Answer;
using ipc::Call;

auto id_of(const Call& call) { return ipc::required<std::int64_t>(call.command, call.args, "id"); }

Answer chat_answer(const std::expected<chat::ChatStatus, chat::QueueFailure>& r) {
  if (!r) return std::unexpected(chat::queue_failure_text(r.error()));
  return ipc::answer_value(*r);
}

Answer view_answer(const store::StoreResult<std::optional<chat::ChatView>>& v, std::string_view prefix) {
  if (!v) return std::unexpected(std::string(prefix) + v.error().message());
  if (!*v) return ipc::answer_null();
  return ipc::answer_value(**v);
}

// ---- the turn ----

Answer chat_status(const shell::AppHandle&, AppState& state, const Call&) {
  return ipc::answer_value(chat::latest_chat_status(*state.chat));
}

Answer send_chat_message(const shell::AppHandle& app, AppState& state, const Call& call) {
  auto id = KIVO_TRY(id_of(call));
  auto text = KIVO_TRY(ipc::required<std::string>(call.command, call.args, "text"));
  return chat_answer(chat::queue_chat_turn(make_notes_host(app), state.model_hub, state.chat, id, text));
}

Answer answer_chat(const shell::AppHandle& app, AppState& state, const Call& call) {
  auto id = KIVO_TRY(id_of(call));
  return chat_answer(chat::queue_chat_turn(make_notes_host(app), state.model_hub, state.chat, id, std::nullopt));
}

Answer cancel_chat(const shell::AppHandle&, AppState& state, const Call& call) {
  auto id = KIVO_TRY(id_of(call));
  return ipc::answer_value(chat::cancel_chat_turn(*state.chat, id));
}

// ---- saved chats ----

Answer list_chats(const shell::AppHandle&, AppState& state, const Call&) {
  auto db = state.store.lock();
  auto list = store::list_chat_summaries(*db, 200);
  if (!list) return std::unexpected("your chats could not be read: " + list.error().message());
  return ipc::answer_value(chat::chat_list_items(*list));
}

Answer create_chat(const shell::AppHandle&, AppState& state, const Call& call) {
  auto args = KIVO_TRY(ipc::required<std::vector<store::SourceArg>>(call.command, call.args, "sources"));
  const auto sources = store::normalize_chat_sources(args);
  auto db = state.store.lock();
  auto id = store::insert_chat(*db, sources);
  if (!id) return std::unexpected("the chat could not be created: " + id.error().message());
  auto view = chat::load_chat_view(*db, *id);
  if (view && !*view) return std::unexpected(std::string("the chat could not be read back"));
  return view_answer(view, "");
}

Answer get_chat(const shell::AppHandle&, AppState& state, const Call& call) {
  auto id = KIVO_TRY(id_of(call));
  auto db = state.store.lock();
  return view_answer(chat::load_chat_view(*db, id), "that chat could not be read: ");
}

Answer set_chat_sources(const shell::AppHandle&, AppState& state, const Call& call) {
  auto id = KIVO_TRY(id_of(call));
  auto args = KIVO_TRY(ipc::required<std::vector<store::SourceArg>>(call.command, call.args, "sources"));
  const auto sources = store::normalize_chat_sources(args);
  auto db = state.store.lock();
  if (auto r = store::replace_chat_sources(*db, id, sources); !r) return std::unexpected(r.error().message());
  return view_answer(chat::load_chat_view(*db, id), "");
}

Answer rename_chat(const shell::AppHandle&, AppState& state, const Call& call) {
  auto id = KIVO_TRY(id_of(call));
  auto title = KIVO_TRY(ipc::required<std::string>(call.command, call.args, "title"));
  auto db = state.store.lock();
  auto r = store::update_chat_title(*db, id, title);
  if (!r) return std::unexpected(r.error().message());
  return ipc::answer_bool(*r);
}

Answer delete_chat(const shell::AppHandle&, AppState& state, const Call& call) {
  auto id = KIVO_TRY(id_of(call));
  // The status after the cancel: a chat with no turn running needs none.
  (void)chat::cancel_chat_turn(*state.chat, id);
  auto db = state.store.lock();
  auto r = store::remove_chat(*db, id);
  if (!r) return std::unexpected(r.error().message());
  return ipc::answer_bool(*r);
}

Answer delete_all_chats(const shell::AppHandle&, AppState& state, const Call&) {
  // The status after the cancel is not needed: every chat goes below.
  if (auto named = chat::latest_chat_status(*state.chat).chat_id) (void)chat::cancel_chat_turn(*state.chat, *named);
  auto db = state.store.lock();
  auto r = store::delete_all_chat_rows(*db);
  if (!r) return std::unexpected(r.error().message());
  return ipc::answer_int(*r);
}

Answer chat_count(const shell::AppHandle&, AppState& state, const Call&) {
  auto db = state.store.lock();
  auto r = store::count_chats(*db);
  if (!r) return std::unexpected(r.error().message());
  return ipc::answer_int(*r);
}

Answer set_chat_scope(const shell::AppHandle&, AppState& state, const Call& call) {
  auto id = KIVO_TRY(id_of(call));
  auto scope = KIVO_TRY(ipc::required<std::string>(call.command, call.args, "scope"));
  auto db = state.store.lock();
  auto r = store::update_chat_scope(*db, id, store::parse_chat_scope(scope));
  if (!r) return std::unexpected(r.error().message());
  return ipc::answer_bool(*r);
}

}  // namespace

void bind_chat_commands(CommandBinder& c) {
  c.on("chat_status", Kind::synchronous, chat_status).takes_nothing().answers<chat::ChatStatus>();
  c.on("send_chat_message", Kind::synchronous, send_chat_message)
      .takes<std::string>("text")
      .takes<std::int64_t>("id")
      .answers<chat::ChatStatus>();
  c.on("answer_chat", Kind::synchronous, answer_chat).takes<std::int64_t>("id").answers<chat::ChatStatus>();
  c.on("cancel_chat", Kind::synchronous, cancel_chat).takes<std::int64_t>("id").answers<chat::ChatStatus>();

  c.on("list_chats", Kind::asynchronous, list_chats).takes_nothing().answers<std::vector<chat::ChatListItem>>();
  c.on("create_chat", Kind::asynchronous, create_chat)
      .takes<std::vector<store::SourceArg>>("sources")
      .answers<chat::ChatView>();
  c.on("get_chat", Kind::asynchronous, get_chat).takes<std::int64_t>("id").answers<std::optional<chat::ChatView>>();
  c.on("set_chat_sources", Kind::asynchronous, set_chat_sources)
      .takes<std::int64_t>("id")
      .takes<std::vector<store::SourceArg>>("sources")
      .answers<std::optional<chat::ChatView>>();
  c.on("rename_chat", Kind::asynchronous, rename_chat)
      .takes<std::string>("title")
      .takes<std::int64_t>("id")
      .answers<bool>();
  c.on("delete_chat", Kind::asynchronous, delete_chat).takes<std::int64_t>("id").answers<bool>();
  c.on("delete_all_chats", Kind::asynchronous, delete_all_chats).takes_nothing().answers<std::int64_t>();
  c.on("chat_count", Kind::asynchronous, chat_count).takes_nothing().answers<std::int64_t>();
  c.on("set_chat_scope", Kind::asynchronous, set_chat_scope)
      .takes<std::string>("scope")
      .takes<std::int64_t>("id")
      .answers<bool>();
}

}  // namespace kivo::desktop
