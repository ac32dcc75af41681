#pragma once
// The chat over the user's own material: the `ChatState` of the application (latest status, the
// loaded chat model, the single running turn), the status published as `kivo://chat`, the turn on
// its thread `kivo-chat`, the model's lifetime (unloaded after 180 s idle, and before any other model
// work), the turn queue and the chat view.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/core/cancel.hpp"
#include "kivo/core/clock.hpp"
#include "kivo/core/event.hpp"
#include "kivo/core/fields.hpp"
#include "kivo/core/guarded.hpp"
#include "kivo/core/thread_group.hpp"
#include "kivo/llm/engine.hpp"

#include "chat/context.hpp"
#include "notes/hub.hpp"

namespace kivo::chat {

struct ChatStatus {
  std::string phase = "idle";
  std::optional<std::int64_t> chat_id;
  std::optional<std::int64_t> message_id;
  std::string delta;
  std::optional<std::string> message;
  std::optional<std::string> waiting_for;
  std::vector<ReadItem> read;
  friend bool operator==(const ChatStatus&, const ChatStatus&) = default;
};
template <class F>
void describe(F& f, ChatStatus& s) {
  f.record("ChatStatus");
  f("phase", s.phase);
  f("chat_id", s.chat_id);
  f("message_id", s.message_id);
  f("delta", s.delta);
  f("message", s.message);
  f("waiting_for", s.waiting_for);
  f("read", s.read);
}
inline constexpr TypedEvent<ChatStatus> kChatEvent{"kivo://chat"};
// The status as the `kivo://chat` event and the turn commands give it.
std::string serialize_chat_status(const ChatStatus& status);

struct ChatModelSlot {
  std::string name;
  std::shared_ptr<llm::GenerationModel> model;
  Clock::time_point last_use;
};
struct RunningTurn {
  CancelFlag cancel;
  std::int64_t chat_id = 0;
  std::uint64_t serial = 0;  // which turn: the ending thread clears the slot only while it is its own
};

struct ChatState {
  Guarded<ChatStatus> latest;
  Guarded<std::optional<ChatModelSlot>> model;  // taken briefly: a turn generates on a copy of the handle
  Guarded<std::optional<RunningTurn>> running;
  std::uint32_t gen_threads = 4;
  std::uint32_t batch_threads = 8;

  // Asked at quit: ends the janitor's wait.
  std::stop_source stop;
  // The turn threads and the janitor, joined at quit and when the state goes; the last member, so
  // its threads end before the rest of the state does.
  ThreadGroup threads;
};
using SharedChat = std::shared_ptr<ChatState>;

// ---- state and status
void emit_chat_status(notes::NotesHost& host, ChatState& chat, const ChatStatus& status);
ChatStatus latest_chat_status(const ChatState& chat);

// ---- model lifetime
// Empties the model slot; true when a model was loaded.
bool unload_chat_model(ChatState& chat);
inline constexpr auto kChatIdleLimit = std::chrono::seconds(180);
inline constexpr auto kJanitorTick = std::chrono::seconds(20);
// One janitor look at `now`: the model goes once it has been idle 180 s and no turn runs.
void chat_janitor_tick(ChatState& chat, Clock::time_point now);
// Until the chat is asked to stop: sleep 20 s on the clock, then tick.
void chat_janitor_loop(SharedChat chat, const Clock& clock);

// ---- turn queue
// `store_failed`: a store call the turn needs failed (answered with its sentence, never as a chat
// that is not there).
enum class QueueRefusal : std::uint8_t { model_missing, busy, not_found, empty, too_long, no_question, store_failed };
std::string_view queue_refusal_code(QueueRefusal refusal);
struct QueueFailure {
  QueueRefusal refusal = QueueRefusal::not_found;
  std::string sentence;  // store_failed only: what failed and the store's reason
  QueueFailure(QueueRefusal r, std::string s = {}) : refusal(r), sentence(std::move(s)) {}  // NOLINT: implicit
  friend bool operator==(const QueueFailure& f, QueueRefusal r) { return f.refusal == r; }
};
// The command's error text: the refusal's code, or the sentence of a store failure.
std::string queue_failure_text(const QueueFailure& failure);
std::string make_chat_title(std::string_view question);
[[nodiscard]] std::expected<ChatStatus, QueueFailure> queue_chat_turn(const notes::SharedHost& host,
                                                                      const notes::SharedHub& hub,
                                                                      const SharedChat& chat, std::int64_t chat_id,
                                                                      const std::optional<std::string>& text);
ChatStatus cancel_chat_turn(ChatState& chat, std::int64_t chat_id);
// The orderly quit's part: the running turn's flag set whatever its chat, up to `wait` for the slot to
// empty and the chat's threads to end (they are joined), then the model unloaded.
void cancel_chat_for_quit(ChatState& chat, const Clock& clock, Clock::duration wait);

// The body of one turn (also run by `kivo-chat`).
void run_chat_turn(const notes::SharedHost& host, const notes::SharedHub& hub, const SharedChat& chat,
                   std::int64_t chat_id, const std::string& question, const CancelFlag& cancel);

// ---- chat view
struct ChatViewSource {
  std::string kind;
  std::int64_t id = 0;
  std::string label;
  std::string detail;
  bool missing = false;
  std::int64_t words = 0;
};
template <class F>
void describe(F& f, ChatViewSource& s) {
  f.record("ChatViewSource");
  f("kind", s.kind);
  f("id", s.id);
  f("label", s.label);
  f("detail", s.detail);
  f("missing", s.missing);
  f("words", s.words);
}
struct ChatViewMessage {
  std::int64_t id = 0;
  std::string role, text, status, model_version;
  std::vector<ReadItem> read;
  std::string created_at;
};
template <class F>
void describe(F& f, ChatViewMessage& m) {
  f.record("ChatViewMessage");
  f("id", m.id);
  f("role", m.role);
  f("text", m.text);
  f("status", m.status);
  f("model_version", m.model_version);
  f("read", m.read);
  f("created_at", m.created_at);
}
struct ChatView {
  std::int64_t id = 0;
  std::string title, created_at, updated_at, scope;
  std::vector<ChatViewSource> sources;
  std::vector<ChatViewMessage> messages;
};
template <class F>
void describe(F& f, ChatView& v) {
  f.record("ChatView");
  f("id", v.id);
  f("title", v.title);
  f("created_at", v.created_at);
  f("updated_at", v.updated_at);
  f("scope", v.scope);
  f("sources", v.sources);
  f("messages", v.messages);
}
[[nodiscard]] store::StoreResult<std::optional<ChatView>> load_chat_view(const store::Connection& db,
                                                                         std::int64_t chat_id);
// A stored read list (object or four-element array items); empty when it does not read.
std::vector<ReadItem> parse_read_items(const std::optional<std::string>& json);
// One saved chat in the list: its counts of messages and sources.
struct ChatListItem {
  std::int64_t id = 0;
  std::string title;
  std::string created_at;
  std::string updated_at;
  std::string scope;
  std::int64_t messages = 0;
  std::int64_t sources = 0;
};
template <class F>
void describe(F& f, ChatListItem& c) {
  f.record("ChatListItem");
  f("id", c.id);
  f("title", c.title);
  f("created_at", c.created_at);
  f("updated_at", c.updated_at);
  f("scope", c.scope);
  f("messages", c.messages);
  f("sources", c.sources);
}
std::vector<ChatListItem> chat_list_items(const std::vector<store::ChatSummary>& chats);

}  // namespace kivo::chat
