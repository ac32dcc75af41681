// Chat turns on the real engine with the seeded random fixture model, the model's lifetime on a
// manual clock, the queue's refusals and the chat view.
#include "chat/chat.hpp"

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "kivo/llm/chat.hpp"
#include "kivo/store/chats.hpp"
#include "kivo/store/history.hpp"
#include "kivo/store/meeting_jobs.hpp"
#include "kivo/store/notes.hpp"
#include "kivo/testing/eventually.hpp"
#include "kivo/testing/log_capture.hpp"
#include "kivo/testing/sqlite_refusal.hpp"

#include "notes_support.hpp"

using namespace kivo;
using namespace kivo::chat;
using kivo::notes::testing::Event;
using kivo::testing::eventually;
using namespace std::chrono_literals;

namespace {

// A host, a store and a chat state around a small random model. The answers have no meaning, so
// the tests check phases, stored rows and how texts agree with each other, not what is said.
struct ChatFixture : notes::testing::Fixture {
  notes::SharedHub lm = hub(true, llm::fixture::random_granite());
  SharedChat chat = [] {
    auto c = std::make_shared<ChatState>();
    c->gen_threads = 1;
    c->batch_threads = 1;
    return c;
  }();
  // The chat's threads end with the test, as they do at quit: a turn's thread that still held the
  // host when the test ended would close its database while the process was ending.
  ~ChatFixture() {
    EXPECT_TRUE(chat->threads.stop_and_join_until(system_clock(), system_clock().now() + 30s))
        << "a chat thread did not end with its test";
  }
  std::int64_t new_chat() {
    auto db = store.lock();
    return store::insert_chat(*db, {}).value();
  }
  std::vector<store::ChatMessageRow> messages(std::int64_t id) {
    auto db = store.lock();
    return store::list_chat_messages(*db, id).value();
  }
  // Queues a turn as the app does. A text asks a new question; nullopt asks for an answer to the
  // last stored question.
  std::expected<ChatStatus, QueueFailure> send(std::int64_t id, std::optional<std::string> text) {
    return queue_chat_turn(host, lm, chat, id, text);
  }
  // Waits for the closing event and then for the running slot to empty. The event alone is not
  // enough: a send that came before the slot was cleared would be refused as busy. Tests with
  // several turns clear the host's events in between, so that they look at the events of their own
  // turn.
  bool wait_terminal() {
    return host->wait_event([](const Event& e) {
      return e.name == "kivo://chat" &&
             (e.payload["phase"] == "done" || e.payload["phase"] == "failed" || e.payload["phase"] == "cancelled");
    }) && eventually([&] { return !chat->running.copy(); });
  }
  // Searches from the newest event back and returns an empty Event when no chat status was sent.
  Event last_chat_event() {
    auto events = host->events();
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->name == "kivo://chat") return *it;
    return {};
  }
};

}  // namespace

