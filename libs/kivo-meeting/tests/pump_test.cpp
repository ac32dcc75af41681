// The pump over a real store: rows, event payloads, the live counters, problems; then the finish:
// stereo copy, channel files, media figures, the live meeting removed, follow-up work; and the
// recorder's state changes.
#include "kivo/meeting/recording.hpp"
#include "kivo/meeting/recovery.hpp"
#include "kivo/store/meetings.hpp"
#include "kivo/store/paths.hpp"
#include "kivo/testing/eventually.hpp"
#include "kivo/testing/tmpfs.hpp"

#include "meeting_support.hpp"

using namespace kivo;
using namespace kivo::meeting;
using namespace kivo::meeting::testing;

namespace {

// Drives the meeting pump and the recorder against a SQLite store, with a host that records
// events, notifications and jobs instead of showing them. Before a test body runs, the fixture has
// put one row in the database and a live meeting with the same id into the recorder. Most tests
// then queue messages, drop the sender and let the pump drain the queue; the closed channel is
// what leads it into the finish. Results are read back from the store, the folder on disk, the
// host's lists and the captured logs. The finish takes the live meeting away, so anything needed
// from it must be fetched beforehand.
struct Pump : ::testing::Test {
  fs::path data = temp_dir("data");
  store::StoreHandle store;
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  std::shared_ptr<MeetingRecorder> recorder = std::make_shared<MeetingRecorder>();
  std::int64_t id = 0;
  // Shared with the live meeting built in SetUp, so a test can watch the pause flag from outside
  // the recorder.
  SessionFlags flags = new_session_flags();

  // The row comes first because its id names the audio folder and ties the live meeting to the
  // store.
  void SetUp() override {
    auto db = store::open_database(data / "kivo.sqlite");
    ASSERT_TRUE(db) << db.error().message();
    store = store::StoreHandle(std::move(*db));
    auto l = store.lock();
    store::NewMeeting m;
    m.correlation_id = "m1-1";
    m.engine = "sherpa-onnx";
    m.model_version = "scripted";
    id = *store::insert_meeting(*l, m);
    ASSERT_TRUE(store::set_meeting_audio_dir(*l, id, store::meeting_audio_rel_path(id)));
    // A database failure on demand: a segment whose text is 'boom' is refused while other segments
    // go in. The trigger's text comes back in the error as "database: refused", which the tests
    // look for.
    ASSERT_TRUE(l->execute_batch(
        "CREATE TRIGGER refuse_boom BEFORE INSERT ON meeting_segments WHEN new.text = 'boom' BEGIN SELECT "
        "RAISE(ABORT, 'refused'); END;"));
    // The screen slot must exist even without a screen recorder, since finish_ctx() hands it on to
    // the finish.
    LiveMeeting live;
    live.info.id = id;
    live.live_meeting_id = id;
    live.session_flags = flags;
    live.screen_slot = std::make_shared<ScreenSlot>();
    put_live(*recorder, std::move(live));
  }

  // Reads the screen slot out of the live meeting, so it has to be called while there is one,
  // before a finish has removed it.
  FinishContext finish_ctx(bool keep_audio = false) {
    FinishContext f;
    f.host = host;
    f.store = store;
    f.recorder = recorder;
    f.data_dir = data;
    f.keep_audio = keep_audio;
    f.meeting_id = id;
    f.screen_slot = live_of(*recorder).screen_slot;
    return f;
  }

  // Runs the pump over these messages to its end (the finish included).
  void pump(std::vector<PumpMessage> messages, bool keep_audio = false) {
    // The messages are queued before anything reads them, so they must fit into kPumpCapacity; one
    // too many makes try_send fail instead of blocking the test.
    auto [tx, rx] = chan::bounded<PumpMessage>(kPumpCapacity);
    for (auto& m : messages) ASSERT_TRUE(tx.try_send(std::move(m)));
    // Dropping the sender closes the channel. Without this the pump, which runs on the test's own
    // thread, would wait for more messages and not return.
    tx = {};
    run_meeting_pump({finish_ctx(keep_audio), std::move(rx)});
  }

