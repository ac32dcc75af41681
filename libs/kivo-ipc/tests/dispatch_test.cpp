// The registry of every command name, the dispatcher's two kinds of command, the exactly-once
// answer and the delivering thread of the shell's calls.
#include "kivo/ipc/dispatch.hpp"

#include <algorithm>
#include <condition_variable>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "kivo/core/thread.hpp"

namespace kivo::ipc {
namespace {

// The command names as the registry must hold them, written out by kind.
const std::vector<std::string> kSynchronous = {
    "acknowledge_meeting_consent",
    "add_dictionary_entry",
    "answer_chat",
    "app_info",
    "calendar_status",
    "cancel_chat",
    "cancel_graph_job",
    "cancel_graph_model_install",
    "cancel_meeting_notes",
    "cancel_meeting_polish",
    "cancel_model_install",
    "cancel_notes_model_install",
    "chat_status",
    "code_apps",
    "complete_onboarding",
    "data_paths",
    "delete_meeting",
    "dismiss_detected_call",
    "generate_meeting_notes",
    "get_binding",
    "get_settings",
    "graph_blocked_proof",
    "graph_changes",
    "graph_close_fact",
    "graph_confirm_fact",
    "graph_counts",
    "graph_decide_defect",
    "graph_decide_pending",
    "graph_decide_review",
    "graph_decide_violation",
    "graph_delete_all",
    "graph_derived_proof",
    "graph_drops",
    "graph_entity_detail",
    "graph_entity_history",
    "graph_fact_evidence",
    "graph_get_settings",
    "graph_merge_entities",
    "graph_model_status",
    "graph_neighborhood",
    "graph_overview",
    "graph_pending_for_chunk",
    "graph_reject_fact",
    "graph_resolve_conflict",
    "graph_revert_merge",
    "graph_review",
    "graph_review_history",
    "graph_search_entities",
    "graph_set_settings",
    "graph_source_extractions",
    "graph_status",
    "graph_update_entity",
    "hide_meeting_badge",
    "hotkey_health",
    "hotkey_probe",
    "install_graph_model",
    "install_model",
    "install_notes_model",
    "list_meetings",
    "list_notifications",
    "mark_all_notifications_read",
    "mark_notification_read",
    "media_url",
    "meeting_consent",
    "meeting_gaps",
    "meeting_notes_status",
    "meeting_state",
    "meeting_stats",
    "meeting_transcript",
    "model_status",
    "nudge_meeting_badge",
    "ontology_adopt_predicate",
    "ontology_adopt_type",
    "ontology_approve_refinement",
    "ontology_create_entity_type",
    "ontology_create_relation_type",
    "ontology_decide_proposal",
    "ontology_delete_entity_type",
    "ontology_delete_relation_type",
    "ontology_dismiss_miss",
    "ontology_entity_instances",
    "ontology_export_pack",
    "ontology_get",
    "ontology_last_auto_extension",
    "ontology_proposals",
    "ontology_proposed_attributes",
    "ontology_proposed_predicates",
    "ontology_proposed_types",
    "ontology_restore_builtin",
    "ontology_restore_miss",
    "ontology_suggest",
    "ontology_type_resolution_undo",
    "ontology_unadopt",
    "ontology_update_entity_type",
    "ontology_update_relation_type",
    "open_external",
    "pause_meeting",
    "polish_meeting_transcript",
    "prune_notifications",
    "purge_graph",
    "purge_meetings",
    "push_to_talk_from_hub",
    "quit",
    "resume_meeting",
    "run_graph_reasoning",
    "search_meetings",
    "send_chat_message",
    "set_binding",
    "set_graph_options",
    "set_meeting_title",
    "set_note_focus",
    "set_text_options",
    "setup_items",
    "show_meeting_badge",
    "start_meeting",
    "stop_meeting",
    "text_pipeline",
    "unread_notifications",
    "voice_profile",
    "voice_suggestions",
};
const std::vector<std::string> kAsynchronous = {
    "accept_suggestion",
    "add_snippet",
    "calendar_test_feed",
    "chat_count",
    "clear_history",
    "clear_voice_profile",
    "create_chat",
    "create_note",
    "delete_all_chats",
    "delete_chat",
    "delete_dictionary_entry",
    "delete_history_entry",
    "delete_note",
    "delete_snippet",
    "dismiss_suggestion",
    "extract_graph_now",
    "get_chat",
    "get_note",
    "graph_run_consistency_check",
    "graph_run_inference",
    "history_stats",
    "insights",
    "language_models",
    "list_chats",
    "list_dictionary",
    "list_history",
    "list_microphones",
    "list_notes",
    "list_outputs",
    "list_snippets",
    "meeting_insights",
    "meeting_notes",
    "meeting_polish",
    "model_info",
    "notes_model_status",
    "ontology_import_apply",
    "ontology_import_preview",
    "ontology_type_resolution_apply",
    "ontology_type_resolution_preview",
    "prune_history",
    "purge_dictation_audio",
    "rebuild_graph",
    "remove_graph_model",
    "remove_notes_model",
    "rename_chat",
    "rescan_workspace",
    "save_dictionary_entry",
    "save_note",
    "set_app_category",
    "set_call_audio",
    "set_chat_scope",
    "set_chat_sources",
    "set_context_awareness",
    "set_dictation_audio_retention",
    "set_history_retention",
    "set_language_model",
    "set_meeting_options",
    "set_microphone",
    "set_models_dir",
    "set_speech_language",
    "set_speech_model",
    "set_system_options",
    "set_vibe_options",
    "set_workspace_folder",
    "start_mic_monitor",
    "stop_mic_monitor",
    "update_snippet",
};

TEST(Registry, HoldsExactlyTheCommandsWithTheirKinds) {
  std::vector<std::string> sync, async;
  for (const auto& c : command_names()) (c.kind == Kind::synchronous ? sync : async).emplace_back(c.name);
  std::sort(sync.begin(), sync.end());
  std::sort(async.begin(), async.end());
  EXPECT_EQ(sync, kSynchronous);
  EXPECT_EQ(async, kAsynchronous);
  EXPECT_EQ(sync.size(), 120u);
  EXPECT_EQ(async.size(), 67u);
  Registry r;
  EXPECT_EQ(r.size(), 187u);
  for (const auto& c : command_names()) {
    EXPECT_GE(c.name.size(), 4u) << c.name;
    EXPECT_LE(c.name.size(), 32u) << c.name;
    EXPECT_TRUE(std::all_of(c.name.begin(), c.name.end(), [](char ch) {
      return (ch >= 'a' && ch <= 'z') || ch == '_';
    })) << c.name;
  }
  EXPECT_EQ(r.unavailable().size(), 187u);
}

TEST(Registry, BindingAnUnknownOrBoundNamePanics) {
  Registry r;
  r.bind("list_notes", [](const Call&) { return answer_null(); });
  EXPECT_THROW(r.bind("list_notes", [](const Call&) { return answer_null(); }), PanicError);
  EXPECT_THROW(r.bind("list_note", [](const Call&) { return answer_null(); }), PanicError);
}

// Collects the answers of calls, with a wait for a given count.
struct Answers {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, std::vector<Answer>> by_tag;
  std::size_t count = 0;
  Responder responder(std::string tag) {
    return Responder([this, tag](Answer a) {
      std::lock_guard lk(mu);
      by_tag[tag].push_back(std::move(a));
      ++count;
      cv.notify_all();
    });
  }
  void wait_for(std::size_t n) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return count >= n; });
  }
};

