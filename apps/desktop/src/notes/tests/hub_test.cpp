// The language-model hub and the meeting jobs over the real engine on the all-zero fixture model.
#include <gtest/gtest.h>

#include "kivo/store/meeting_jobs.hpp"
#include "kivo/stt/download.hpp"
#include "kivo/testing/eventually.hpp"
#include "kivo/testing/log_capture.hpp"
#include "kivo/testing/sqlite_refusal.hpp"

#include "gguf_fixture.hpp"
#include "http_support.hpp"
#include "notes_support.hpp"

using namespace kivo;
using namespace kivo::notes;
using namespace kivo::notes::testing;
using kivo::testing::eventually;
using namespace std::chrono_literals;

namespace {

std::int64_t count_events(RecordingHost& host, std::string_view name) {
  std::int64_t n = 0;
  for (auto& e : host.events()) n += e.name == name;
  return n;
}

store::MeetingNotesRow notes_row(Fixture& f, std::int64_t m) {
  auto db = f.store.lock();
  return store::get_meeting_notes(*db, m).value().value();
}

bool idle(LanguageModelHub& hub) { return !notes_job_busy(hub); }

// The job thread clears its job before it publishes "idle": wait for both.
bool wait_idle(RecordingHost& host, LanguageModelHub& hub) {
  return host.wait_event([](const Event& e) { return e.payload["phase"] == "idle"; }) &&
         eventually([&] { return idle(hub); });
}

}  // namespace

TEST(LanguageModelHub, StatusBusyMatrixSwitchAndMove) {
  kivo::testing::LogCapture logs;
  Fixture f;
  auto hub = f.hub();
  auto s = notes_model_status_snapshot(*hub);
  EXPECT_EQ(s.phase, "installed");
  EXPECT_TRUE(s.installed);
  EXPECT_EQ(s.total, 2244012160u);
  EXPECT_EQ(serialize_notes_model_status(s).substr(0, 63),
            R"({"phase":"installed","installed":true,"received":0,"total":2244)");
  EXPECT_EQ(
      serialize_notes_job_status(notes_job_status(*hub)),
      R"({"phase":"idle","kind":"none","meeting_id":null,"chunk":0,"of":0,"message":null,"queued":[],"waiting_for_recording":false})");
  EXPECT_EQ(model_holder_word(*hub), "chat");

  // Busy while an install runs, and while a job waits in the queue even before its thread starts.
  hub->install_slot.with([&](auto& v) { v = CancelFlag{}; });
  EXPECT_TRUE(notes_job_busy(*hub));
  EXPECT_EQ(select_language_model(*hub, test_spec()).error(), "busy");
  hub->install_slot.with([&](auto& v) { v.reset(); });
  hub->queue.with([&](auto& v) { v.push_back({1, JobKind::notes, JobTrigger::manual}); });
  EXPECT_TRUE(notes_job_busy(*hub));
  EXPECT_EQ(model_holder_word(*hub), "outline");
  EXPECT_EQ(queued_meeting_ids(*hub), std::vector<std::int64_t>{1});
  hub->queue.with([&](auto& v) { v.clear(); });
  hub->job.with([&](auto& v) { v = RunningJob{}; });
  EXPECT_TRUE(notes_job_busy(*hub));
  hub->job.with([&](auto& v) { v.reset(); });
  EXPECT_EQ(select_language_model(*hub, test_spec()).value(), s);
  // The catalogue answers the selected row with its pins.
  EXPECT_TRUE(notes_model_catalogue_entry(*hub)[0].installed);

  // Moving to an empty folder: missing, without an event.
  refresh_notes_model_status(*hub, f.dir / "elsewhere");
  EXPECT_EQ(notes_model_status_snapshot(*hub).phase, "missing");
  EXPECT_FALSE(language_model_installed(*hub));
  EXPECT_TRUE(f.host->events().empty());
  EXPECT_FALSE(notes_model_catalogue_entry(*hub)[0].installed);

  // A refused emission is logged and the status is stored all the same.
  f.host->refuse_emit = true;
  NotesJobStatus q;
  q.phase = "queued";
  emit_notes_job_status(*f.host, *hub, q);
  EXPECT_EQ(notes_job_status(*hub).phase, "queued");
  EXPECT_TRUE(logs.has("could not emit the notes job status"));

  Fixture g;
  EXPECT_EQ(notes_model_status_snapshot(*g.hub(false)).phase, "missing");
}