  // Lengths are in samples at 16 kHz, so 48000 is three seconds. The two channels get opposite
  // signs, which lets a test tell left from right in the stereo copy. With sys at 0 there is no
  // system file, rather than an empty one.
  void channel_files(std::size_t mic, std::size_t sys) {
    const auto dir = store::meeting_audio_dir(data, id);
    auto m = open_channel_wav(dir, MeetingChannel::mic);
    ASSERT_TRUE(m);
    write_channel_samples(*m, std::vector<float>(mic, 0.25f));
    ASSERT_TRUE(finish_channel_wav(*m));
    if (sys) {
      auto s = open_channel_wav(dir, MeetingChannel::system);
      ASSERT_TRUE(s);
      write_channel_samples(*s, std::vector<float>(sys, -0.25f));
      ASSERT_TRUE(finish_channel_wav(*s));
    }
  }
  // Takes the store lock itself; the tests call it after their own lock has gone out of scope. The
  // two dereferences go through the result of the query and then through the row that may be
  // absent.
  store::MeetingRow row() {
    auto l = store.lock();
    return **store::get_meeting(*l, id);
  }
};

// The one channel fills both channel fields of the segment.
PumpMessage segment(std::string text, std::int64_t start, std::int64_t end, MeetingChannel ch) {
  return {PumpMessage::Segment{{std::move(text), start, end, ch, ch}}};
}
// The gap is filled by position, and its order differs from the parameters here: detail, start,
// end, channel, kind.
PumpMessage gap(MeetingIssueKind k, MeetingChannel ch, std::uint64_t a, std::uint64_t b,
                std::optional<std::string> detail = std::nullopt) {
  return {PumpMessage::Gap{{std::move(detail), a, b, ch, k}}};
}

}  // namespace