// Follows one turn from the idle status to the stored answer, then a second turn on the model that
// is already loaded.
TEST(ChatTurn, PhasesStoredAnswerTitleAndWarmModel) {
  kivo::testing::LogCapture logs;
  ChatFixture f;
  EXPECT_EQ(
      serialize_chat_status(latest_chat_status(*f.chat)),
      R"({"phase":"idle","chat_id":null,"message_id":null,"delta":"","message":null,"waiting_for":null,"read":[]})");
  const auto id = f.new_chat();
  {
    auto db = f.store.lock();
    // Shares no keyword with the question below, whose single keyword is "pricing", so the search
    // has no match to offer from it.
    ASSERT_TRUE(store::insert_history_entry(*db, {"the launch moves to June", "slack.exe", 1000, {}}));
  }
  // The spaces around the question must be gone from the stored text, which is checked below.
  auto queued = f.send(id, std::string("  what did we decide about pricing?  "));
  ASSERT_TRUE(queued);
  ASSERT_TRUE(f.wait_terminal());
  std::vector<std::string> phases = f.host->phases("kivo://chat");
  // Five is the shortest successful course: queued, loading, reading, at least one answering,
  // done.
  ASSERT_GE(phases.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(phases.begin(), phases.begin() + 3),
            (std::vector<std::string>{"queued", "loading", "reading"}));
  EXPECT_EQ(phases.back(), "done");
  // Starts after the three opening phases and stops before the last one, so everything in between
  // has to be an answer delta.
  for (std::size_t i = 3; i + 1 < phases.size(); ++i) EXPECT_EQ(phases[i], "answering");

  auto done = f.last_chat_event().payload;
  auto msgs = f.messages(id);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].text, "what did we decide about pricing?");
  EXPECT_EQ(msgs[1].role, "assistant");
  EXPECT_EQ(msgs[1].status, "done");
  EXPECT_EQ(msgs[1].model_version, "kivo fixture");
  EXPECT_EQ(done["message_id"], msgs[1].id);
  // The closing event carries the whole tidied answer in delta, not the last fragment.
  EXPECT_EQ(done["delta"], msgs[1].text);
  // The chat has no sources, so the material starts with the overview block.
  EXPECT_EQ(done["read"][0]["kind"], "overview");
  // Parsing the stored list and writing it again must give the same bytes, which ties the parser
  // and the writer to one format.
  EXPECT_EQ(msgs[1].read_json, serialize_read_items(parse_read_items(msgs[1].read_json)));
  // The answer's text is what was streamed, tidied.
  std::string streamed;
  for (auto& e : f.host->events())
    if (e.payload["phase"] == "answering") streamed += e.payload["delta"].get<std::string>();
  EXPECT_EQ(llm::collapse_blank_lines(streamed), msgs[1].text);
  {
    auto db = f.store.lock();
    // The title is made from the question, with a capital first letter and without the question
    // mark.
    EXPECT_EQ(store::get_chat_summary(*db, id).value()->title, "What did we decide about pricing");
  }
  EXPECT_TRUE(logs.has("chat model loaded"));
  EXPECT_TRUE(logs.has("chat answer written"));

  // A second question on the warm model: no "loading", and the title stays.
  f.host->clear();
  ASSERT_TRUE(f.send(id, std::string("and then?")));
  ASSERT_TRUE(f.wait_terminal());
  auto again = f.host->phases("kivo://chat");
  EXPECT_EQ(std::count(again.begin(), again.end(), "loading"), 0);
  EXPECT_EQ(again.back(), "done");
  EXPECT_EQ(f.host->unloads.load(), 0);
}

// A window that refuses the status events stops nothing: the turn ends, its last status is kept for
// the page to read when it asks, and each refusal is logged.
TEST(ChatTurn, ARefusedStatusEmitEndsTheTurnAllTheSame) {
  kivo::testing::LogCapture logs;
  ChatFixture f;
  // Set before the turn is queued, so that every status event of the turn is refused, the first
  // included.
  f.host->refuse_emit = true;
  const auto id = f.new_chat();
  ASSERT_TRUE(f.send(id, std::string("what did we decide?")));
  ASSERT_TRUE(f.wait_terminal());
  const Event last = f.last_chat_event();
  // The refused events are still recorded by the host, so the last of them can be compared with
  // the status kept for the page.
  EXPECT_EQ(serialize_chat_status(latest_chat_status(*f.chat)), last.payload.dump());
  EXPECT_EQ(last.payload["phase"], "done");
  // The log's writer may still hold the last lines.
  const std::size_t refused = f.host->phases("kivo://chat").size();
  EXPECT_TRUE(eventually([&] { return logs.count("could not emit the chat status") == refused; }))
      << logs.count("could not emit the chat status") << " warnings for " << refused << " refused events";
}