TEST(MeetingJobs, RefusalsComeInTheirOrder) {
  Fixture f;
  auto missing = f.hub(false);
  const auto live = [&] {
    auto db = f.store.lock();
    return store::insert_meeting(*db, store::NewMeeting{"live", "", "", {}, {}, {}, {}, {}, false}).value();
  }();
  EXPECT_EQ(enqueue_meeting_job(f.host, missing, live, JobKind::notes, JobTrigger::manual).error(),
            JobRefusal::model_missing);
  auto hub = f.hub();
  EXPECT_EQ(enqueue_meeting_job(f.host, hub, live, JobKind::notes, JobTrigger::manual).error(),
            JobRefusal::meeting_live);
  const auto empty = f.meeting({});
  EXPECT_EQ(enqueue_meeting_job(f.host, hub, empty, JobKind::polish, JobTrigger::manual).error(),
            JobRefusal::no_transcript);
  EXPECT_EQ(enqueue_meeting_job(f.host, hub, 4242, JobKind::notes, JobTrigger::manual).error(), JobRefusal::not_found);
  EXPECT_EQ(job_refusal_code(JobRefusal::no_transcript), "no-transcript");
  EXPECT_TRUE(f.host->events().empty());
}

TEST(MeetingJobs, FirstInFirstOutDuplicatesAndCancels) {
  Fixture f;
  auto hub = f.hub();
  const auto a = f.meeting({{"you", "We ship on Friday."}});
  const auto b = f.meeting({{"them", "The budget is fine."}});
  const auto c = f.meeting({{"you", "Thanks."}});

  std::unique_lock hold(hub->model_lock);  // the model is busy elsewhere
  auto first = enqueue_meeting_job(f.host, hub, a, JobKind::notes, JobTrigger::manual).value();
  EXPECT_EQ(first.phase, "queued");
  ASSERT_TRUE(eventually([&] { return hub->waiters.load() == 1; }));
  EXPECT_EQ(f.host->unloads.load(), 1);  // the chat model goes before the wait

  const auto before = count_events(*f.host, "kivo://meeting-notes");
  EXPECT_EQ(enqueue_meeting_job(f.host, hub, a, JobKind::notes, JobTrigger::manual).value().phase, "queued");
  EXPECT_EQ(count_events(*f.host, "kivo://meeting-notes"), before);  // the running job: nothing published
  ASSERT_TRUE(enqueue_meeting_job(f.host, hub, b, JobKind::notes, JobTrigger::automatic));
  ASSERT_TRUE(enqueue_meeting_job(f.host, hub, c, JobKind::polish, JobTrigger::manual));
  const auto queued = count_events(*f.host, "kivo://meeting-notes");
  ASSERT_TRUE(enqueue_meeting_job(f.host, hub, b, JobKind::notes, JobTrigger::manual));  // waiting: nothing
  EXPECT_EQ(count_events(*f.host, "kivo://meeting-notes"), queued);
  ASSERT_TRUE(enqueue_meeting_job(f.host, hub, a, JobKind::polish, JobTrigger::manual));  // another kind: queued
  EXPECT_EQ(queued_meeting_ids(*hub), (std::vector<std::int64_t>{b, c, a}));
  EXPECT_EQ(notes_row(f, b).trigger, "auto");

  // Cancelling a queued job: removed, its row cancelled, the running job published with 0 of 0.
  auto after_cancel = cancel_meeting_job(f.host, hub, c, JobKind::polish);
  EXPECT_EQ(after_cancel.phase, "running");
  EXPECT_EQ(after_cancel.meeting_id, a);
  EXPECT_EQ(after_cancel.queued, (std::vector<std::int64_t>{b, a}));
  {
    auto db = f.store.lock();
    EXPECT_EQ(store::get_meeting_polish(*db, c).value()->state, store::MeetingJobState::cancelled);
  }
  // Cancelling what is neither queued nor running changes nothing.
  const auto n = count_events(*f.host, "kivo://meeting-notes");
  EXPECT_EQ(cancel_meeting_job(f.host, hub, c, JobKind::notes), notes_job_status(*hub));
  EXPECT_EQ(count_events(*f.host, "kivo://meeting-notes"), n);

  // Cancelling the running job sets its flag; the run reports it once it holds the model.
  cancel_meeting_job(f.host, hub, a, JobKind::notes);
  f.host->clear();
  hold.unlock();
  ASSERT_TRUE(f.host->wait_event([](const Event& e) { return e.payload["phase"] == "idle"; }));
  EXPECT_EQ(notes_row(f, a).state, store::MeetingJobState::cancelled);
  EXPECT_EQ(notes_row(f, b).state, store::MeetingJobState::ready);
  // The jobs ran in the order queued, one thread each, and the status ends idle with an empty queue.
  std::vector<std::pair<std::string, std::int64_t>> ends;
  for (auto& e : f.host->events()) {
    const std::string phase = e.payload["phase"];
    if (phase == "cancelled" || phase == "ready") ends.push_back({phase, e.payload["meeting_id"]});
  }
  EXPECT_EQ(ends, (std::vector<std::pair<std::string, std::int64_t>>{{"cancelled", a}, {"ready", b}, {"ready", a}}));
  EXPECT_TRUE(wait_idle(*f.host, *hub));
  EXPECT_TRUE(notes_job_status(*hub).queued.empty());
  EXPECT_EQ(hub->waiters.load(), 0u);
}