TEST_F(Pump, RowsAndEventPayloads) {
  LogCapture logs;
  // A pump that observes its counters while the meeting is still live: stop after the messages but
  // before the finish by keeping the channel open until they are handled.
  auto [tx, rx] = chan::bounded<PumpMessage>(kPumpCapacity);
  std::vector<PumpMessage> ms;
  ms.push_back({PumpMessage::Partial{"hel", MeetingChannel::system}});
  // Two edge cases in one segment: a start before zero, and a double space that must not count as
  // a word, so the stored word count is 2.
  ms.push_back(segment("hello  there", -5, 900, MeetingChannel::mic));
  // Refused by the trigger, yet its end of 1500 is the highest segment time and so decides the
  // meeting's duration.
  ms.push_back(segment("boom", 1000, 1500, MeetingChannel::system));
  ms.push_back(gap(MeetingIssueKind::paused, MeetingChannel::none, 2000, 2600));
  ms.push_back(gap(MeetingIssueKind::transcription_overloaded, MeetingChannel::mic, 10, 30));
  ms.push_back(gap(MeetingIssueKind::transcription_unavailable, MeetingChannel::none, 0, 0,
                   "3 further gaps were not recorded individually"));
  ms.push_back({PumpMessage::Progress{1200}});  // below the segments' 1500: no change
  ms.push_back({PumpMessage::Problem{"This computer is silent.", "system", "silent-channel"}});
  for (auto& m : ms) ASSERT_TRUE(tx.try_send(std::move(m)));
  tx = {};
  // With the model installed and both notes and polish switched on, nothing stands in the way of
  // the two follow-up jobs expected at the end.
  host->model_installed = true;
  host->follow = {true, true, false};
  run_meeting_pump({finish_ctx(), std::move(rx)});

  auto transcripts = host->named("kivo://meeting-transcript");
  ASSERT_EQ(transcripts.size(), 3u);
  // Comparing the whole dump pins the order of the keys as well as the values. A partial has no
  // row and no times yet, so its segment id, start and end are 0.
  EXPECT_EQ(transcripts[0].payload.dump(), "{\"id\":" + std::to_string(id) +
                                               ",\"segment_id\":0,\"speaker\":\"them\",\"text\":\"hel\",\"status\":"
                                               "\"partial\",\"start_ms\":0,\"end_ms\":0}");
  EXPECT_GT(transcripts[1].payload["segment_id"].get<std::int64_t>(), 0);
  EXPECT_EQ(transcripts[1].payload["status"], "final");
  EXPECT_EQ(transcripts[1].payload["speaker"], "you");
  EXPECT_EQ(transcripts[1].payload["start_ms"], -5);   // as received; stored as 0
  EXPECT_EQ(transcripts[2].payload["segment_id"], 0);  // the insert failed, and failed again
  EXPECT_EQ(transcripts[2].payload["status"], "not-saved");
  EXPECT_EQ(transcripts[2].payload["text"], "boom");
  // One log line for the segment, although the insert was tried more than once.
  EXPECT_EQ(logs.count("a meeting segment could not be written"), 1u);

  {
    // The lock lives in this block so that it is released before row() asks for it below.
    auto l = store.lock();
    auto segs = *store::list_meeting_segments(*l, id);
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0].start_ms, 0);
    EXPECT_EQ(segs[0].word_count, 2);
    EXPECT_EQ(segs[0].channel, "mic");
    auto gaps = *store::list_meeting_gaps(*l, id);
    ASSERT_EQ(gaps.size(), 3u);
    // Stored gaps come back by start time, not by arrival: they were sent with starts 2000, 10 and
    // 0 and are read as 0, 10 and 2000.
    EXPECT_EQ(gaps[0].reason, "transcription-unavailable");
    EXPECT_EQ(gaps[0].detail, "3 further gaps were not recorded individually");
    EXPECT_EQ(gaps[1].reason, "transcription-overloaded");
    // Transcription fell behind but the sound was still recorded, so no audio is missing; a pause,
    // checked below, does leave a hole in the audio.
    EXPECT_FALSE(gaps[1].audio_missing);
    EXPECT_EQ(gaps[1].channel, "mic");
    EXPECT_EQ(gaps[2].reason, "paused");
    EXPECT_TRUE(gaps[2].audio_missing);
    // MeetingChannel::none becomes a null channel, both in the row and in the event.
    EXPECT_FALSE(gaps[2].channel);
  }
  auto gap_events = host->named("kivo://meeting-gap");
  ASSERT_EQ(gap_events.size(), 3u);
  // Events keep the order of arrival, unlike the rows above, so the pause is first here and last
  // there.
  EXPECT_EQ(gap_events[0].payload.dump(), "{\"id\":" + std::to_string(id) +
                                              ",\"channel\":null,\"reason\":\"paused\",\"audio_missing\":true,"
                                              "\"start_ms\":2000,\"end_ms\":2600,\"detail\":null}");
  EXPECT_EQ(gap_events[1].payload["audio_missing"], false);

  auto problems = host->named("kivo://meeting-problem");
  // One problem comes from the pump itself, for the refused segment, and one was sent as a
  // message.
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].payload.dump(), "{\"id\":" + std::to_string(id) +
                                            ",\"kind\":\"not-saved\",\"message\":\"a transcript line could not be "
                                            "saved: database: refused\",\"detail\":null}");
  // The second field of the message goes out as the detail and the third as the kind.
  EXPECT_EQ(problems[1].payload.dump(), "{\"id\":" + std::to_string(id) +
                                            ",\"kind\":\"silent-channel\",\"message\":\"This computer is silent.\","
                                            "\"detail\":\"system\"}");
  ASSERT_EQ(host->notifications.size(), 2u);
  EXPECT_EQ(host->notifications[1], "meeting|Recording problem|This computer is silent.");
  EXPECT_EQ(host->notification_meetings, (std::vector<std::int64_t>{id, id}));

  // The finish: duration from the highest time seen, the live meeting gone, follow-ups queued.
  EXPECT_EQ(row().state, "finished");
  // Highest of 900, 1500 and the reported progress of 1200. The pause that ends at 2600 does not
  // lengthen the meeting.
  EXPECT_EQ(row().duration_ms, 1500);
  EXPECT_FALSE(is_live(*recorder));
  auto states = host->named("kivo://meeting");
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[0].payload["live"]["gaps"], 3);  // republished after the problem, with the counters
  // Counts the refused segment too: two were received, although one row was stored.
  EXPECT_EQ(states[0].payload["live"]["segments"], 2);
  EXPECT_EQ(states[0].payload["live"]["recorded_ms"], 1500);
  EXPECT_EQ(states[0].payload["live"]["transcription"], "live");
  // The last state has no meeting in it, which is how the page learns that the recording is gone.
  EXPECT_EQ(states.back().payload.dump(), "{\"live\":null,\"detected\":null}");
  EXPECT_EQ(host->jobs, (std::vector<std::string>{"polish:" + std::to_string(id), "notes:" + std::to_string(id)}));
  // With both jobs queued the graph gets nothing here; FinishComposesAndCleansUp, where both are
  // skipped, sees the meeting queued for it.
  EXPECT_TRUE(host->graph.empty());
}