Call make_call(std::string name, std::string args, Responder r) {
  return Call{std::move(name), Args::json(std::move(args)), "main", std::move(r), {}};
}

TEST(Dispatcher, UnknownNamesAreReleasedUnanswered) {
  auto reg = std::make_shared<Registry>();
  reg->bind("list_history", [](const Call&) { return answer_null(); });
  reg->bind("meeting_notes", [](const Call&) { return answer_null(); });
  Dispatcher d(reg, std::make_shared<WorkerPool>(1));
  Answers answers;
  for (const char* name : {"List_history", "list_history ", "", "meeting_note", "list_histor", "LIST_HISTORY"}) {
    EXPECT_FALSE(d.dispatch(make_call(name, "{}", answers.responder(name)))) << name;
    EXPECT_EQ(not_found_text(name), "Command " + std::string(name) + " not found");
  }
  EXPECT_TRUE(d.dispatch(make_call("meeting_notes", "{}", answers.responder("notes"))));
  EXPECT_TRUE(d.dispatch(make_call("list_history", "{}", answers.responder("history"))));
  answers.wait_for(2);
  std::lock_guard lk(answers.mu);
  EXPECT_EQ(answers.count, 2u);
}

TEST(Dispatcher, UnboundNamesAnswerThatTheyAreNotAvailable) {
  auto reg = std::make_shared<Registry>();
  Dispatcher d(reg, std::make_shared<WorkerPool>(1));
  Answers answers;
  EXPECT_TRUE(d.dispatch(make_call("graph_overview", "{}", answers.responder("sync"))));
  EXPECT_TRUE(d.dispatch(make_call("list_chats", "{}", answers.responder("async"))));
  answers.wait_for(2);
  std::lock_guard lk(answers.mu);
  EXPECT_EQ(answers.by_tag["sync"].at(0).error(), "`graph_overview` is not available in this build yet");
  EXPECT_EQ(answers.by_tag["async"].at(0).error(), "`list_chats` is not available in this build yet");
}