TEST(MeetingJobs, NotesWrittenOnTheZeroModel) {
  Fixture f;
  auto hub = f.hub();
  const auto m = f.meeting({{"them", "We ship on Friday."}, {"you", "Good."}});
  {
    auto db = f.store.lock();
    ASSERT_TRUE(db->execute("UPDATE meeting_segments SET start_ms = -50 WHERE text = 'We ship on Friday.'"));
  }
  ASSERT_TRUE(enqueue_meeting_job(f.host, hub, m, JobKind::notes, JobTrigger::manual));
  ASSERT_TRUE(f.host->wait_phase("kivo://meeting-notes", "ready", m));
  ASSERT_TRUE(wait_idle(*f.host, *hub));
  auto row = notes_row(f, m);
  EXPECT_EQ(row.state, store::MeetingJobState::ready);
  EXPECT_EQ(row.source, "spoken");
  EXPECT_EQ(row.model_version, "kivo fixture");
  EXPECT_EQ(row.prompt_version, "1");
  ASSERT_TRUE(row.json);
  auto notes = llm::deserialize_notes(*row.json).value();
  EXPECT_EQ(notes.summary, "]");  // the zero model's reply
  EXPECT_EQ(f.host->phases("kivo://meeting-notes"),
            (std::vector<std::string>{"queued", "loading", "loading", "running", "merging", "ready", "idle"}));
  EXPECT_EQ(f.host->notifications(), (std::vector<std::pair<std::string, std::string>>{{"Notes ready", "A meeting"}}));
  EXPECT_EQ(f.host->notification_meetings(), (std::vector<std::optional<std::int64_t>>{m}));
  EXPECT_EQ(f.host->graph(), (std::vector<std::pair<GraphSourceKind, std::int64_t>>{
                                 {GraphSourceKind::meeting_outline, m}, {GraphSourceKind::meeting_transcript, m}}));
}