TEST_F(Pump, AGapTheDatabaseRefusesIsSaidOnTheLivePage) {
  LogCapture logs;
  {
    auto l = store.lock();
    // Refuses every gap for the whole test, so the row cannot appear later by another attempt.
    ASSERT_TRUE(l->execute_batch(
        "CREATE TRIGGER refuse_gaps BEFORE INSERT ON meeting_gaps BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  }
  auto [tx, rx] = chan::bounded<PumpMessage>(8);
  ASSERT_TRUE(tx.try_send(gap(MeetingIssueKind::paused, MeetingChannel::none, 2000, 2600)));
  // A second refused gap, needed to tell "said once" from "said for each gap".
  ASSERT_TRUE(tx.try_send(gap(MeetingIssueKind::paused, MeetingChannel::none, 3000, 3600)));
  tx = {};
  run_meeting_pump({finish_ctx(), std::move(rx)});

  // The gaps happened, so the live page hears of them; that they were not kept is said once.
  EXPECT_EQ(host->named("kivo://meeting-gap").size(), 2u);
  auto problems = host->named("kivo://meeting-problem");
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].payload.dump(), "{\"id\":" + std::to_string(id) +
                                            ",\"kind\":\"not-saved\",\"message\":\"a gap in the recording could not "
                                            "be saved: database: refused\",\"detail\":null}");
  ASSERT_EQ(host->notifications.size(), 1u);
  EXPECT_EQ(host->notifications[0],
            "meeting|Recording problem|a gap in the recording could not be saved: database: refused");
  // The log has a line for each of the two gaps, while the person got a single problem and a
  // single notification.
  EXPECT_EQ(logs.count("a meeting gap could not be written"), 2u);
  auto l = store.lock();
  EXPECT_TRUE(store::list_meeting_gaps(*l, id)->empty());
}

// A gap refused while the disk is full is written once the database takes it again: the lost stretch
// is in the meeting's record after all.
TEST_F(Pump, ARefusedGapIsWrittenOnceTheDatabaseTakesItAgain) {
  {
    auto l = store.lock();
    ASSERT_TRUE(l->execute_batch(
        "CREATE TRIGGER refuse_gaps BEFORE INSERT ON meeting_gaps BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  }
  auto [tx, rx] = chan::bounded<PumpMessage>(8);
  // The pump needs its own thread here, because the trigger has to be dropped between two
  // messages. As long as tx is open the pump cannot reach its finish.
  std::thread t([&, rx = std::move(rx)]() mutable { run_meeting_pump({finish_ctx(), std::move(rx)}); });
  ASSERT_TRUE(tx.try_send(gap(MeetingIssueKind::synthetic_audio, MeetingChannel::mic, 2000, 8000)));
  // The gap's event shows that the pump has taken the message. Without this wait the trigger might
  // be dropped before the first insert, and the test would pass without a refusal.
  ASSERT_TRUE(kivo::testing::eventually([&] { return host->named("kivo://meeting-gap").size() == 1; }));
  {
    auto l = store.lock();
    ASSERT_TRUE(l->execute_batch("DROP TRIGGER refuse_gaps;"));
  }
  // Carries no gap of its own, so the row found below can come only from the one that was refused.
  ASSERT_TRUE(tx.try_send({PumpMessage::Progress{9000}}));
  tx = {};
  // The join also waits for the finish, so the store is read when the pump is done with it.
  t.join();
  auto l = store.lock();
  const auto stored = store::list_meeting_gaps(*l, id);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ(stored->front().start_ms, 2000);
  EXPECT_EQ(stored->front().end_ms, 8000);
}

TEST_F(Pump, NotTranscribingTurnsTheLiveStateOff) {
  auto [tx, rx] = chan::bounded<PumpMessage>(8);
  std::thread t([&, rx = std::move(rx)]() mutable { run_meeting_pump({finish_ctx(), std::move(rx)}); });
  ASSERT_TRUE(
      tx.send({PumpMessage::Problem{"The speech model stopped producing text. Both channels are still "
                                    "recording.",
                                    std::nullopt, "not-transcribing"}}));
  tx = {};
  t.join();
  auto states = host->named("kivo://meeting");
  ASSERT_GE(states.size(), 1u);
  // The first state sent after the problem, with the meeting still live: transcription has gone
  // from "live" to "none" while the recording continues.
  EXPECT_EQ(states[0].payload["live"]["transcription"], "none");
  EXPECT_EQ(host->named("kivo://meeting-problem")[0].payload["detail"], nullptr);
  EXPECT_EQ(host->notifications.size(), 1u);
}

TEST_F(Pump, FinishComposesAndCleansUp) {
  LogCapture logs;
  // Three seconds of microphone against one second of system audio, so the stereo copy has to fill
  // up the shorter side.
  channel_files(48000, 16000);
  host->follow = {false, true, false};  // polish on, notes off, graph does not read outlines
  pump({segment("words", 0, 3000, MeetingChannel::mic)});
  const auto dir = store::meeting_audio_dir(data, id);
  auto w = read_wav(dir / "recording.wav");
  EXPECT_EQ(w.channels, 2);
  // The longer channel sets the length: 48000 frames of two samples each.
  ASSERT_EQ(w.samples.size(), 96000u);
  // 0.25 * 32767 is 8191.75, cut towards zero to 8191; the system side gives -8191 in the same
  // way.
  EXPECT_EQ(w.samples[0], 8191);
  EXPECT_EQ(w.samples[1], -8191);
  // The right sample of frame 20000, past the 16000 samples of the system file, so it is padding.
  EXPECT_EQ(w.samples[2 * 20000 + 1], 0);
  EXPECT_FALSE(fs::exists(dir / "mic.wav"));
  EXPECT_FALSE(fs::exists(dir / "system.wav"));
  EXPECT_EQ(logs.count("the separate channels were deleted at close; the playable copy is kept"), 1u);
  // With the channel files deleted, the stereo copy is the only audio left to count.
  EXPECT_EQ(row().audio_bytes, static_cast<std::int64_t>(fs::file_size(dir / "recording.wav")));
  EXPECT_EQ(row().video_bytes, 0);
  EXPECT_FALSE(row().video_dir);
  // Polish skipped for the missing model, notes off, the graph source queued.
  auto skipped = logs.with_message("auto job skipped");
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0]["reason"], "notes model not installed; the Outline tab offers it");
  EXPECT_EQ(skipped[1]["reason"], "auto-generate is off");
  EXPECT_EQ(host->graph, std::vector<std::int64_t>{id});
}

TEST_F(Pump, FinishKeepsChannelsWhenAsked) {
  channel_files(1600, 0);
  host->follow = {true, true, false};
  // No messages at all: the channel is closed at once and the pump goes straight to the finish.
  pump({}, true);
  const auto dir = store::meeting_audio_dir(data, id);
  EXPECT_TRUE(fs::exists(dir / "recording.wav"));
  EXPECT_TRUE(fs::exists(dir / "mic.wav"));
  // The microphone file holds 1600 samples, a tenth of a second, yet the duration is 0: the finish
  // takes it from the times in the messages, not from the files.
  EXPECT_EQ(row().duration_ms, 0);
  EXPECT_TRUE(host->jobs.empty());  // no transcript: both skipped
}

TEST_F(Pump, FinishWithABrokenSystemFileKeepsBoth) {
  LogCapture logs;
  channel_files(1600, 0);
  const auto dir = store::meeting_audio_dir(data, id);
  // The temporary stream is closed at the end of the statement, so the bytes are on disk before
  // the pump starts.
  std::ofstream(dir / "system.wav") << "garbage";
  // keep_audio is false, so the channel files survive only because no stereo copy was made to
  // replace them.
  pump({});
  EXPECT_EQ(logs.count("could not compose the stereo copy"), 1u);
  EXPECT_TRUE(fs::exists(dir / "mic.wav"));
  EXPECT_TRUE(fs::exists(dir / "system.wav"));
  EXPECT_FALSE(fs::exists(dir / "recording.wav"));
  EXPECT_EQ(row().state, "finished");
}

// The database refuses to close the meeting: the finish says so (event, inbox, error log) instead of
// "meeting recording finished", keeps the row's files, and the next start finishes it from them.
TEST_F(Pump, FinishAnswersARowItCouldNotClose) {
  LogCapture logs;
  channel_files(32000, 16000);
  {
    auto l = store.lock();
    // Fires only on the change to 'finished', so other updates of the row still go through.
    ASSERT_TRUE(l->execute_batch(
        "CREATE TRIGGER refuse_finish BEFORE UPDATE OF state ON meetings WHEN new.state = 'finished' BEGIN SELECT "
        "RAISE(ABORT, 'disk I/O error'); END;"));
  }
  pump({segment("words", 0, 2000, MeetingChannel::mic)});
  EXPECT_EQ(row().state, "recording");
  EXPECT_FALSE(is_live(*recorder));  // the meeting is over all the same
  EXPECT_EQ(logs.count("meeting recording finished"), 0u);
  auto errors = logs.with_message("the meeting could not be marked finished; the next start repairs it from its files");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["error"], "database: disk I/O error");
  auto problems = host->named("kivo://meeting-problem");
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].payload["kind"], "not-finished");
  EXPECT_EQ(problems[0].payload["message"],
            "the meeting could not be marked finished (database: disk I/O error); it is repaired when Kivo next "
            "starts");
  ASSERT_EQ(host->notifications.size(), 1u);
  // The problem comes after the state without the meeting, so the page that shows it is the list.
  EXPECT_EQ(host->events.back().name, "kivo://meeting-problem");

  // The next start: the stereo copy was made, so the meeting had ended and is finished.
  const auto mark = store::meeting_audio_dir(data, id) / std::string(kEndedMarkName);
  // This mark is what stays on disk to say that the meeting had ended, since the row still says
  // "recording".
  EXPECT_TRUE(fs::exists(mark)) << "the finish left no sign that the meeting ended";
  {
    auto l = store.lock();
    // Lifting the refusal stands for a next start with a working database.
    ASSERT_TRUE(l->execute_batch("DROP TRIGGER refuse_finish;"));
    auto r = recover_unfinished_meetings(*l, data, false);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->finished, 1);
  }
  EXPECT_EQ(row().state, "finished");
  // The segment's end and the 32000 microphone samples at 16 kHz both give 2000 ms.
  EXPECT_EQ(row().duration_ms, 2000);
  EXPECT_TRUE(row().ended_at);
  // Once the row is finished the mark has done its work and is removed.
  EXPECT_FALSE(fs::exists(mark));
}