// Cancels from inside the emit callback, which fixes the moment exactly: at "reading" no token
// exists yet, at "answering" at least one does.
TEST(ChatTurn, CancelBeforeAndAfterTheFirstToken) {
  ChatFixture f;
  const auto id = f.new_chat();
  // Before the first token: nothing stored, an empty delta.
  f.host->on_emit = [&](const Event& e) {
    if (e.payload["phase"] == "reading") cancel_chat_turn(*f.chat, id);
  };
  ASSERT_TRUE(f.send(id, std::string("first question")));
  ASSERT_TRUE(f.wait_terminal());
  auto cancelled = f.last_chat_event().payload;
  EXPECT_EQ(cancelled["phase"], "cancelled");
  EXPECT_EQ(cancelled["delta"], "");
  EXPECT_TRUE(cancelled["message_id"].is_null());
  // The question stays stored even though its turn was cancelled.
  EXPECT_EQ(f.messages(id).size(), 1u);

  // After the first token: the partial answer is stored as cancelled.
  f.host->clear();
  f.host->on_emit = [&](const Event& e) {
    if (e.payload["phase"] == "answering") cancel_chat_turn(*f.chat, id);
  };
  ASSERT_TRUE(f.send(id, std::string("second question")));
  ASSERT_TRUE(f.wait_terminal());
  auto partial = f.last_chat_event().payload;
  auto msgs = f.messages(id);
  // Both questions and the partial answer; the first turn left no answer row.
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(partial["phase"], "cancelled");
  EXPECT_EQ(msgs[2].status, "cancelled");
  EXPECT_EQ(partial["message_id"], msgs[2].id);
  EXPECT_EQ(partial["delta"], msgs[2].text);
  EXPECT_FALSE(msgs[2].text.empty());
  // Without this the callback would cancel the next turn at its first token as well.
  f.host->on_emit = nullptr;

  // answer_chat after an unfinished answer removes it and asks the same question again.
  f.host->clear();
  ASSERT_TRUE(f.send(id, std::nullopt));
  ASSERT_TRUE(f.wait_terminal());
  msgs = f.messages(id);
  // Still three rows, because the new answer took the place of the cancelled one and the question
  // was not stored again.
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[1].text, "second question");
  EXPECT_EQ(msgs[2].status, "done");
  // The last question now has a finished answer, so there is nothing left to answer.
  EXPECT_EQ(f.send(id, std::nullopt).error(), QueueRefusal::no_question);
}

// Takes a turn through both of its waits, first for the model lock and then for the end of a
// recording, and cancels it in the second.
TEST(ChatTurn, WaitsForModelWorkAndRecordingAndCancelsThere) {
  ChatFixture f;
  const auto id = f.new_chat();
  // Stands in for other model work, so the turn has to wait and reports "outline" as the reason.
  std::unique_lock hold(f.lm->model_lock);
  ASSERT_TRUE(f.send(id, std::string("question")));
  ASSERT_TRUE(f.host->wait_event([](const Event& e) { return e.payload["waiting_for"] == "outline"; }));
  EXPECT_EQ(f.lm->waiters.load(), 1u);
  // The manual clock moves just when told to. Advancing before the chat thread sleeps on it could
  // pass the wake-up by and leave the turn waiting.
  ASSERT_TRUE(eventually([&] { return f.host->clock_.has_waiter("kivo-chat"); }));
  // Set while the lock is still held, so the turn finds a recording running as soon as it gets
  // past the first wait.
  f.host->live = true;
  hold.unlock();
  f.host->clock_.advance(250ms);
  ASSERT_TRUE(f.host->wait_event([](const Event& e) { return e.payload["waiting_for"] == "recording"; }));
  // While it waits for a recording, the turn no longer counts among those waiting for the model.
  EXPECT_EQ(f.lm->waiters.load(), 0u);
  cancel_chat_turn(*f.chat, id + 1);  // another chat: left alone
  cancel_chat_turn(*f.chat, id);
  ASSERT_TRUE(eventually([&] { return f.host->clock_.has_waiter("kivo-chat"); }));
  // The cancel is noticed when the sleeping turn wakes, so the clock has to move once more.
  f.host->clock_.advance(250ms);
  ASSERT_TRUE(f.wait_terminal());
  EXPECT_EQ(f.last_chat_event().payload["phase"], "cancelled");
  EXPECT_EQ(f.messages(id).size(), 1u);  // the question only
  EXPECT_FALSE(f.chat->model.copy());    // never loaded
  // Shows that the cancelled turn left the model lock free. The lock is given back at once, since
  // try_lock takes it.
  EXPECT_TRUE(f.lm->model_lock.try_lock());
  f.lm->model_lock.unlock();
}