// A handler that answers later from a thread of its own: what it returns is dropped, the one answer
// is the thread's.
TEST(Dispatcher, AnAnswerTakenOverComesOnceFromItsOwnThread) {
  auto reg = std::make_shared<Registry>();
  std::jthread later;
  reg->bind("list_chats", [&](const Call& call) -> Answer {
    auto responder = call.responder.take_over();
    EXPECT_TRUE(call.responder.answered());
    EXPECT_FALSE(call.responder.take_over().answer(answer_text("twice")));
    later = std::jthread([responder] { responder.answer(answer_text("from the thread")); });
    return answer_text("dropped");
  });
  reg->bind("extract_graph_now", [](const Call&) { return answer_null(); });
  Dispatcher d(reg, std::make_shared<WorkerPool>(1));
  Answers answers;
  EXPECT_TRUE(d.dispatch(make_call("list_chats", "{}", answers.responder("call"))));
  // One worker: once the next call is answered, the first handler's task has ended.
  EXPECT_TRUE(d.dispatch(make_call("extract_graph_now", "{}", answers.responder("next"))));
  answers.wait_for(2);
  later.join();
  std::lock_guard lk(answers.mu);
  ASSERT_EQ(answers.by_tag["call"].size(), 1u);
  EXPECT_EQ(answers.by_tag["call"][0]->text, "\"from the thread\"");
}

TEST(Dispatcher, SynchronousOnTheCallerAsynchronousOnNamedWorkers) {
  auto reg = std::make_shared<Registry>();
  std::mutex mu;
  std::string sync_thread, async_thread;
  reg->bind("model_status", [&](const Call&) {
    std::lock_guard lk(mu);
    sync_thread = current_thread_name();
    return answer_int(1);
  });
  reg->bind("list_notes", [&](const Call& c) -> Answer {
    auto limit = required<std::uint32_t>(c.command, c.args, "limit");
    if (!limit) return std::unexpected(limit.error());
    std::lock_guard lk(mu);
    async_thread = current_thread_name();
    return answer_uint(*limit);
  });
  Dispatcher d(reg, std::make_shared<WorkerPool>(2));
  Answers answers;
  bool answered_before_return = false;
  auto caller = spawn("kivo-test-caller", [&] {
    d.dispatch(make_call("model_status", "{}", answers.responder("sync")));
    std::lock_guard lk(answers.mu);
    answered_before_return = answers.count == 1;
  });
  ASSERT_TRUE(caller);
  caller->join();
  EXPECT_TRUE(answered_before_return);
  EXPECT_TRUE(d.dispatch(make_call("list_notes", R"({"limit":7})", answers.responder("async"))));
  // A bad argument: still handled; the task answers the argument error.
  EXPECT_TRUE(d.dispatch(make_call("list_notes", R"({"limit":-7})", answers.responder("bad"))));
  answers.wait_for(3);
  std::lock_guard lk(mu);
  EXPECT_EQ(sync_thread, "kivo-test-caller");
  EXPECT_TRUE(async_thread.starts_with("kivo-ipc-worker-")) << async_thread;
  std::lock_guard lk2(answers.mu);
  EXPECT_EQ(answers.by_tag["async"].at(0)->text, "7");
  EXPECT_EQ(answers.by_tag["bad"].at(0).error(),
            "invalid args `limit` for command `list_notes`: invalid value: integer `-7`, expected u32");
}