// A disk with no room left at the stop: the stereo copy fails and leaves nothing, the channel files
// stay whole and the meeting is finished with them; the page and the inbox are told.
TEST_F(Pump, FinishOnAFullDisk) {
  // Only the meetings folder is on the small disk. The database lies beside it, so the row can
  // still be updated when the disk is full.
  kivo::testing::TmpfsMount disk(data / "meetings", 512 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  channel_files(48000, 48000);
  // Must come after the channel files. They take 192088 bytes and the copy another 192044, which
  // together would still fit into 512 KiB, so without the filler the copy would succeed.
  disk.fill();
  pump({segment("words", 0, 3000, MeetingChannel::mic)});
  const auto dir = store::meeting_audio_dir(data, id);
  EXPECT_FALSE(fs::exists(dir / "recording.wav"));
  EXPECT_FALSE(fs::exists(dir / std::string(kStereoPartName)));
  EXPECT_EQ(read_wav(dir / "mic.wav").samples.size(), 48000u);
  EXPECT_EQ(read_wav(dir / "system.wav").samples.size(), 48000u);
  EXPECT_EQ(row().state, "finished");
  EXPECT_EQ(row().duration_ms, 3000);
  // Two files, each with a 44-byte header and 48000 samples of two bytes.
  EXPECT_EQ(row().audio_bytes, static_cast<std::int64_t>(2 * (44 + 96000)));
  auto problems = host->named("kivo://meeting-problem");
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].payload["kind"], "not-finished");
  const std::string message = problems[0].payload["message"];
  // Start and end of the message are checked separately, as the text between the brackets is the
  // error of the failed write.
  EXPECT_TRUE(message.starts_with("the stereo copy could not be written (")) << message;
  EXPECT_TRUE(message.ends_with("); the channel files are kept")) << message;
}