// Checks from other threads that a turn keeps neither lock during its long steps, so meeting work
// and unloading are not held up by a chat.
TEST(ChatTurn, HoldsNeitherTheModelLockNorTheSlotWhileItWaitsLoadsOrGenerates) {
  ChatFixture f;
  const auto id = f.new_chat();
  // Waiting for a meeting to end: the model lock is free for the meeting's own model work.
  f.host->live = true;
  ASSERT_TRUE(f.send(id, std::string("what was decided?")));
  ASSERT_TRUE(f.host->wait_event([](const Event& e) { return e.payload["waiting_for"] == "recording"; }));
  ASSERT_TRUE(eventually([&] { return f.host->clock_.has_waiter("kivo-chat"); }));
  {
    // A try_lock is used so that a turn which kept the lock shows up as a failed check and not as
    // a hanging test.
    std::unique_lock other(f.lm->model_lock, std::try_to_lock);
    EXPECT_TRUE(other.owns_lock()) << "the turn kept the model lock while it waited for the meeting";
    EXPECT_EQ(f.lm->waiters.load(), 0u);
  }

  // While the model loads and while it answers, another thread reaches the slot at once, and an
  // unload in the middle of the answer leaves the answer to finish on the turn's own handle.
  std::vector<std::jthread> helpers;
  // One entry for each probed phase, with whether the helper got through in time. The test thread
  // reads it after the turn has ended.
  std::vector<std::pair<std::string, bool>> reached;
  f.host->on_emit = [&](const Event& e) {
    const std::string phase = e.payload["phase"];
    // Probes "loading" and the first "answering". The loading entry makes the size 1, the first
    // answering entry makes it 2, and later deltas return here.
    if (phase != "loading" && (phase != "answering" || reached.size() > 1)) return;
    // Shared with the helper, so the flag outlives the callback even when the wait below gives up
    // first.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The helper has to be another thread: the emit waits for it, so if the turn held the slot
    // while emitting, the helper could not finish and the wait would end false.
    helpers.emplace_back([&f, done, phase] {
      if (phase == "loading")
        (void)f.chat->model.copy();
      else
        unload_chat_model(*f.chat);
      done->store(true);
    });
    reached.emplace_back(phase, eventually([&] { return done->load(); }));
  };
  f.host->live = false;
  f.host->clock_.advance(250ms);
  ASSERT_TRUE(f.wait_terminal());
  f.host->on_emit = nullptr;
  // Destroying a jthread joins it, so no helper still touches the fixture when the checks start.
  helpers.clear();
  EXPECT_EQ(reached, (std::vector<std::pair<std::string, bool>>{{"loading", true}, {"answering", true}}));
  EXPECT_EQ(f.last_chat_event().payload["phase"], "done");
  auto msgs = f.messages(id);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[1].status, "done");
  EXPECT_FALSE(msgs[1].text.empty());
  EXPECT_FALSE(f.chat->model.copy());  // unloaded mid-answer, and not put back
  EXPECT_TRUE(f.lm->model_lock.try_lock());
  f.lm->model_lock.unlock();
}

// Three ways to lose a turn: the model unloaded before the answer, the chat deleted during it, and
// the model file removed before the turn is queued.
TEST(ChatTurn, FailuresAreStoredAndNeverReportedDone) {
  kivo::testing::LogCapture logs;
  ChatFixture f;
  const auto id = f.new_chat();
  // Unloaded by other model work while the material is read.
  f.host->on_emit = [&](const Event& e) {
    if (e.payload["phase"] == "reading") unload_chat_model(*f.chat);
  };
  ASSERT_TRUE(f.send(id, std::string("question")));
  ASSERT_TRUE(f.wait_terminal());
  auto failed = f.last_chat_event().payload;
  EXPECT_EQ(failed["phase"], "failed");
  EXPECT_EQ(failed["message"], "the chat model was unloaded mid-turn");
  auto msgs = f.messages(id);
  // A failed turn leaves an answer row with the status "failed", which the closing event points
  // to.
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[1].status, "failed");
  EXPECT_EQ(failed["message_id"], msgs[1].id);
  EXPECT_TRUE(logs.has("chat turn failed"));

  // The chat deleted while the answer is written: the answer cannot be stored, so the turn fails.
  f.host->clear();
  // Several "answering" events may come, but the chat can be deleted once.
  bool deleted = false;
  f.host->on_emit = [&](const Event& e) {
    if (e.payload["phase"] == "answering" && !deleted) {
      deleted = true;
      auto db = f.store.lock();
      ASSERT_TRUE(store::remove_chat(*db, id));
    }
  };
  // The failed answer counts as unfinished, so the same question can be asked again without a
  // text.
  ASSERT_TRUE(f.send(id, std::nullopt));
  ASSERT_TRUE(f.wait_terminal());
  auto lost = f.last_chat_event().payload;
  EXPECT_EQ(lost["phase"], "failed");
  // No row could be written, so the event has no message to point to; the reason is in message.
  EXPECT_TRUE(lost["message_id"].is_null());
  EXPECT_TRUE(lost["message"].get<std::string>().starts_with("the answer could not be stored: database: "));
  // Looks at each status since the clear, as a "done" followed by a failure would be wrong too.
  for (auto& p : f.host->phases("kivo://chat")) EXPECT_NE(p, "done");
  f.host->on_emit = nullptr;

  // The model file gone (its ready marker left behind): the model no longer counts as installed, so
  // the turn is refused as one without a model before anything is stored or sent.
  unload_chat_model(*f.chat);
  std::filesystem::remove(llm::language_model_file_path(f.models, notes::testing::test_spec()));
  const auto other = f.new_chat();
  // Clears the events of the earlier turns, so the empty list at the end proves that the refusal
  // sent nothing.
  f.host->clear();
  auto refused = f.send(other, std::string("hello"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), QueueRefusal::model_missing);
  EXPECT_TRUE(f.messages(other).empty());
  EXPECT_TRUE(f.host->phases("kivo://chat").empty());
}

