// The chat family: the turn (send, answer, cancel, status) handed to the chat thread, and the saved
// chats (list, create, read, sources, title, scope, delete, count) read and written in the store.
#include "kivo/ipc/records.hpp"
#include "kivo/store/chats.hpp"

#include "chat/chat.hpp"
#include "command_interface.hpp"
#include "command_support.hpp"
#include "subsystems.hpp"

namespace kivo::desktop {

namespace {

using ipc::Answer;
using ipc::Call;

// A message typed into a chat.
struct ChatMessage {
  // The words to put into the chat that `id` names; send_chat_message passes both to the queue as
  // they came.
  std::string text;
  std::int64_t id = 0;
};
// The quoted names are the argument keys of the command. The binder declares them for the front
// end and read_arguments fills the record through them, so changing a key here changes what
// callers must send. The other describe functions below work the same way.
template <class F>
void describe(F& f, ChatMessage& a) {
  f.record("ChatMessage");
  f("text", a.text);
  f("id", a.id);
}
// The material a new chat answers from.
struct ChatSources {
  std::vector<store::SourceArg> sources;
};
template <class F>
void describe(F& f, ChatSources& a) {
  f.record("ChatSources");
  f("sources", a.sources);
}
// A chat's material, replaced.
struct ChatSourcesChange {
  std::int64_t id = 0;
  std::vector<store::SourceArg> sources;
};
template <class F>
void describe(F& f, ChatSourcesChange& a) {
  f.record("ChatSourcesChange");
  f("id", a.id);
  f("sources", a.sources);
}
struct ChatTitle {
  std::string title;
  std::int64_t id = 0;
};
template <class F>
void describe(F& f, ChatTitle& a) {
  f.record("ChatTitle");
  f("title", a.title);
  f("id", a.id);
}
struct ChatScope {
  std::string scope;
  std::int64_t id = 0;
};
template <class F>
void describe(F& f, ChatScope& a) {
  f.record("ChatScope");
  f("scope", a.scope);
  f("id", a.id);
}

// A queued turn answers with its ChatStatus; a refused one fails with the text for its
// QueueFailure, so send_chat_message and answer_chat word a refusal alike.
Answer chat_answer(const std::expected<chat::ChatStatus, chat::QueueFailure>& r) {
  if (!r) return std::unexpected(chat::queue_failure_text(r.error()));
  return ipc::answer_value(*r);
}

// Keeps three outcomes apart: a store error fails with `prefix` set before the cause, a read that
// found no chat succeeds with null, and a found view is answered as a value. The error must be
// tested first, because `*v` may only be used once the read has succeeded.
Answer view_answer(const store::StoreResult<std::optional<chat::ChatView>>& v, std::string_view prefix) {
  if (!v) return std::unexpected(std::string(prefix) + v.error().message());
  if (!*v) return ipc::answer_null();
  return ipc::answer_value(**v);
}

// ---- the turn ----

Answer chat_status(const shell::AppHandle&, AppState& state, const Call&) {
  return ipc::answer_value(chat::latest_chat_status(*state.chat));
}

Answer send_chat_message(const shell::AppHandle& app, AppState& state, const Call&, const ChatMessage& a) {
  return chat_answer(chat::queue_chat_turn(make_notes_host(app), state.model_hub, state.chat, a.id, a.text));
}

// Uses the same queue call as send_chat_message, with nullopt where the typed text would be: the
// turn is asked for on the chat as it stands, with no new message.
Answer answer_chat(const shell::AppHandle& app, AppState& state, const Call&, const RecordId& a) {
  return chat_answer(chat::queue_chat_turn(make_notes_host(app), state.model_hub, state.chat, a.id, std::nullopt));
}

Answer cancel_chat(const shell::AppHandle&, AppState& state, const Call&, const RecordId& a) {
  return ipc::answer_value(chat::cancel_chat_turn(*state.chat, a.id));
}

// ---- saved chats ----

Answer list_chats(const shell::AppHandle&, AppState& state, const Call&) {
  // The lock lasts until the handler returns, so building the list items or the error text also
  // happens while the store is held. The other store handlers here hold it the same way.
  auto db = state.store.lock();
  auto list = store::list_chat_summaries(*db, 200);
  if (!list) return std::unexpected("your chats could not be read: " + list.error().message());
  return ipc::answer_value(chat::chat_list_items(*list));
}

Answer create_chat(const shell::AppHandle&, AppState& state, const Call&, const ChatSources& a) {
  // Done before the store lock is taken, so other users of the store do not wait for it. The
  // normalized list is what gets saved, so the view answered may differ from the sources the
  // caller sent.
  const auto sources = store::normalize_chat_sources(a.sources);
  auto db = state.store.lock();
  auto id = store::insert_chat(*db, sources);
  if (!id) return std::unexpected("the chat could not be created: " + id.error().message());
  // Read back under the lock that covered the insert, so no other holder of that lock can change
  // or remove the chat in between.
  auto view = chat::load_chat_view(*db, *id);
  // A chat missing right after its insert is an error here. Left to view_answer it would become
  // null, which the answer type declared for create_chat, a plain ChatView, does not provide for.
  // A failed read still goes on to view_answer, which reports its cause.
  if (view && !*view) return std::unexpected(std::string("the chat could not be read back"));
  return view_answer(view, "");
}

// An id with no chat is not a failure: it answers null, which is why the binder declares an
// optional ChatView.
Answer get_chat(const shell::AppHandle&, AppState& state, const Call&, const RecordId& a) {
  auto db = state.store.lock();
  return view_answer(chat::load_chat_view(*db, a.id), "that chat could not be read: ");
}

Answer set_chat_sources(const shell::AppHandle&, AppState& state, const Call&, const ChatSourcesChange& a) {
  const auto id = a.id;
  const auto sources = store::normalize_chat_sources(a.sources);
  auto db = state.store.lock();
  // The replacement and the read that follows share one lock, so the view answered shows this
  // change. A failed replacement returns before the read, and the caller gets the cause instead of
  // a view.
  if (auto r = store::replace_chat_sources(*db, id, sources); !r) return std::unexpected(r.error().message());
  return view_answer(chat::load_chat_view(*db, id), "");
}

Answer rename_chat(const shell::AppHandle&, AppState& state, const Call&, const ChatTitle& a) {
  auto db = state.store.lock();
  auto r = store::update_chat_title(*db, a.id, a.title);
  if (!r) return std::unexpected(r.error().message());
  // The store's bool goes out as a successful answer, so a false reaches the caller as a value and
  // not as an error text.
  return ipc::answer_bool(*r);
}

Answer delete_chat(const shell::AppHandle&, AppState& state, const Call&, const RecordId& a) {
  const auto id = a.id;
  // The status after the cancel: a chat with no turn running needs none.
  (void)chat::cancel_chat_turn(*state.chat, id);
  // Taken after the cancel, so the turn is told to stop before its chat is removed, and the cancel
  // runs without this handler holding the store.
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

Answer set_chat_scope(const shell::AppHandle&, AppState& state, const Call&, const ChatScope& a) {
  auto db = state.store.lock();
  // The text is turned into a scope by parse_chat_scope before the store sees it; this handler
  // makes no check of its own on the wording.
  auto r = store::update_chat_scope(*db, a.id, store::parse_chat_scope(a.scope));
  if (!r) return std::unexpected(r.error().message());
  return ipc::answer_bool(*r);
}

}  // namespace

// A handler whose last parameter is a record goes through the templated `on`, which declares its
// arguments from describe; the handlers without one say takes_nothing() themselves.
void bind_chat_commands(CommandBinder& c) {
  // The turn commands are synchronous so that they run in the order they arrive: a cancel sent
  // after a message is handled after it.
  c.on("chat_status", Kind::synchronous, chat_status).takes_nothing().answers<chat::ChatStatus>();
  c.on("send_chat_message", Kind::synchronous, send_chat_message).answers<chat::ChatStatus>();
  c.on("answer_chat", Kind::synchronous, answer_chat).answers<chat::ChatStatus>();
  c.on("cancel_chat", Kind::synchronous, cancel_chat).answers<chat::ChatStatus>();

  // These wait for the store lock, so they run on the worker pool and leave the command thread
  // free. Two of them sent together may finish in either order, so a caller that needs a rename to
  // show in the list should wait for its answer first.
  c.on("list_chats", Kind::asynchronous, list_chats).takes_nothing().answers<std::vector<chat::ChatListItem>>();
  c.on("create_chat", Kind::asynchronous, create_chat).answers<chat::ChatView>();
  c.on("get_chat", Kind::asynchronous, get_chat).answers<std::optional<chat::ChatView>>();
  c.on("set_chat_sources", Kind::asynchronous, set_chat_sources).answers<std::optional<chat::ChatView>>();
  c.on("rename_chat", Kind::asynchronous, rename_chat).answers<bool>();
  c.on("delete_chat", Kind::asynchronous, delete_chat).answers<bool>();
  c.on("delete_all_chats", Kind::asynchronous, delete_all_chats).takes_nothing().answers<std::int64_t>();
  c.on("chat_count", Kind::asynchronous, chat_count).takes_nothing().answers<std::int64_t>();
  c.on("set_chat_scope", Kind::asynchronous, set_chat_scope).answers<bool>();
}

}  // namespace kivo::desktop