// Audio that the session could no longer write ends the meeting: the page and the inbox hear it,
// and the stop is requested at once (the meeting shows "stopping" before it is gone).
// Audio that cannot be written now is tried again at the next flush: the person is told and the
// meeting goes on, as it does for any other problem.
TEST_F(Pump, AudioThatCannotBeWrittenIsToldAndTheMeetingGoesOn) {
  for (const std::string kind : {"disk-full", "write-failed", "wrong-output"}) {
    SCOPED_TRACE(kind);
    // The host is shared by the three rounds; without clearing, the problems of the earlier kinds
    // would be counted again.
    host->events.clear();
    // Each round ends with a finish that removes the live meeting, so the next one needs a new
    // one. The database row stays the same.
    LiveMeeting live;
    live.info.id = id;
    live.live_meeting_id = id;
    live.session_flags = flags;
    live.screen_slot = std::make_shared<ScreenSlot>();
    // Copied before the meeting is moved into the recorder: after the pump there is no live
    // meeting left to ask for its flag.
    const CancelFlag stop = live.stop;
    put_live(*recorder, std::move(live));
    pump({{PumpMessage::Problem{"the disk is full: the meeting audio from 00:04 is not being saved", "mic", kind}}});
    EXPECT_FALSE(stop.is_cancelled());
    auto problems = host->named("kivo://meeting-problem");
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].payload["message"], "the disk is full: the meeting audio from 00:04 is not being saved");
    auto states = host->named("kivo://meeting");
    // At least one state follows the problem and another follows the removal of the meeting; the
    // first must still say "recording".
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states[0].payload["live"]["phase"], "recording");
  }
}