// Goes through the refusals of the queue, then the rules for making a title out of a question.
TEST(ChatQueue, RefusalsAndTitles) {
  ChatFixture f;
  const auto id = f.new_chat();
  EXPECT_EQ(f.send(9999, std::string("hi")).error(), QueueRefusal::not_found);
  EXPECT_EQ(f.send(id, std::string(" \t ")).error(), QueueRefusal::empty);
  // One character over the limit of 4000.
  EXPECT_EQ(f.send(id, std::string(4001, 'a')).error(), QueueRefusal::too_long);
  std::string long_accents;
  for (int i = 0; i < 4000; ++i) long_accents += "\xC3\xA9";  // 4000 characters, 8000 bytes
  // A made-up running turn of chat 555. The long question passes the length check, which counts
  // characters and not bytes, and is then refused as busy although another chat is the one
  // running.
  f.chat->running.with([&](auto& v) { v = RunningTurn{CancelFlag{}, 555, 0}; });
  EXPECT_EQ(f.send(id, long_accents).error(), QueueRefusal::busy);
  EXPECT_TRUE(f.messages(id).empty());  // nothing stored for a refusal
  f.chat->running.with([&](auto& v) { v.reset(); });
  // The chat has no messages yet, so there is no question to answer.
  EXPECT_EQ(f.send(id, std::nullopt).error(), QueueRefusal::no_question);
  EXPECT_EQ(queue_refusal_code(QueueRefusal::too_long), "too-long");

  // A title keeps at most seven words, drops closing punctuation and falls back to "New chat" when
  // no word is left. The first letter is raised with full Unicode mapping, so an accented letter
  // works and a sharp s becomes "SS".
  const std::pair<const char*, const char*> titles[] = {
      {"what did we decide about pricing?", "What did we decide about pricing"},
      {"?!.", "New chat"},
      {"\xC3\xA9t\xC3\xA9 plans", "\xC3\x89t\xC3\xA9 plans"},
      {"one two three four five six seven eight", "One two three four five six seven"},
      {"\xC3\x9F is sharp", "SS is sharp"},
  };
  for (auto [q, t] : titles) EXPECT_EQ(make_chat_title(q), t) << q;

  // A second fixture whose hub is made without a model, to reach the refusal that needs none
  // installed.
  notes::testing::Fixture none;
  auto missing = none.hub(false);
  EXPECT_EQ(queue_chat_turn(none.host, missing, f.chat, id, std::string("hi")).error(), QueueRefusal::model_missing);
}