TEST(MeetingJobs, ReadableTranscriptPausesResumesAndFeedsTheNotes) {
  Fixture f;
  auto hub = f.hub();
  const auto m = f.meeting(
      {{"you", "Thanks."}, {"them", "we will uh ship it on friday ok"}, {"you", "so um we start now you know"}},
      std::string(" Weekly "));
  f.host->live = true;  // a recording is under way: the run waits at its first batch
  ASSERT_TRUE(enqueue_meeting_job(f.host, hub, m, JobKind::polish, JobTrigger::manual));
  auto waiting = [&](const Event& e) {
    return e.payload["phase"] == "running" && e.payload["waiting_for_recording"] == true;
  };
  ASSERT_TRUE(f.host->wait_event(waiting));
  ASSERT_TRUE(eventually([&] { return f.host->clock_.has_waiter("kivo-meeting-po"); }));
  f.host->clock_.advance(250ms);
  ASSERT_TRUE(eventually([&] {
    int n = 0;
    for (auto& e : f.host->events()) n += waiting(e);
    return n >= 2;
  }));
  // Cancelled while it waits: the kept line written before the batch stays.
  cancel_meeting_job(f.host, hub, m, JobKind::polish);
  ASSERT_TRUE(eventually([&] { return f.host->clock_.has_waiter("kivo-meeting-po"); }));
  f.host->clock_.advance(250ms);
  ASSERT_TRUE(f.host->wait_phase("kivo://meeting-notes", "cancelled", m));
  ASSERT_TRUE(wait_idle(*f.host, *hub));
  {
    auto db = f.store.lock();
    EXPECT_EQ(store::get_meeting_polish(*db, m).value()->state, store::MeetingJobState::cancelled);
    EXPECT_EQ(store::meeting_polish_progress(*db, m).value(), (store::PolishCounts{3, 1, 0, 1}));
    // A readable line of its own, to show the resumed run leaves existing lines alone.
    auto segs = store::list_meeting_segments(*db, m).value();
    EXPECT_EQ(segs[0].clean_kept, "already_clean");
  }
  EXPECT_TRUE(f.host->notifications().empty());

  // Resumed without a recording and with notes written automatically: only the two lines left are
  // passed, then the notes come from the readable transcript.
  f.host->live = false;
  f.host->auto_notes = true;
  f.host->clear();
  ASSERT_TRUE(enqueue_meeting_job(f.host, hub, m, JobKind::polish, JobTrigger::manual));
  ASSERT_TRUE(f.host->wait_phase("kivo://meeting-notes", "ready", m));
  ASSERT_TRUE(f.host->wait_event(
      [&](const Event& e) { return e.payload["phase"] == "ready" && e.payload["kind"] == "notes"; }));
  ASSERT_TRUE(wait_idle(*f.host, *hub));
  {
    auto db = f.store.lock();
    EXPECT_EQ(store::meeting_polish_progress(*db, m).value(), (store::PolishCounts{3, 3, 0, 3}));
    auto segs = store::list_meeting_segments(*db, m).value();
    EXPECT_EQ(segs[1].clean_kept, "words_lost");
    EXPECT_EQ(store::get_meeting_polish(*db, m).value()->model_version, "kivo fixture");
  }
  EXPECT_EQ(notes_row(f, m).source, "readable");
  EXPECT_EQ(notes_row(f, m).trigger, "auto");
  EXPECT_EQ(f.host->notifications(), (std::vector<std::pair<std::string, std::string>>{
                                         {"Transcript ready to read", "Weekly"}, {"Notes ready", "Weekly"}}));
  EXPECT_EQ(f.host->notification_meetings(), (std::vector<std::optional<std::int64_t>>{m, m}));

  // Every line readable: a new run starts over, passing all three.
  f.host->auto_notes = false;
  f.host->clear();
  ASSERT_TRUE(enqueue_meeting_job(f.host, hub, m, JobKind::polish, JobTrigger::manual));
  ASSERT_TRUE(f.host->wait_phase("kivo://meeting-notes", "ready", m));
  ASSERT_TRUE(wait_idle(*f.host, *hub));
  auto db = f.store.lock();
  EXPECT_EQ(store::meeting_polish_progress(*db, m).value(), (store::PolishCounts{3, 3, 0, 3}));
}

TEST(MeetingJobs, FailuresAreReportedAndNeverAsReady) {
  kivo::testing::LogCapture logs;
  Fixture f;
  auto hub = f.hub();
  const auto m = f.meeting({{"you", "We ship on Friday."}});

  // A completion with no row left to land in is a failure, not "ready".
  f.host->live = true;
  ASSERT_TRUE(enqueue_meeting_job(f.host, hub, m, JobKind::notes, JobTrigger::manual));
  ASSERT_TRUE(f.host->wait_event([](const Event& e) { return e.payload["waiting_for_recording"] == true; }));
  {
    auto db = f.store.lock();
    ASSERT_TRUE(store::delete_meeting_record(*db, m));
  }
  f.host->live = false;
  ASSERT_TRUE(eventually([&] { return f.host->clock_.has_waiter("kivo-meeting-no"); }));
  f.host->clock_.advance(250ms);
  ASSERT_TRUE(f.host->wait_phase("kivo://meeting-notes", "failed", m));
  ASSERT_TRUE(wait_idle(*f.host, *hub));
  EXPECT_EQ(f.host->phases("kivo://meeting-notes").back(), "idle");
  for (auto& p : f.host->phases("kivo://meeting-notes")) EXPECT_NE(p, "ready");
  auto failed = f.host->events();
  EXPECT_EQ(failed[failed.size() - 2].payload["message"], "the notes could not be stored: the meeting is gone");
  EXPECT_EQ(f.host->notifications(), (std::vector<std::pair<std::string, std::string>>{
                                         {"Meeting notes failed", "Try again from the meeting's Outline tab."}}));
  EXPECT_EQ(f.host->notification_meetings(), (std::vector<std::optional<std::int64_t>>{m}));

  // The model file gone behind its marker once the job is queued (it waits for the model, held
  // here): the engine's sentence is stored and sent, and the model's status says missing from then on.
  const auto other = f.meeting({{"you", "Hello there."}});
  f.host->clear();
  {
    std::unique_lock held(hub->model_lock);
    ASSERT_TRUE(enqueue_meeting_job(f.host, hub, other, JobKind::polish, JobTrigger::manual));
    std::filesystem::remove(llm::language_model_file_path(f.models, test_spec()));
  }
  ASSERT_TRUE(f.host->wait_phase("kivo://meeting-notes", "failed", other));
  ASSERT_TRUE(wait_idle(*f.host, *hub));
  EXPECT_EQ(notes_model_status_snapshot(*hub).phase, "missing");
  EXPECT_EQ(f.host->phases("kivo://notes-model"), std::vector<std::string>{"missing"});
  auto db = f.store.lock();
  auto row = store::get_meeting_polish(*db, other).value().value();
  EXPECT_EQ(row.state, store::MeetingJobState::failed);
  EXPECT_EQ(row.error, "the notes model is not installed");
  EXPECT_EQ(f.host->notifications().back().first, "Readable transcript failed");
}

