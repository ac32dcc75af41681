/*
 * Answers chat questions in background turns, one at a time per `ChatState`, and builds the views
 * that show saved chats. Queueing stores the question, claims the `running` slot and starts a
 * thread. That thread takes the hub's model lock, loads the model if needed, gathers material from
 * the store, generates, and stores the outcome. Progress goes out through `emit_chat_status`,
 * where a `done`, `failed` or `cancelled` phase also frees the slot. Cancelling only sets a flag
 * that the turn looks at itself. Store and slot locks are held briefly, while the model lock is
 * kept through loading and generation.
 */
#include "chat/chat.hpp"

#include <atomic>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "kivo/core/json_read.hpp"
#include "kivo/core/log.hpp"
#include "kivo/core/thread.hpp"
#include "kivo/llm/chat.hpp"
#include "kivo/store/chats.hpp"
#include "kivo/store/meeting_jobs.hpp"
#include "kivo/store/text.hpp"
#include "kivo/text/unicode.hpp"

namespace kivo::chat {

namespace uni = kivo::text::uni;

namespace {

constexpr std::string_view kTarget = "kivo_desktop_lib::chat";
// Also the longest pause between two looks at the cancel flag while a turn waits, so a cancel
// during a wait is noticed after about 250 ms at the latest.
constexpr auto kPoll = std::chrono::milliseconds(250);
using Json = nlohmann::ordered_json;

// The phases that end a turn. `emit_chat_status` frees the running slot on exactly these, so a new
// ending phase has to be added here, or the slot stays taken until the turn's thread clears it
// itself.
bool terminal(std::string_view phase) { return phase == "done" || phase == "failed" || phase == "cancelled"; }

// Measured on the steady clock, so a change of the system time does not distort it; `start` must
// not lie in the future, as a negative count would wrap in the unsigned result.
std::uint64_t millis_since(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Ends a turn as failed. The error text is stored as an assistant message with status `failed`,
// which a later retry finds at the end of the chat and removes. If even that insert fails, the
// status still goes out, without a message id, because it is what frees the running slot. The
// caller must not hold the store's lock, which is taken here.
void record_chat_turn_failure(notes::NotesHost& host, ChatState& chat, std::int64_t chat_id, const std::string& error) {
  log::error("chat turn failed", {{"chat_id", chat_id}, {"error", error}}, kTarget);
  std::optional<std::int64_t> id;
  {
    auto db = host.store().lock();
    if (auto m = store::insert_chat_message(*db, chat_id, "assistant", error, "failed", "", std::nullopt)) id = m->id;
  }
  ChatStatus s;
  s.phase = "failed";
  s.chat_id = chat_id;
  s.message_id = id;
  s.message = error;
  emit_chat_status(host, chat, s);
}

}  // namespace

std::string serialize_chat_status(const ChatStatus& s) {
  JsonWriter w;
  write_fields(w, s);
  return std::move(w).finish().value_or("null");  // no path in the status, the one value the writer refuses
}

void emit_chat_status(notes::NotesHost& host, ChatState& chat, const ChatStatus& status) {
  // The slot is emptied before the event goes out, so a listener that queues the next question on
  // hearing `done` is not refused as busy.
  if (terminal(status.phase)) chat.running.with([](auto& r) { r.reset(); });
  // Kept even when the event cannot be emitted, so a caller asking for the latest status still
  // learns the phase.
  chat.latest.with([&](auto& l) { l = status; });
  if (auto e = host.emit(kChatEvent.name, event_text(kChatEvent, status)))
    log::warn("could not emit the chat status", {{"error", *e}}, kTarget);
}

ChatStatus latest_chat_status(const ChatState& chat) { return chat.latest.copy(); }

bool unload_chat_model(ChatState& chat) {
  std::optional<ChatModelSlot> taken;
  // The model is swapped out under the slot's lock but destroyed only when `taken` goes out of
  // scope, so nobody waits on the slot while a large model is freed.
  chat.model.with([&](std::optional<ChatModelSlot>& slot) { taken.swap(slot); });
  if (!taken) return false;
  log::info("chat model unloaded", {}, kTarget);
  return true;
}

void chat_janitor_tick(ChatState& chat, Clock::time_point now) {
  // A running turn rules out unloading however old `last_use` is: that time is renewed only when
  // generation ends, and a long answer may outlast the idle limit.
  if (chat.running.with([](const auto& r) { return r.has_value(); })) return;
  const auto idle = chat.model.with([&](const std::optional<ChatModelSlot>& slot) -> std::optional<Clock::duration> {
    // A last use later than `now` counts as not idle, which keeps the difference from going
    // negative.
    if (!slot || slot->last_use > now) return std::nullopt;
    return now - slot->last_use;
  });
  // The limit itself counts as idle: last used at 100 s, the model stays at 279 s and goes at 280
  // s. With a look every 20 s, it goes roughly 180 to 200 s after its last use.
  if (idle && *idle >= kChatIdleLimit) unload_chat_model(chat);
}

void chat_janitor_loop(SharedChat chat, const Clock& clock) {
  while (clock.sleep_for(kJanitorTick, chat->stop.get_token())) chat_janitor_tick(*chat, clock.now());
}

std::string_view queue_refusal_code(QueueRefusal refusal) {
  switch (refusal) {
    case QueueRefusal::model_missing:
      return "model-missing";
    case QueueRefusal::busy:
      return "busy";
    case QueueRefusal::not_found:
      return "not-found";
    case QueueRefusal::empty:
      return "empty";
    case QueueRefusal::too_long:
      return "too-long";
    case QueueRefusal::no_question:
      return "no-question";
    case QueueRefusal::store_failed:
      return "storage";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new refusal is left without a code.
  return "not-found";
}

std::string queue_failure_text(const QueueFailure& failure) {
  // A store failure without a sentence falls through to its code, `storage`, so the text is never
  // empty.
  if (failure.refusal == QueueRefusal::store_failed && !failure.sentence.empty()) return failure.sentence;
  return std::string(queue_refusal_code(failure.refusal));
}

// Names a chat after its first question: clipped, closing punctuation dropped, first letter
// raised. A clip of "what did we decide?" becomes "What did we decide", while "?!" loses
// everything and becomes "New chat".
std::string make_chat_title(std::string_view question) {
  std::string t = clip_to_words(question, 7, 48);
  // The clip's placeholder for blank text is emptied so that it ends as "New chat" too. The loop
  // below compares single bytes, which is sound in UTF-8: the listed marks are ASCII, and no byte
  // of a longer character equals one.
  if (t == "(empty)") t.clear();
  while (!t.empty() && std::string_view("!,.:;?").find(t.back()) != std::string_view::npos) t.pop_back();
  if (t.empty()) return "New chat";
  std::size_t pos = 0;
  // `next` moves `pos` past the first character, which may be several bytes long; the rest of the
  // title is appended from there.
  const auto first = uni::next(t, pos);
  std::string out;
  // Full uppercasing can give more than one character, as "ß" gives "SS", hence the loop.
  for (auto c : uni::upper_full(first)) uni::append(out, c);
  out.append(t, pos);
  return out;
}

// Sets the flag only if the running turn belongs to this chat; otherwise nothing happens. The
// returned status is usually still the one from before the cancel, since the turn reports
// `cancelled` later, when it sees the flag.
ChatStatus cancel_chat_turn(ChatState& chat, std::int64_t chat_id) {
  chat.running.with([&](auto& r) {
    if (r && r->chat_id == chat_id) r->cancel.cancel();
  });
  return latest_chat_status(chat);
}

void cancel_chat_for_quit(ChatState& chat, const Clock& clock, Clock::duration wait) {
  // Wakes the janitor from its sleep, so its thread can end without waiting out the tick.
  chat.stop.request_stop();
  chat.running.with([](auto& r) {
    if (r) r->cancel.cancel();
  });
  const auto deadline = clock.now() + wait;
  // The slot empties when the turn emits its ending status, so this waits for the outcome to be
  // stored and not merely for the flag to be set. Past the deadline the quit goes on with a
  // warning.
  if (!chat.running.wait_until(clock, deadline, [](const auto& r) { return !r.has_value(); }))
    log::warn("a chat turn did not cancel before quit", {}, kTarget);
  // The janitor and any ending turn are asked to stop; the chat's end joins them.
  chat.threads.request_stop();
  unload_chat_model(chat);
}

// With `text` a new question is stored and asked; without it the chat's last question is asked
// again. A refusal comes back as the error, and a returned status means that the question is in
// the store.
std::expected<ChatStatus, QueueFailure> queue_chat_turn(const notes::SharedHost& host, const notes::SharedHub& hub,
                                                        const SharedChat& chat, std::int64_t chat_id,
                                                        const std::optional<std::string>& text) {
  auto store_failed = [](std::string_view what, const store::StoreError& e) {
    log::error("a chat turn could not be queued", {{"error", e.message()}}, kTarget);
    return std::unexpected(QueueFailure(QueueRefusal::store_failed, fmt::format("{}: {}", what, e.message())));
  };
  if (!notes::language_model_installed(*hub)) return std::unexpected(QueueRefusal::model_missing);
  // An early look, so that a question is normally refused before anything is written. It claims
  // nothing; the claim is made further down.
  if (chat->running.with([](const auto& r) { return r.has_value(); })) return std::unexpected(QueueRefusal::busy);
  std::string question;
  {
    // One hold covers the checks and the writes, so no other user of the store gets between them.
    // It ends before the status is emitted and the thread started.
    auto db = host->store().lock();
    auto summary = store::get_chat_summary(*db, chat_id);
    if (!summary) return store_failed("the chat could not be read", summary.error());
    // Two layers: the outer result says whether the read worked, the inner optional whether the
    // chat exists. Only the second case is `not_found`.
    if (!*summary) return std::unexpected(QueueRefusal::not_found);
    if (text) {
      const std::string trimmed(trim_unicode_space(*text));
      if (trimmed.empty()) return std::unexpected(QueueRefusal::empty);
      // Counted in Unicode scalars after trimming, not in bytes: 4000 times "é" is 8000 bytes and
      // passes, 4001 plain letters do not.
      if (uni::scalar_count(trimmed) > 4000) return std::unexpected(QueueRefusal::too_long);
      if (auto inserted = store::insert_chat_message(*db, chat_id, "user", trimmed, "done", "", std::nullopt);
          !inserted)
        return store_failed("the question could not be saved", inserted.error());
      // Only a chat with a blank title is named, so an existing name survives later questions. A
      // failure here is just logged, because the question is already saved and can be answered
      // without a title.
      if (trim_unicode_space((*summary)->title).empty())
        if (auto titled = store::update_chat_title(*db, chat_id, make_chat_title(trimmed)); !titled)
          log::warn("the chat could not be named after its first question", {{"error", titled.error().message()}},
                    kTarget);
      question = trimmed;
    } else {
      auto messages = store::list_chat_messages(*db, chat_id);
      if (!messages) return store_failed("the chat could not be read", messages.error());
      auto& list = *messages;
      // Retry: a `failed` or `cancelled` answer at the end is replaced, while a `done` one stays
      // and leads to `no_question` below, as there is nothing open to ask.
      if (!list.empty() && list.back().role == "assistant" && list.back().status != "done") {
        // The unfinished answer goes before another is written: a refused delete would leave two.
        if (auto removed = store::remove_chat_message(*db, list.back().id); !removed)
          return store_failed("the unfinished answer could not be removed", removed.error());
        list.pop_back();
      }
      if (list.empty() || list.back().role != "user") return std::unexpected(QueueRefusal::no_question);
      question = list.back().text;
    }
  }
  // One copy goes into the slot and one to the thread. Cancelling goes through the slot's copy
  // while the turn polls its own, so copies of a `CancelFlag` have to share their state.
  CancelFlag flag;
  static std::atomic<std::uint64_t> next_serial{1};
  const std::uint64_t serial = next_serial.fetch_add(1);
  // Check and claim happen under one hold of the slot, so of two callers that both passed the
  // early look only one starts a turn.
  const bool busy = chat->running.with([&](std::optional<RunningTurn>& running) {
    if (running) return true;
    running = RunningTurn{flag, chat_id, serial};
    return false;
  });
  if (busy) return std::unexpected(QueueRefusal::busy);
  ChatStatus queued;
  queued.phase = "queued";
  queued.chat_id = chat_id;
  // Emitted before the thread exists, so `queued` cannot arrive after the turn's own first status.
  emit_chat_status(*host, *chat, queued);
  // Everything is captured by value: the thread outlives this call, so it needs its own question
  // text and its own shares in the host, hub and chat.
  auto t = chat->threads.start("kivo-chat", [host, hub, chat, chat_id, question, flag, serial] {
    run_chat_turn(host, hub, chat, chat_id, question, flag);
    // The terminal status has emptied the slot already, and a new turn may hold it by now.
    chat->running.with([serial](auto& r) {
      if (r && r->serial == serial) r.reset();
    });
  });
  if (!t) {
    log::error("cannot spawn the chat thread", {{"error", t.error().message()}}, kTarget);
    // No thread will run to free the claimed slot, so it is done here. The caller gets a status
    // with phase `failed` and not an error: the question is stored, and a call without `text` can
    // ask it again.
    chat->running.with([](auto& r) { r.reset(); });
    ChatStatus failed;
    failed.phase = "failed";
    failed.chat_id = chat_id;
    failed.message = "The answer could not be started.";
    emit_chat_status(*host, *chat, failed);
    return failed;
  }
  // The turn may be further along by now, so this is not necessarily `queued`.
  return latest_chat_status(*chat);
}

namespace {

// One turn as its steps see it: where it reports, and the status it reports.
struct Turn {
  // The members up to `clock` that are not plain values are references to the arguments of
  // `run_chat_turn`, so a `Turn` must not outlive that call.
  const notes::SharedHost& host;
  const notes::SharedHub& hub;
  const SharedChat& chat;
  std::int64_t chat_id;
  const CancelFlag& cancel;
  const Clock& clock;
  std::chrono::steady_clock::time_point start;

  ChatStatus status(std::string phase) const {
    ChatStatus s;
    s.phase = std::move(phase);
    s.chat_id = chat_id;
    return s;
  }
  void emit(const ChatStatus& s) const { emit_chat_status(*host, *chat, s); }
  void waiting(std::string what) const {
    auto s = status("waiting");
    s.waiting_for = std::move(what);
    emit(s);
  }
  void fail(const std::string& error) const { record_chat_turn_failure(*host, *chat, chat_id, error); }
};

// The model lock, tried every 250 ms while other model work holds it, then no answer while a meeting
// is recorded. The wait for the meeting is made without the model lock, so the meeting's own model
// work is not held up by a turn that cannot go on anyway; once the meeting has ended the lock is asked
// for again. False when the turn was cancelled meanwhile (its status said so).
bool take_model_lock(const Turn& t, std::unique_lock<std::mutex>& model_lock) {
  for (;;) {
    // Raised while the turn is asking for the lock. Both ways out of the inner loop lower it
    // again, so the count balances however often the outer loop comes round.
    t.hub->waiters.fetch_add(1);
    for (;;) {
      // Looked at before the lock is tried, so a cancelled turn does not take it. On both paths
      // that return false the lock is not held.
      if (t.cancel.is_cancelled()) {
        t.hub->waiters.fetch_sub(1);
        t.emit(t.status("cancelled"));
        return false;
      }
      if (model_lock.try_lock()) break;
      t.waiting("outline");
      t.clock.sleep_for(kPoll);
    }
    t.hub->waiters.fetch_sub(1);
    // Asked only once the lock is held, and the function returns true with it still held. A
    // meeting sends the turn back to the start.
    if (!t.host->meeting_live()) return true;
    // Needed for the next round as well: `try_lock` on a `unique_lock` that already owns its mutex
    // throws.
    model_lock.unlock();
    while (t.host->meeting_live()) {
      if (t.cancel.is_cancelled()) {
        t.emit(t.status("cancelled"));
        return false;
      }
      t.waiting("recording");
      t.clock.sleep_for(kPoll);
    }
  }
}

// The model, loaded when the slot is empty; the reason when it cannot be. The slot's lock is taken
// only to look and to put the loaded model in: loading takes seconds, and the janitor and the unloads
// must not wait on it. Nobody else loads meanwhile: loading is done under the model lock, which the
// turn holds.
std::optional<std::string> load_chat_model(const Turn& t) {
  const bool slot_empty =
      !t.chat->model.with([](const std::optional<ChatModelSlot>& slot) { return slot.has_value(); });
  // A filled slot is used as it is, without comparing it with the selected model. A newly selected
  // model is therefore loaded only after the slot has been emptied.
  if (!slot_empty) return std::nullopt;
  t.emit(t.status("loading"));
  const auto spec = t.hub->selected_model.copy();
  const auto path = llm::language_model_file_path(notes::notes_model_location(*t.hub), spec);
  // Called on the spot, so that an unsuitable processor, an absent file and a failed load all end
  // in one result with one error path.
  auto loaded = [&]() -> llm::LlmResult<llm::GenerationModel> {
    if (auto cpu = llm::check_cpu_features(); !cpu) return std::unexpected(cpu.error());
    std::error_code ec;
    // The overload with an error code does not throw; a path that cannot be examined counts as not
    // installed.
    if (!std::filesystem::is_regular_file(path, ec)) return std::unexpected(llm::LlmError::not_installed());
    llm::init_llama_backend();
    return llm::load_generation_model(path, spec.architecture);
  }();
  if (!loaded) return loaded.error().message();
  log::info("chat model loaded", {{"elapsed_ms", millis_since(t.start)}}, kTarget);
  // Copied before the model is moved out of `loaded` on the next line.
  auto name = loaded->name;
  ChatModelSlot fresh{std::move(name), std::make_shared<llm::GenerationModel>(std::move(*loaded)), t.clock.now()};
  t.chat->model.with([&](std::optional<ChatModelSlot>& slot) {
    if (!slot) slot = std::move(fresh);
  });
  return std::nullopt;
}

// What the answer is made from: the material of the chat's sources and scope, and the finished turns
// before this question.
struct TurnMaterial {
  ChatContext context;
  std::vector<llm::ChatHistoryTurn> history;
};

// Sources, scope, material and history, read under one hold of the store.
TurnMaterial read_turn_material(const Turn& t, const std::string& question) {
  TurnMaterial m;
  auto db = t.host->store().lock();
  // A failed read does not end the turn: the sources fall back to none, the scope to `all`, and
  // the history to empty.
  auto sources = store::list_chat_sources(*db, t.chat_id).value_or(std::vector<store::ChatSourceRef>{});
  store::ChatScope scope = store::ChatScope::all;
  if (auto summary = store::get_chat_summary(*db, t.chat_id); summary && *summary) scope = (*summary)->scope;
  const auto query = analyze_chat_question(question, t.clock.wall_now());
  build_chat_context(*db, query, sources, scope, m.context);
  if (auto messages = store::list_chat_messages(*db, t.chat_id)) {
    // Failed and cancelled answers are left out, though the questions before them stay: question
    // 1, a failed answer, question 2, answer 2, question 3 gives question 1, question 2, answer 2.
    for (const auto& msg : *messages)
      if (msg.status == "done")
        m.history.push_back({msg.text, msg.role == "assistant" ? llm::ChatRole::assistant : llm::ChatRole::user});
    // The question being asked is stored already and comes last in the list. It is dropped here
    // because the request carries it separately, and the model would otherwise see it twice.
    if (!m.history.empty() && m.history.back().role != llm::ChatRole::assistant) m.history.pop_back();
  }
  return m;
}

// The finished answer, stored and reported.
void store_answer(const Turn& t, const llm::ChatAnswer& answer, const ChatContext& context,
                  const std::optional<std::string>& read_json) {
  // A placeholder that lets the insert run inside the lock's block and be examined after it.
  // `fail` takes the store's lock itself and must not be called while it is held here.
  store::StoreResult<store::ChatMessageRow> stored = std::unexpected(store::StoreError::database(""));
  {
    auto db = t.host->store().lock();
    stored = store::insert_chat_message(*db, t.chat_id, "assistant", answer.text, "done", answer.model_name, read_json);
  }
  if (!stored) {
    t.fail("the answer could not be stored: " + stored.error().message());
    return;
  }
  log::info("chat answer written",
            {{"chat_id", t.chat_id},
             {"sources", context.pieces.size()},
             {"prompt_tokens", answer.prompt_tokens},
             {"generated_tokens", answer.generated_tokens},
             {"elapsed_ms", millis_since(t.start)}},
            kTarget);
  auto s = t.status("done");
  s.message_id = stored->id;
  // Here `delta` is the whole answer, unlike the single pieces sent during `answering`; a receiver
  // replaces its text with it and does not append.
  s.delta = answer.text;
  s.read = context.read;
  t.emit(s);
}

// A cancelled answer: what was generated before the cancel is stored as a cancelled message, unless
// nothing was.
void store_cancelled_answer(const Turn& t, const std::string& generated, const ChatContext& context,
                            const std::optional<std::string>& read_json) {
  const auto partial = llm::collapse_blank_lines(generated);
  if (partial.empty()) {
    t.emit(t.status("cancelled"));
    return;
  }
  std::optional<std::int64_t> id;
  std::optional<std::string> not_stored;
  {
    auto db = t.host->store().lock();
    // The slot may have been emptied since generation ended, in which case the name is blank. Its
    // lock is taken inside the store's, so code holding the slot must not ask for the store.
    const auto model_name = t.chat->model.with([](const auto& m) { return m ? m->name : std::string(); });
    if (auto m = store::insert_chat_message(*db, t.chat_id, "assistant", partial, "cancelled", model_name, read_json))
      id = m->id;
    else
      not_stored = "the partial answer could not be stored: " + m.error().message();
  }
  auto s = t.status("cancelled");
  s.message_id = id;
  // The phase stays `cancelled` even when storing fails: the reason goes into `message`, there is
  // no message id, and the partial text is still sent in `delta`.
  s.message = not_stored;
  s.delta = partial;
  s.read = context.read;
  t.emit(s);
}

}  // namespace

void run_chat_turn(const notes::SharedHost& host, const notes::SharedHub& hub, const SharedChat& chat,
                   std::int64_t chat_id, const std::string& question, const CancelFlag& cancel) {
  const Turn t{host, hub, chat, chat_id, cancel, host->clock(), std::chrono::steady_clock::now()};
  // Deferred, because `take_model_lock` takes it by polling. From then on it keeps other model
  // work out until it is released explicitly after generation, or on an early return.
  std::unique_lock model_lock(hub->model_lock, std::defer_lock);
  if (!take_model_lock(t, model_lock)) return;
  if (auto failure = load_chat_model(t)) {
    // Released before the failure is written, since storing and reporting need no model.
    model_lock.unlock();
    t.fail(*failure);
    return;
  }
  const TurnMaterial material = read_turn_material(t, question);
  {
    auto s = t.status("reading");
    s.read = material.context.read;
    t.emit(s);
  }

  // Generation on a copy of the model handle: the slot's lock is not held while the answer is
  // generated, and a model unloaded meanwhile stays alive until this turn lets its copy go.
  Guarded<std::string> buffer;
  // The result if generation is skipped because the question is blank; the turn then ends as
  // `failed`. Questions from `queue_chat_turn` with `text` have been checked for this already.
  llm::LlmResult<llm::ChatAnswer> answer = std::unexpected(llm::LlmError::empty_transcript());
  const auto model = chat->model.with([](const std::optional<ChatModelSlot>& slot) {
    return slot ? slot->model : std::shared_ptr<llm::GenerationModel>();
  });
  // Unloading does not need the model lock, so the slot can have been emptied since
  // `load_chat_model` looked at it.
  if (!model) {
    model_lock.unlock();
    t.fail("the chat model was unloaded mid-turn");
    return;
  }
  if (!trim_unicode_space(question).empty()) {
    llm::ChatRequest request;
    for (const auto& p : material.context.pieces) request.material.push_back({p.heading, p.text});
    request.history = material.history;
    request.question = question;
    request.threads = chat->gen_threads;
    request.batch_threads = chat->batch_threads;
    answer = llm::generate_chat_answer(*model, request, cancel, [&](std::string_view piece) {
      // Kept alongside the emitted pieces because a cancelled generation returns only an error,
      // and this is where its partial text is taken from.
      buffer.with([&](auto& b) { b += piece; });
      auto s = t.status("answering");
      s.delta = std::string(piece);
      t.emit(s);
    });
  }
  // The model stays loaded; its idle time starts now.
  chat->model.with([&](auto& m) {
    if (m) m->last_use = t.clock.now();
  });
  // Storing the answer needs only the store, so waiting model work can go on now.
  model_lock.unlock();

  const std::optional<std::string> read_json = serialize_read_items(material.context.read);
  // Each of the three endings emits an ending status, which is what frees the running slot.
  if (answer)
    store_answer(t, *answer, material.context, read_json);
  else if (answer.error().kind() == llm::LlmErrorKind::cancelled)
    store_cancelled_answer(t, buffer.copy(), material.context, read_json);
  else
    t.fail(answer.error().message());
}

// ---- chat view

std::vector<ReadItem> parse_read_items(const std::optional<std::string>& json) {
  // All or nothing: one item of the wrong shape makes the whole list empty, never a shortened one.
  // Both forms read alike, so `["note", 7, "Plan", "12 words"]` equals an object with kind "note",
  // id 7, label "Plan" and detail "12 words".
  if (!json) return {};
  std::vector<ReadItem> out;
  try {
    // A stored column is read within the bounds of any outside JSON; past them it reads as nothing.
    auto read = read_json<Json>(*json);
    if (!read) return {};
    const Json& a = *read;
    if (!a.is_array()) return {};
    for (const auto& item : a) {
      ReadItem r;
      if (item.is_object()) {
        // `at` throws on an absent key and `get` on a wrong type; the handler below turns both
        // into an empty list.
        r.kind = item.at("kind").get<std::string>();
        r.id = item.at("id").get<std::int64_t>();
        r.label = item.at("label").get<std::string>();
        r.detail = item.at("detail").get<std::string>();
      } else if (item.is_array() && item.size() == 4) {
        r.kind = item[0].get<std::string>();
        r.id = item[1].get<std::int64_t>();
        r.label = item[2].get<std::string>();
        r.detail = item[3].get<std::string>();
      } else {
        return {};
      }
      out.push_back(std::move(r));
    }
  } catch (const std::exception&) {
    return {};
  }
  return out;
}

// A chat that does not exist is a success holding an empty optional; an error means that the chat,
// its sources or its messages could not be read. The caller has to tell the two apart.
store::StoreResult<std::optional<ChatView>> load_chat_view(const store::Connection& db, std::int64_t chat_id) {
  auto summary = KIVO_TRY(store::get_chat_summary(db, chat_id));
  if (!summary) return std::optional<ChatView>{};
  auto sources = KIVO_TRY(store::list_chat_sources(db, chat_id));
  auto messages = KIVO_TRY(store::list_chat_messages(db, chat_id));
  ChatView v;
  v.id = summary->id;
  v.title = summary->title;
  v.created_at = summary->created_at;
  v.updated_at = summary->updated_at;
  v.scope = std::string(store::chat_scope_text(summary->scope));
  // A middle dot in UTF-8 with a space on each side, placed between the parts of a detail line.
  const std::string dot = " \xC2\xB7 ";
  for (const auto& s : sources) {
    ChatViewSource out;
    out.kind = std::string(store::chat_source_kind_text(s.kind));
    out.id = s.ref_id;
    bool found = false;
    switch (s.kind) {
      case store::ChatSourceKind::meeting:
        // The first test is for the read, the second for the row, hence the double dereference
        // below. `found` is set only when both hold.
        if (auto m = store::get_meeting(db, s.ref_id); m && *m) {
          found = true;
          const auto& row = **m;
          std::string title(trim_unicode_space(row.title.value_or("")));
          out.label = title.empty() ? "Untitled meeting" : title;
          out.detail = short_utc_stamp(row.started_at) + dot + format_meeting_length(row.duration_ms) + dot +
                       std::to_string(row.segments) + " lines";
          // The word "outline" is added only when the meeting's notes are ready, not while they
          // are pending.
          if (auto n = store::get_meeting_notes(db, s.ref_id); n && *n && (*n)->state == store::MeetingJobState::ready)
            out.detail += dot + "outline";
          out.words = store::meeting_word_count(db, s.ref_id).value_or(0);
        }
        break;
      case store::ChatSourceKind::dictation:
        if (auto e = store::get_history_entry(db, s.ref_id); e && *e) {
          found = true;
          const auto& row = **e;
          out.label = clip_to_words(row.text, 12, 72);
          out.detail = short_utc_stamp(row.created_at);
          if (row.target_app) out.detail += dot + *row.target_app;
          out.detail += dot + std::to_string(row.word_count) + " words";
          out.words = row.word_count;
        }
        break;
      case store::ChatSourceKind::note:
        if (auto n = store::read_note(db, s.ref_id); n && *n) {
          found = true;
          const auto& row = **n;
          std::string title(trim_unicode_space(row.title));
          out.label = title.empty() ? "Untitled" : title;
          const auto words = static_cast<std::int64_t>(store::count_words(row.body));
          out.detail = short_utc_stamp(row.updated_at) + dot + std::to_string(words) + " words";
          out.words = words;
        }
        break;
    }
    // A source whose record is gone stays in the list under a general label, with its kind and id
    // kept, so the view still shows what the chat was built on.
    if (!found) {
      out.missing = true;
      out.words = 0;
      out.detail.clear();
      out.label = s.kind == store::ChatSourceKind::meeting     ? "Deleted meeting"
                  : s.kind == store::ChatSourceKind::dictation ? "Deleted dictation"
                                                               : "Deleted note";
    }
    v.sources.push_back(std::move(out));
  }
  for (auto& m : messages)
    v.messages.push_back(
        {m.id, m.role, m.text, m.status, m.model_version, parse_read_items(m.read_json), m.created_at});
  return std::optional<ChatView>(std::move(v));
}

// Items are filled by position, so the order must follow the fields of `ChatListItem`. The two
// counts at the end have the same type, and swapping them would compile without complaint.
std::vector<ChatListItem> chat_list_items(const std::vector<store::ChatSummary>& chats) {
  std::vector<ChatListItem> out;
  out.reserve(chats.size());
  for (const auto& c : chats)
    out.push_back({c.id, c.title, c.created_at, c.updated_at, std::string(store::chat_scope_text(c.scope)),
                   c.message_count, c.source_count});
  return out;
}

}  // namespace kivo::chat