// A store failure while a turn is queued is answered as that failure, never as a chat that is not
// there; nothing is stored, nothing runs and nothing is sent.
TEST(ChatQueue, AStoreFailureIsAnsweredAsWhatFailed) {
  ChatFixture f;
  const auto id = f.new_chat();
  struct Case {
    kivo::testing::SqliteRefusal refusal;
    std::optional<std::string> text;
    std::string sentence;
  };
  // Each case blocks one kind of statement on one table. The last one sends no text, because
  // answering again has to read the stored messages to find the question.
  const Case cases[] = {
      {{SQLITE_INSERT, "chat_messages"}, std::string("hello"), "the question could not be saved: database: "},
      {{SQLITE_READ, "chats"}, std::string("hello"), "the chat could not be read: database: "},
      {{SQLITE_READ, "chat_messages"}, std::nullopt, "the chat could not be read: database: "},
  };
  for (const auto& c : cases) {
    const auto events_before = f.host->events().size();
    {
      auto db = f.store.lock();
      // The connection is handed a pointer to the refusal, so cases has to outlive its use. It is
      // installed and removed under the store lock.
      kivo::testing::refuse_statements(db->raw(), &c.refusal);
    }
    auto r = f.send(id, c.text);
    {
      auto db = f.store.lock();
      // Lifted before the checks, since messages() reads the very table that the last case
      // refuses.
      kivo::testing::refuse_statements(db->raw(), nullptr);
    }
    ASSERT_FALSE(r) << c.sentence;
    EXPECT_EQ(r.error(), QueueRefusal::store_failed) << queue_failure_text(r.error());
    EXPECT_TRUE(queue_failure_text(r.error()).starts_with(c.sentence)) << queue_failure_text(r.error());
    EXPECT_TRUE(f.messages(id).empty()) << c.sentence;
    EXPECT_FALSE(f.chat->running.copy().has_value()) << c.sentence;
    // The count from before the send must not grow: a refused question sends no status at all.
    EXPECT_EQ(f.host->events().size(), events_before) << c.sentence;
  }
}

// Drives the janitor by hand with computed times, so no real time passes.
TEST(ChatModelLifetime, UnloadedBetween180And200SecondsIdleAndNeverDuringATurn) {
  kivo::testing::LogCapture logs;
  ManualClock clock;
  ChatState chat;
  // With nothing loaded the unload reports false and logs nothing.
  EXPECT_FALSE(unload_chat_model(chat));
  EXPECT_FALSE(logs.has("chat model unloaded"));
  const auto loaded_at = clock.now();
  chat.model.with([&](auto& v) { v = ChatModelSlot{"m", std::make_shared<llm::GenerationModel>(), loaded_at}; });
  // Janitor ticks every 20 s from an arbitrary phase: the unload lands between 180 and 200 s.
  for (int phase : {1, 7, 19}) {
    chat.model.with([&](auto& v) { v = ChatModelSlot{"m", std::make_shared<llm::GenerationModel>(), loaded_at}; });
    Clock::time_point t = loaded_at + std::chrono::seconds(phase);
    // Twenty ticks cover 400 s: a model still loaded after them was never unloaded.
    for (int tick = 0; tick < 20 && chat.model.copy(); ++tick) {
      chat_janitor_tick(chat, t);
      // Time moves on just while the model is loaded, so t ends as the time of the tick that
      // unloaded it.
      if (chat.model.copy()) t += kJanitorTick;
    }
    ASSERT_FALSE(chat.model.copy()) << "still loaded "
                                    << std::chrono::duration_cast<std::chrono::seconds>(t - loaded_at).count()
                                    << " s after loading";
    const auto idle = t - loaded_at;
    EXPECT_GE(idle, 180s) << phase;
    EXPECT_LT(idle, 200s) << phase;
  }
  EXPECT_TRUE(logs.has("chat model unloaded"));
  // A turn running: never unloaded, however old the last use.
  chat.model.with([&](auto& v) { v = ChatModelSlot{"m", std::make_shared<llm::GenerationModel>(), loaded_at}; });
  chat.running.with([&](auto& v) { v = RunningTurn{}; });
  chat_janitor_tick(chat, loaded_at + 10000s);
  EXPECT_TRUE(chat.model.copy());
  chat.running.with([&](auto& v) { v.reset(); });
  // A last use in the future (the clock went back) does nothing; 100 s ago stays too.
  chat.model.with([&](auto& v) { v->last_use = loaded_at + 500s; });
  chat_janitor_tick(chat, loaded_at + 400s);
  EXPECT_TRUE(chat.model.copy());
  chat_janitor_tick(chat, loaded_at + 600s);
  EXPECT_TRUE(chat.model.copy());
  chat_janitor_tick(chat, loaded_at + 680s);
  EXPECT_FALSE(chat.model.copy());
}