namespace {
// Notes pause calls in a vector that belongs to the test and must outlive it, so they can be read
// after the recorder has been moved into the slot. Its stop() returns fixed figures, of which 10
// frames per second and a width of 1280 are looked for in the row.
class FakeScreen final : public ScreenRecorder {
 public:
  std::vector<bool>* pauses;
  bool fail_stop = false;
  explicit FakeScreen(std::vector<bool>* p) : pauses(p) {}
  void set_paused(bool p) override { pauses->push_back(p); }
  std::expected<ScreenRecording, std::string> stop() override {
    if (fail_stop) return std::unexpected(std::string("encoder gone"));
    return ScreenRecording{2, 100, 1, 0, false, 300, 10, 1280, 720};
  }
};
}  // namespace

TEST_F(Pump, FinishStopsTheScreenAndStoresItsFigures) {
  std::vector<bool> pauses;
  // The slot is shared, so the recorder placed here is the one that finish_ctx() passes to the
  // finish.
  live_of(*recorder).screen_slot->recorder.with([&](auto& r) { r = std::make_unique<FakeScreen>(&pauses); });
  {
    auto l = store.lock();
    ASSERT_TRUE(store::set_meeting_video_dir(*l, id, store::meeting_screen_rel_path(id)));
  }
  fs::create_directories(store::meeting_screen_dir(data, id));
  // One part of exactly 1000 bytes, the figure expected in video_bytes.
  std::ofstream(store::meeting_screen_dir(data, id) / "part-0000.mp4") << std::string(1000, 'x');
  // A microphone file is needed for a stereo copy, and the review callback below checks that its
  // audio file exists.
  channel_files(1600, 0);
  int reviews = 0;
  auto ctx = finish_ctx();
  // Stands in for the review writer. It creates no file, so video_bytes stays at the size of the
  // one part, and the row's review_file follows from the returned summary.
  ctx.write_review = [&](const fs::path& screen, const fs::path& wav,
                         const fs::path& out) -> std::expected<std::optional<ReviewSummary>, std::string> {
    ++reviews;
    EXPECT_TRUE(fs::exists(wav));
    EXPECT_EQ(out, screen / "review.mp4");
    return ReviewSummary{2, true};
  };
  // Calls the finish directly, without a pump; the 4000 passed here becomes the duration.
  finish_meeting_recording(ctx, 4000);
  EXPECT_EQ(reviews, 1);
  EXPECT_FALSE(is_live(*recorder));
  auto r = row();
  EXPECT_EQ(r.video_fps, 10);
  EXPECT_EQ(r.video_width, 1280);
  EXPECT_EQ(r.video_bytes, 1000);
  // The stored path is relative to the data folder, like the folder path set above.
  EXPECT_EQ(r.review_file, store::meeting_screen_rel_path(id) + "/review.mp4");
  EXPECT_EQ(r.duration_ms, 4000);
}