// A job-state write the store refuses is answered, never passed over: the enqueue queues nothing,
// a run whose start is refused fails saying so (and that its failure could not be stored either),
// and a cancel of a queued job says its row was left.
TEST(MeetingJobs, JobStateWritesTheStoreRefuses) {
  struct Case {
    JobKind kind;
    const char* table;
    const char* what;
  };
  const Case cases[] = {{JobKind::notes, "meeting_notes", "the notes"},
                        {JobKind::polish, "meeting_polish", "the readable transcript"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    kivo::testing::LogCapture logs;
    Fixture f;
    auto hub = f.hub();
    const auto m = f.meeting({{"you", "We ship on Friday."}});
    const auto other = f.meeting({{"them", "The budget is fine."}});
    const kivo::testing::SqliteRefusal no_writes{kivo::testing::SqliteRefusal::kEveryWrite, c.table};
    auto refusing = [&](bool on) {
      auto db = f.store.lock();
      kivo::testing::refuse_statements(db->raw(), on ? &no_writes : nullptr);
    };
    auto state_of = [&](std::int64_t id) -> std::optional<store::MeetingJobState> {
      auto db = f.store.lock();
      if (c.kind == JobKind::notes) {
        auto row = store::get_meeting_notes(*db, id).value();
        return row ? std::optional(row->state) : std::nullopt;
      }
      auto row = store::get_meeting_polish(*db, id).value();
      return row ? std::optional(row->state) : std::nullopt;
    };

    // The enqueue's row refused: nothing queued, nothing published, the sentence answered.
    refusing(true);
    auto refused = enqueue_meeting_job(f.host, hub, m, c.kind, JobTrigger::manual);
    refusing(false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), JobRefusal::store_failed);
    EXPECT_TRUE(job_refusal_code(refused.error()).starts_with(std::string(c.what) + " could not be queued: database: "))
        << job_refusal_code(refused.error());
    EXPECT_TRUE(queued_meeting_ids(*hub).empty());
    EXPECT_FALSE(notes_job_busy(*hub));
    EXPECT_TRUE(f.host->events().empty());
    EXPECT_EQ(state_of(m), std::nullopt);

    // A cancel of a queued job whose row is refused: out of the queue, the answer says the row stayed.
    std::unique_lock hold(hub->model_lock);
    ASSERT_TRUE(enqueue_meeting_job(f.host, hub, m, c.kind, JobTrigger::manual));
    ASSERT_TRUE(eventually([&] { return hub->waiters.load() == 1; }));
    ASSERT_TRUE(enqueue_meeting_job(f.host, hub, other, c.kind, JobTrigger::manual));
    refusing(true);
    const auto after_cancel = cancel_meeting_job(f.host, hub, other, c.kind);
    refusing(false);
    EXPECT_TRUE(after_cancel.queued.empty());
    ASSERT_TRUE(after_cancel.message);
    EXPECT_TRUE(after_cancel.message->starts_with("the cancel could not be stored: database: "))
        << *after_cancel.message;
    EXPECT_EQ(state_of(other), store::MeetingJobState::queued);

    // The run's start refused: the run fails at once, the model never runs, and the status says
    // the failure could not be stored either; the row keeps its queued state for the next launch.
    f.host->clear();
    refusing(true);
    hold.unlock();
    ASSERT_TRUE(f.host->wait_phase("kivo://meeting-notes", "failed", m));
    ASSERT_TRUE(wait_idle(*f.host, *hub));
    refusing(false);
    const auto phases = f.host->phases("kivo://meeting-notes");
    EXPECT_EQ(phases, (std::vector<std::string>{"failed", "idle"}));
    const auto failed = f.host->events().front().payload["message"].get<std::string>();
    EXPECT_TRUE(failed.starts_with(std::string(c.what) + (c.kind == JobKind::notes ? " job" : "") +
                                   " could not be started: database: "))
        << failed;
    EXPECT_NE(failed.find(" (the failure could not be stored: database: "), std::string::npos) << failed;
    EXPECT_EQ(state_of(m), store::MeetingJobState::queued);
    EXPECT_EQ(logs.count("a failed meeting job could not be marked failed"), 1u);
  }
}