// Builds a chat with one source of each kind plus a deleted one, then checks the view and its
// exact JSON.
TEST(ChatView, SourcesMessagesAndReadLists) {
  ChatFixture f;
  auto db = f.store.lock();
  auto dictation = store::insert_history_entry(*db, {"one two", std::nullopt, 1000, {}}).value();
  // Fixes the stamp and the word count, so that the detail text can be compared exactly.
  ASSERT_TRUE(db->execute("UPDATE history SET created_at = '2024-05-01 09:30:12', word_count = 42 WHERE id = ?1",
                          {dictation.id}));
  auto gone = store::insert_history_entry(*db, {"gone", std::nullopt, 1000, {}}).value();
  auto meeting = store::insert_meeting(*db, store::NewMeeting{"m", "", "", {}, {}, {}, {}, {}, false}).value();
  ASSERT_TRUE(store::mark_meeting_finished(*db, meeting, 1000));
  ASSERT_TRUE(store::queue_meeting_notes_job(*db, meeting, "auto"));
  ASSERT_TRUE(store::complete_meeting_notes_job(*db, meeting, "{}", "m", "1", "spoken"));
  auto note = store::insert_note(*db, "  ").value();
  // Six references go in and four come out: the repeated note and the unknown kind "video" are
  // dropped, and the order is kept.
  auto refs = store::normalize_chat_sources({{"dictation", dictation.id},
                                             {"dictation", gone.id},
                                             {"meeting", meeting},
                                             {"note", note.id},
                                             {"note", note.id},
                                             {"video", 1}});
  auto id = store::insert_chat(*db, refs).value();
  // Removed after the chat was stored, so the chat still refers to it and the view has to show it
  // as missing.
  ASSERT_TRUE(store::remove_history_entry(*db, gone.id));
  // The read list mixes the two accepted forms, an object with named fields and an array with the
  // values in order. Both must give the same kind of item.
  ASSERT_TRUE(store::insert_chat_message(
      *db, id, "assistant", "a", "done", "m",
      std::string(R"([{"kind":"note","id":3,"label":"N","detail":"whole"},["meeting",4,"M","outline"]])")));
  ASSERT_TRUE(store::insert_chat_message(*db, id, "assistant", "b", "done", "m", std::string("not json")));
  // A valid array with text after it counts as unreadable, like the row before it, and gives an
  // empty list instead of an error.
  ASSERT_TRUE(store::insert_chat_message(*db, id, "assistant", "c", "done", "m", std::string("[] x")));
  ASSERT_TRUE(store::insert_chat_message(*db, id, "user", "d", "done", "", std::nullopt));

  auto view = load_chat_view(*db, id).value().value();
  ASSERT_EQ(view.sources.size(), 4u);
  EXPECT_EQ(view.sources[0].detail, "2024-05-01 09:30 UTC \xC2\xB7 42 words");
  EXPECT_EQ(view.sources[0].label, "one two");
  EXPECT_EQ(view.sources[1].label, "Deleted dictation");
  EXPECT_TRUE(view.sources[1].missing);
  EXPECT_EQ(view.sources[1].detail, "");
  EXPECT_EQ(view.sources[2].label, "Untitled meeting");
  EXPECT_TRUE(view.sources[2].detail.ends_with(" \xC2\xB7 under a minute \xC2\xB7 0 lines \xC2\xB7 outline"));
  EXPECT_EQ(view.sources[2].words, 0);
  EXPECT_EQ(view.sources[3].label, "Untitled");
  ASSERT_EQ(view.messages.size(), 4u);
  EXPECT_EQ(view.messages[0].read, (std::vector<ReadItem>{{"note", 3, "N", "whole"}, {"meeting", 4, "M", "outline"}}));
  EXPECT_TRUE(view.messages[1].read.empty());
  EXPECT_TRUE(view.messages[2].read.empty());
  EXPECT_TRUE(view.messages[3].read.empty());
  JsonWriter w;
  write_fields(w, view);
  // The ordered JSON type keeps the keys as written, so the check below covers their order as well
  // as their names.
  auto json = nlohmann::ordered_json::parse(std::move(w).finish().value());
  std::vector<std::string> keys;
  for (auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "title", "created_at", "updated_at", "scope", "sources", "messages"}));
  EXPECT_EQ(json["sources"][0].dump(), "{\"kind\":\"dictation\",\"id\":" + std::to_string(dictation.id) +
                                           ",\"label\":\"one two\",\"detail\":\"2024-05-01 09:30 UTC \xC2\xB7 42 "
                                           "words\",\"missing\":false,\"words\":42}");
  // An unknown id is an empty result inside a successful read, not an error.
  EXPECT_FALSE(load_chat_view(*db, 4242).value());
}