// ---- the recorder

TEST_F(Pump, RecorderStateChanges) {
  LogCapture logs;
  std::vector<bool> pauses;
  // Changes the live meeting in place, so the flags and the stop flag from SetUp stay in use.
  recorder->live.with([&](std::optional<LiveMeeting>& l) {
    l->screen_slot->recorder.with([&](auto& r) { r = std::make_unique<FakeScreen>(&pauses); });
    l->info.started_at = "2026-12-15 08:00:00";
    // The quotes check that device names are escaped in the payload.
    l->info.mic_device = "Desk \"mic\"";
  });
  auto s = pause_meeting_recording(*host, *recorder);
  EXPECT_EQ(s.live->phase, MeetingPhase::paused);
  EXPECT_TRUE(flags.paused->load());
  s = pause_meeting_recording(*host, *recorder);  // already paused: no change, still emitted
  s = resume_meeting_recording(*host, *recorder);
  EXPECT_FALSE(flags.paused->load());
  // The screen recorder heard one pause and one resume; the repeated pause was not passed on.
  EXPECT_EQ(pauses, (std::vector<bool>{true, false}));
  pause_meeting_recording(*host, *recorder);
  s = request_meeting_stop(*host, *recorder);
  EXPECT_EQ(s.live->phase, MeetingPhase::stopping);
  EXPECT_TRUE(live_of(*recorder).stop.is_cancelled());
  EXPECT_TRUE(flags.paused->load());               // stopping leaves the pause flag alone
  s = resume_meeting_recording(*host, *recorder);  // refused silently
  EXPECT_EQ(s.live->phase, MeetingPhase::stopping);
  request_meeting_stop(*host, *recorder);
  // Both stop requests are logged, the second one too, because a meeting is still live.
  EXPECT_EQ(logs.count("stopping the meeting recording"), 2u);
  // Pause, pause, resume, pause, stop, resume, stop: seven calls, each with one event and one
  // indicator update, even where nothing changed.
  EXPECT_EQ(host->named("kivo://meeting").size(), 7u);
  EXPECT_EQ(host->indicator.size(), 7u);

  // A detected call sits beside the live meeting in the state, so the payload below shows both at
  // once.
  set_detected_call(*host, *recorder, DetectedCall{"calls.exe", "Calls", {}, std::nullopt});
  EXPECT_EQ(host->named("kivo://meeting").back().payload.dump(),
            "{\"live\":{\"id\":" + std::to_string(id) +
                ",\"title\":null,\"app\":null,\"started_at\":\"2026-12-15 08:00:00\",\"phase\":\"stopping\","
                "\"recorded_ms\":0,\"transcription\":\"live\",\"segments\":0,\"gaps\":0,\"system_audio\":false,"
                "\"screen\":false,\"screen_failed\":false,\"mic_device\":\"Desk \\\"mic\\\"\",\"system_endpoint\":"
                "null},\"detected\":{\"exe\":\"calls.exe\",\"app\":\"Calls\",\"title\":null,\"attendees\":[]}}");

  // Nothing live: stop changes nothing and logs nothing; a failed emit is logged, the tray follows.
  recorder->live.with([](std::optional<LiveMeeting>& l) { l.reset(); });
  // Clears the detected call as well, so that both halves of the state are null.
  set_detected_call(*host, *recorder, std::nullopt);
  host->fail_emits = true;
  s = request_meeting_stop(*host, *recorder);
  EXPECT_FALSE(s.live);
  EXPECT_EQ(logs.count("stopping the meeting recording"), 2u);
  EXPECT_EQ(host->named("kivo://meeting").back().payload.dump(), "{\"live\":null,\"detected\":null}");
  EXPECT_EQ(logs.count("could not emit a meeting event"), 1u);
  EXPECT_EQ(host->indicator.back(), false);

  MeetingLevels levels;
  levels.mic = 120;
  levels.system = 1000;
  host->fail_emits = false;
  // The id is the one passed in: no meeting is live at this point, and the event still says 9.
  emit_meeting_level(levels, *host, 9);
  EXPECT_EQ(host->named("kivo://meeting-level").back().payload.dump(), "{\"id\":9,\"mic\":120,\"system\":1000}");
}