TEST(NotesModelInstall, ResumeCancelAndBadDigest) {
  kivo::testing::LogCapture logs;
  stt::testing::ModelServer server;
  // A real model: the install tries the file before it counts as installed.
  const std::string body = llm::fixture::model_bytes(llm::fixture::zero_granite());
  ASSERT_GT(body.size(), 100000u);
  server.serve("model.gguf", {.body = body});
  Fixture f;
  auto spec = test_spec();
  spec.url = server.url("model.gguf");
  spec.sha256 = stt::testing::sha256_hex(body);
  spec.size_bytes = body.size();
  auto hub = new_language_model_hub(f.models, spec);
  EXPECT_EQ(notes_model_status_snapshot(*hub).phase, "missing");

  // A partial download is resumed from its length.
  std::filesystem::create_directories(f.models);
  std::ofstream(stt::partial_download_path(f.models, spec.id), std::ios::binary) << body.substr(0, 100000);
  auto checking = install_notes_model(f.host, hub);
  EXPECT_EQ(checking.phase, "checking");
  ASSERT_TRUE(eventually([&] { return !hub->install_slot.copy(); }, 60000ms));
  EXPECT_EQ(notes_model_status_snapshot(*hub).phase, "installed");
  EXPECT_TRUE(language_model_installed(*hub));
  EXPECT_EQ(server.requests().back().range, "bytes=100000-");
  auto phases = f.host->phases("kivo://notes-model");
  EXPECT_EQ(phases.front(), "checking");
  EXPECT_NE(std::find(phases.begin(), phases.end(), "downloading"), phases.end());
  EXPECT_NE(std::find(phases.begin(), phases.end(), "verifying"), phases.end());
  EXPECT_EQ(phases.back(), "installed");
  EXPECT_EQ(f.host->notifications().back().first, "Notes model installed");
  EXPECT_EQ(f.host->notification_meetings().back(), std::nullopt);
  EXPECT_TRUE(logs.has("language model installed"));

  // The model file removed by hand, its ready marker left: a job is refused, and the status that
  // said installed says missing from then on, as it does for a hub started on that folder.
  std::filesystem::remove(llm::language_model_file_path(f.models, spec));
  const auto meeting = f.meeting({{"you", "We ship on Friday."}});
  EXPECT_EQ(enqueue_meeting_job(f.host, hub, meeting, JobKind::notes, JobTrigger::manual).error(),
            JobRefusal::model_missing);
  EXPECT_EQ(notes_model_status_snapshot(*hub).phase, "missing");
  EXPECT_EQ(f.host->phases("kivo://notes-model").back(), "missing");
  EXPECT_EQ(notes_model_status_snapshot(*new_language_model_hub(f.models, spec)).phase, "missing");
  // Downloading it again fetches the file again: the marker left behind is no install.
  const auto fetched = server.requests().size();
  install_notes_model(f.host, hub);
  ASSERT_TRUE(eventually([&] { return !hub->install_slot.copy(); }, 60000ms));
  EXPECT_GT(server.requests().size(), fetched);
  EXPECT_TRUE(std::filesystem::is_regular_file(llm::language_model_file_path(f.models, spec)));
  EXPECT_EQ(notes_model_status_snapshot(*hub).phase, "installed");

  // Cancel while the server stalls: "missing" with the pause sentence, no failure, the part kept.
  Fixture g;
  server.serve("slow.gguf", {.body = body, .stall_after = 50000});
  auto slow = spec;
  slow.url = server.url("slow.gguf");
  auto hub2 = new_language_model_hub(g.models, slow);
  EXPECT_EQ(cancel_notes_model_install(g.host, hub2), notes_model_status_snapshot(*hub2));  // nothing under way
  EXPECT_TRUE(g.host->events().empty());
  install_notes_model(g.host, hub2);
  ASSERT_TRUE(g.host->wait_event([](const Event& e) { return e.payload["phase"] == "downloading"; }));
  install_notes_model(g.host, hub2);  // under way: answers the status, starts nothing
  auto checks = g.host->phases("kivo://notes-model");
  EXPECT_EQ(std::count(checks.begin(), checks.end(), "checking"), 2);  // the command's and the downloader's
  auto paused = cancel_notes_model_install(g.host, hub2);
  EXPECT_EQ(paused.phase, "missing");
  EXPECT_EQ(paused.received, 0u);
  EXPECT_EQ(paused.message, "Download paused. It will resume where it stopped.");
  server.release();
  ASSERT_TRUE(eventually([&] { return !hub2->install_slot.copy(); }, 60000ms));
  EXPECT_EQ(notes_model_status_snapshot(*hub2).phase, "missing");
  for (auto& p : g.host->phases("kivo://notes-model")) EXPECT_NE(p, "failed");
  EXPECT_TRUE(g.host->notifications().empty());
  EXPECT_TRUE(std::filesystem::exists(stt::partial_download_path(g.models, slow.id)));

  // A digest that does not match: failed with the downloader's sentence, and the notification.
  Fixture h;
  auto bad = spec;
  bad.sha256 = std::string(64, 'a');
  auto hub3 = new_language_model_hub(h.models, bad);
  install_notes_model(h.host, hub3);
  ASSERT_TRUE(eventually([&] { return !hub3->install_slot.copy(); }, 60000ms));
  auto failed = notes_model_status_snapshot(*hub3);
  EXPECT_EQ(failed.phase, "failed");
  EXPECT_TRUE(failed.message->starts_with("model checksum verification failed: expected sha256 aaaa"));
  EXPECT_EQ(h.host->notifications().back(),
            (std::pair<std::string, std::string>{"Notes model download failed", "Try again in Settings."}));
  EXPECT_TRUE(logs.has("the language model could not be installed"));
  // Retried and failed the same way: the status says so again, the inbox is not told twice.
  const auto told = [&] {
    const auto n = h.host->notifications();
    return std::count_if(n.begin(), n.end(), [](const auto& p) { return p.first == "Notes model download failed"; });
  };
  for (int retry = 0; retry < 2; ++retry) {
    install_notes_model(h.host, hub3);
    ASSERT_TRUE(eventually([&] { return !hub3->install_slot.copy(); }, 60000ms));
    EXPECT_EQ(notes_model_status_snapshot(*hub3).phase, "failed");
  }
  EXPECT_EQ(told(), 1);

  // A verified download that is not a usable model: failed with the check it fails, nothing in
  // place, and still missing after a restart.
  Fixture k;
  std::string broken = body;
  broken[3] = 'X';
  server.serve("broken.gguf", {.body = broken});
  auto spoiled = spec;
  spoiled.url = server.url("broken.gguf");
  spoiled.sha256 = stt::testing::sha256_hex(broken);
  auto hub4 = new_language_model_hub(k.models, spoiled);
  install_notes_model(k.host, hub4);
  ASSERT_TRUE(eventually([&] { return !hub4->install_slot.copy(); }, 60000ms));
  auto refused = notes_model_status_snapshot(*hub4);
  EXPECT_EQ(refused.phase, "failed");
  EXPECT_EQ(refused.message,
            "the downloaded model file is not usable: not a GGUF file (its first four bytes are not \"GGUF\")");
  EXPECT_FALSE(language_model_installed(*hub4));
  EXPECT_FALSE(std::filesystem::exists(k.models / spoiled.id));
  EXPECT_EQ(notes_model_status_snapshot(*new_language_model_hub(k.models, spoiled)).phase, "missing");
}