TEST(Dispatcher, AFailingHandlerAnswersAndLaterCallsAreServed) {
  auto reg = std::make_shared<Registry>();
  reg->bind("data_paths", [](const Call&) -> Answer { throw std::runtime_error("boom"); });
  reg->bind("app_info", [](const Call&) { return answer_text("ok"); });
  Dispatcher d(reg, std::make_shared<WorkerPool>(1));
  Answers answers;
  d.dispatch(make_call("data_paths", "{}", answers.responder("a")));
  d.dispatch(make_call("app_info", "{}", answers.responder("b")));
  std::lock_guard lk(answers.mu);
  EXPECT_EQ(answers.by_tag["a"].at(0).error(), "the command data_paths failed: boom");
  EXPECT_EQ(answers.by_tag["b"].at(0)->text, "\"ok\"");
}

TEST(Dispatcher, ResponderTakesOneAnswer) {
  int delivered = 0;
  Responder r([&](Answer) { ++delivered; });
  EXPECT_TRUE(r.answer(answer_null()));
  EXPECT_FALSE(r.answer(answer_null()));
  EXPECT_EQ(delivered, 1);
}

TEST(Dispatcher, TenThousandMixedCallsFromSeveralThreadsAnsweredOnce) {
  auto reg = std::make_shared<Registry>();
  std::atomic<int> runs{0};
  reg->bind("get_settings", [&](const Call& c) {
    ++runs;
    return answer_text(c.args.text());
  });
  reg->bind("list_snippets", [&](const Call& c) {
    ++runs;
    return answer_text(c.args.text());
  });
  Dispatcher d(reg, std::make_shared<WorkerPool>(4));
  constexpr int kThreads = 5, kPerThread = 2000;
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, int> answered;  // tag -> answers
  std::size_t total = 0;
  std::vector<std::jthread> threads;
  std::latch start(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    auto th = spawn("kivo-test-caller-" + std::to_string(t), [&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kPerThread; ++i) {
        std::string tag = std::to_string(t) + ":" + std::to_string(i);
        const char* name = i % 3 == 0 ? "list_snippets" : (i % 3 == 1 ? "get_settings" : "no_such_command");
        Responder r([&, tag](Answer a) {
          std::lock_guard lk(mu);
          if (a && a->text == "\"" + tag + "\"")
            ++answered[tag];
          else
            answered[tag] += 1000;  // a wrong answer
          ++total;
          cv.notify_all();
        });
        bool handled = d.dispatch(Call{name, Args::json(tag), "main", r, {}});
        EXPECT_EQ(handled, i % 3 != 2);
      }
    });
    ASSERT_TRUE(th);
    threads.push_back(std::move(*th));
  }
  threads.clear();
  const std::size_t expected = kThreads * (kPerThread - kPerThread / 3);
  std::unique_lock lk(mu);
  cv.wait(lk, [&] { return total >= expected; });
  EXPECT_EQ(total, expected);
  EXPECT_EQ(answered.size(), expected);
  for (const auto& [tag, n] : answered) ASSERT_EQ(n, 1) << tag;
  EXPECT_EQ(runs.load(), static_cast<int>(expected));
}

TEST(CallQueue, SynchronousBodiesRunOnTheCommandThreadNotTheCaller) {
  auto reg = std::make_shared<Registry>();
  std::mutex mu;
  std::vector<std::string> threads;
  reg->bind("model_status", [&](const Call&) {
    std::lock_guard lk(mu);
    threads.push_back(current_thread_name());
    return answer_null();
  });
  auto d = std::make_shared<Dispatcher>(reg, std::make_shared<WorkerPool>(1));
  Answers answers;
  {
    CallQueue q(d);
    EXPECT_FALSE(q.deliver(make_call("model_statu", "{}", answers.responder("x"))));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(q.deliver(make_call("model_status", "{}", answers.responder("s"))));
    answers.wait_for(3);
  }
  std::lock_guard lk(mu);
  ASSERT_EQ(threads.size(), 3u);
  for (const auto& t : threads) EXPECT_EQ(t, "kivo-ipc");
}

}  // namespace
}  // namespace kivo::ipc
