// The meeting commands through the command registry, over a real store and real folders.
#include "meeting/commands.hpp"

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include "kivo/core/thread_group.hpp"
#include "kivo/meeting/recorder.hpp"
#include "kivo/store/meetings.hpp"
#include "kivo/store/paths.hpp"
#include "kivo/testing/fresh_dir.hpp"
#include "kivo/testing/tmpfs.hpp"

using namespace kivo;
using namespace kivo::desktop;
namespace fs = std::filesystem;

namespace {

class Host final : public meeting::MeetingHost {
 public:
  std::expected<void, std::string> emit(std::string_view e, const nlohmann::ordered_json&) override {
    events.emplace_back(e);
    return {};
  }
  std::vector<std::string> events;
};

struct Commands : ::testing::Test {
  fs::path data;
  std::shared_ptr<MeetingCommandContext> ctx = std::make_shared<MeetingCommandContext>();
  ipc::Registry registry;
  std::shared_ptr<Host> host = std::make_shared<Host>();

  void SetUp() override {
    data = kivo::testing::test_root() /
           (std::string("meeting-commands-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(data);
    ASSERT_TRUE(store::create_data_folders(data));
    auto db = store::open_database(data / "kivo.sqlite");
    ASSERT_TRUE(db);
    ctx->services.store = store::StoreHandle(std::move(*db));
    ctx->services.host = host;
    ctx->services.recorder = std::make_shared<meeting::MeetingRecorder>();
    ctx->services.data_dir = data;
    ctx->services.loaded_model = [] { return nullptr; };
    ctx->settings = [] { return default_settings(); };
    bind_meeting_commands(registry, ctx);
  }
  void TearDown() override { fs::remove_all(data); }

  ipc::Answer call(const std::string& name, const std::string& args = "{}") {
    const auto* e = registry.find(name);
    EXPECT_TRUE(e) << name;
    ipc::Call c;
    c.command = name;
    c.args = ipc::Args::json(args);
    return e->handler(c);
  }
  std::string ok(const std::string& name, const std::string& args = "{}") {
    auto a = call(name, args);
    EXPECT_TRUE(a) << name << ": " << (a ? "" : a.error());
    return a ? a->text : "";
  }
  std::int64_t meeting(std::optional<std::string> attendees = std::nullopt, bool audio = false, bool video = false) {
    auto db = ctx->services.store.lock();
    store::NewMeeting m;
    m.correlation_id = "m1-1";
    m.engine = "sherpa-onnx";
    m.model_version = "x";
    const auto id = *store::insert_meeting(*db, m);
    if (attendees) {
      EXPECT_TRUE(store::set_meeting_attendees(*db, id, *attendees));
    }
    if (audio) {
      EXPECT_TRUE(store::set_meeting_audio_dir(*db, id, store::meeting_audio_rel_path(id)));
      fs::create_directories(store::meeting_audio_dir(data, id));
      std::ofstream(store::meeting_audio_dir(data, id) / "recording.wav") << "RIFF";
    }
    if (video) {
      EXPECT_TRUE(store::set_meeting_video_dir(*db, id, store::meeting_screen_rel_path(id)));
      fs::create_directories(store::meeting_screen_dir(data, id));
    }
    EXPECT_TRUE(db->execute("UPDATE meetings SET started_at = datetime('now', '-1 day') WHERE id = ?1", {id}));
    return id;
  }
  void finish(std::int64_t id) {
    auto db = ctx->services.store.lock();
    ASSERT_TRUE(store::mark_meeting_finished(*db, id, 1000));
  }
};

}  // namespace

TEST_F(Commands, AllSixteenAreBound) {
  for (auto name :
       {"start_meeting", "stop_meeting", "pause_meeting", "resume_meeting", "meeting_state", "meeting_consent",
        "acknowledge_meeting_consent", "list_meetings", "meeting_transcript", "meeting_gaps", "search_meetings",
        "set_meeting_title", "delete_meeting", "purge_meetings", "meeting_stats", "media_url"})
    EXPECT_NE(registry.find(name), nullptr) << name;
}

TEST_F(Commands, LiveControlAndStart) {
  EXPECT_EQ(ok("stop_meeting"), "{\"live\":null,\"detected\":null}");
  EXPECT_EQ(ok("meeting_state"), "{\"live\":null,\"detected\":null}");
  EXPECT_EQ(ok("pause_meeting"), "{\"live\":null,\"detected\":null}");
  EXPECT_EQ(host->events.size(), 2u);  // stop and pause emit; the snapshot does not
  // Arguments are read before any work.
  auto missing = call("start_meeting", "{\"title\":\"x\"}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `screen` for command `start_meeting`: command start_meeting missing required key screen");
  // Refusals answer the kind name alone.
  EXPECT_EQ(call("start_meeting", "{\"screen\":false}").error(), "consent-required");
  ok("acknowledge_meeting_consent", "{\"screen\":false}");
  EXPECT_EQ(call("start_meeting", "{\"screen\":false,\"title\":null}").error(), "no-model");
}

TEST_F(Commands, Consent) {
  EXPECT_EQ(ok("meeting_consent"), "null");
  auto first = nlohmann::json::parse(ok("acknowledge_meeting_consent", "{\"screen\":true}"));
  EXPECT_EQ(first["screen_text_version"], 1);
  EXPECT_EQ(first["current"], true);
  auto second = nlohmann::json::parse(ok("acknowledge_meeting_consent", "{\"screen\":false}"));
  EXPECT_EQ(second["screen_text_version"], 1);
  EXPECT_EQ(second["app_version"], "0.1.0");
  const auto text = ok("meeting_consent");
  EXPECT_TRUE(text.starts_with("{\"acknowledged_at\":\"")) << text;
  EXPECT_TRUE(
      text.ends_with(",\"app_version\":\"0.1.0\",\"text_version\":1,\"screen_text_version\":1,\"current\":true}"))
      << text;
}

TEST_F(Commands, ListTranscriptGapsSearchTitle) {
  const auto a = meeting(" Ann , ,Bob ,", true), b = meeting();
  finish(a);
  {
    auto db = ctx->services.store.lock();
    const auto s = *store::insert_meeting_segment(*db, a, {"system", "them", "the budget is ready", 100, 900});
    ASSERT_TRUE(
        db->execute("INSERT INTO meeting_segment_clean (segment_id, text) VALUES (?1, 'The budget is ready.')", {s}));
    ASSERT_TRUE(store::insert_meeting_gap(*db, a, {"paused", std::nullopt, 5, 10, std::nullopt, true}));
  }
  auto list = nlohmann::ordered_json::parse(ok("list_meetings"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], b);
  EXPECT_EQ(list[0]["attendees"], nlohmann::ordered_json::array());
  EXPECT_EQ(list[0]["audio_file"], nullptr);
  EXPECT_EQ(list[1]["attendees"], (nlohmann::ordered_json{"Ann", "Bob"}));
  EXPECT_EQ(list[1]["has_audio"], true);
  EXPECT_EQ(list[1]["audio_file"], store::meeting_audio_rel_path(a) + "/recording.wav");
  std::vector<std::string> keys;
  for (auto& [k, v] : list[1].items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "title", "started_at", "ended_at", "duration_ms", "state", "segments",
                                      "gaps", "has_audio", "has_video", "audio_bytes", "video_bytes", "review_file",
                                      "audio_file", "video_fps", "video_width", "video_height", "attendees", "app"}));
  EXPECT_EQ(ok("list_meetings", "{\"limit\":0}"), "[]");
  EXPECT_EQ(nlohmann::json::parse(ok("list_meetings", "{\"before\":" + std::to_string(b) + "}")).size(), 1u);
  EXPECT_FALSE(call("list_meetings", "{\"limit\":-1}"));
  EXPECT_FALSE(call("list_meetings", "{\"limit\":1.5}"));

  EXPECT_EQ(ok("meeting_transcript", "{\"id\":" + std::to_string(a) + "}"),
            "[{\"id\":1,\"speaker\":\"them\",\"start_ms\":100,\"end_ms\":900,\"text\":\"the budget is ready\","
            "\"clean_text\":\"The budget is ready.\",\"clean_kept\":null}]");
  EXPECT_EQ(ok("meeting_transcript", "{\"id\":999}"), "[]");
  EXPECT_EQ(ok("meeting_gaps", "{\"id\":" + std::to_string(a) + "}"),
            "[{\"id\":1,\"channel\":null,\"reason\":\"paused\",\"audio_missing\":true,\"start_ms\":5,\"end_ms\":10,"
            "\"detail\":null}]");
  auto hits = nlohmann::json::parse(ok("search_meetings", "{\"query\":\"budg\"}"));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["segment"]["clean_text"], nullptr);
  EXPECT_EQ(ok("search_meetings", "{\"query\":\"?!\"}"), "[]");

  EXPECT_EQ(ok("set_meeting_title", "{\"id\":" + std::to_string(b) + ",\"title\":\"  Sync \"}"), "null");
  EXPECT_EQ(nlohmann::json::parse(ok("list_meetings"))[0]["title"], "Sync");
  EXPECT_EQ(ok("set_meeting_title", "{\"id\":" + std::to_string(b) + ",\"title\":\"   \"}"), "null");
  EXPECT_EQ(nlohmann::json::parse(ok("list_meetings"))[0]["title"], nullptr);
  EXPECT_EQ(ok("set_meeting_title", "{\"id\":12345,\"title\":\"x\"}"), "null");
}

TEST_F(Commands, DeletePurgeAndStats) {
  const auto a = meeting(std::nullopt, true, true), b = meeting(std::nullopt, true, false);
  finish(a);
  finish(b);
  const auto live = meeting(std::nullopt, true, false);  // still recording
  EXPECT_EQ(ok("meeting_stats"),
            "{\"meetings\":3,\"audio_bytes\":0,\"video_bytes\":0,\"transcript_bytes\":0,\"recorded_ms\":2000}");
  EXPECT_EQ(call("purge_meetings", "{\"scope\":\"All\"}").error(), "unknown purge scope All");
  EXPECT_EQ(call("purge_meetings", "{\"scope\":\" all\"}").error(), "unknown purge scope  all");

  // Audio: only meetings without video; the live recording keeps its folder.
  ok("purge_meetings", "{\"scope\":\"audio\"}");
  EXPECT_FALSE(fs::exists(store::meeting_audio_dir(data, b)));
  EXPECT_TRUE(fs::exists(store::meeting_audio_dir(data, a)));
  EXPECT_TRUE(fs::exists(store::meeting_audio_dir(data, live)));
  ok("purge_meetings", "{\"scope\":\"video\"}");
  EXPECT_FALSE(fs::exists(store::meeting_screen_dir(data, a)));
  EXPECT_FALSE(fs::exists(store::meeting_audio_dir(data, a)));

  EXPECT_EQ(ok("delete_meeting", "{\"id\":99999}"),
            "{\"meetings\":3,\"audio_bytes\":0,\"video_bytes\":0,\"transcript_bytes\":0,\"recorded_ms\":2000}");
  ok("delete_meeting", "{\"id\":" + std::to_string(b) + "}");
  ok("acknowledge_meeting_consent", "{\"screen\":false}");
  const auto totals = ok("purge_meetings", "{\"scope\":\"all\"}");
  EXPECT_EQ(totals, "{\"meetings\":1,\"audio_bytes\":0,\"video_bytes\":0,\"transcript_bytes\":0,\"recorded_ms\":0}");
  EXPECT_EQ(ok("meeting_consent"), "null");
  EXPECT_TRUE(fs::exists(store::meeting_audio_dir(data, live)));
}

// "Delete audio" and "Delete all" take every meeting that is not being recorded, whatever the clock
// says of its start: one stamped after now (the clock was set back since) and one of this very second.
TEST_F(Commands, DeletingEverythingTakesMeetingsTheClockCallsNewer) {
  const auto ahead = meeting(std::nullopt, true, false), now = meeting(std::nullopt, true, false);
  finish(ahead);
  finish(now);
  {
    auto db = ctx->services.store.lock();
    ASSERT_TRUE(db->execute("UPDATE meetings SET started_at = datetime('now', '+1 day') WHERE id = ?1", {ahead}));
    ASSERT_TRUE(db->execute("UPDATE meetings SET started_at = datetime('now') WHERE id = ?1", {now}));
  }
  ok("purge_meetings", "{\"scope\":\"audio\"}");
  for (const auto id : {ahead, now}) EXPECT_FALSE(fs::exists(store::meeting_audio_dir(data, id))) << id;
  ok("acknowledge_meeting_consent", "{\"screen\":false}");
  EXPECT_EQ(ok("purge_meetings", "{\"scope\":\"all\"}"),
            "{\"meetings\":0,\"audio_bytes\":0,\"video_bytes\":0,\"transcript_bytes\":0,\"recorded_ms\":0}");
  EXPECT_EQ(ok("meeting_consent"), "null");
}

// Recordings that cannot be removed (a read-only file system under the meeting's audio folder):
// neither the delete nor a purge answers success, and each meeting whose folder stays keeps its row,
// so nothing is left on disk without a record. Once the folder can go, the same commands finish.
TEST_F(Commands, MediaThatCannotBeRemovedKeepsItsMeeting) {
  const auto stuck = meeting(std::nullopt, true, true), other = meeting(std::nullopt, true, false);
  finish(stuck);
  finish(other);
  const auto audio = store::meeting_audio_dir(data, stuck);
  auto disk = std::make_unique<kivo::testing::TmpfsMount>(audio, 64 * 1024);
  if (!disk->mounted()) GTEST_SKIP() << disk->why_not();
  std::ofstream(audio / "recording.wav") << "RIFF";
  ASSERT_TRUE(disk->set_read_only(true));
  auto rows = [&] { return nlohmann::json::parse(ok("list_meetings")).size(); };
  const std::string kept = "(" + store::meeting_audio_rel_path(stuck) + ": Read-only file system)";
  ok("acknowledge_meeting_consent", "{\"screen\":false}");

  const struct {
    std::string command, args, error;
  } refused[] = {
      {"delete_meeting", "{\"id\":" + std::to_string(stuck) + "}",
       "the meeting's recordings could not be removed, so the meeting is kept " + kept},
      {"purge_meetings", "{\"scope\":\"video\"}", "1 meeting's recordings could not be removed and it is kept " + kept},
      {"purge_meetings", "{\"scope\":\"all\"}", "1 meeting's recordings could not be removed and it is kept " + kept},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.command + " " + c.args);
    auto a = call(c.command, c.args);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), c.error);
    EXPECT_TRUE(fs::exists(audio / "recording.wav"));
    // The meeting that stays keeps the consent it was recorded under.
    EXPECT_NE(ok("meeting_consent"), "null");
    auto db = ctx->services.store.lock();
    auto row = *store::get_meeting(*db, stuck);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->audio_dir, store::meeting_audio_rel_path(stuck));
  }
  // The purge still took what it could: the other meeting, files first, then its row.
  EXPECT_EQ(rows(), 1u);
  EXPECT_FALSE(fs::exists(store::meeting_audio_dir(data, other)));
  // The audio is tried first, so the stuck meeting is kept whole: its screen folder too.
  EXPECT_TRUE(fs::exists(store::meeting_screen_dir(data, stuck)));

  disk.reset();  // the folder can go now
  std::ofstream(audio / "recording.wav") << "RIFF";
  ok("delete_meeting", "{\"id\":" + std::to_string(stuck) + "}");
  EXPECT_FALSE(fs::exists(audio));
  EXPECT_FALSE(fs::exists(store::meeting_screen_dir(data, stuck)));
  EXPECT_EQ(rows(), 0u);
}

TEST_F(Commands, MediaUrl) {
  const auto id = meeting(std::nullopt, true);
  const std::string rel = store::meeting_audio_rel_path(id) + "/recording.wav";
  EXPECT_EQ(ok("media_url", "{\"relative\":\"" + rel + "\"}"), "\"kivo-media://localhost/" + rel + "\"");
  EXPECT_EQ(call("media_url", "{\"relative\":\"meetings\\\\1\\\\audio\\\\recording.wav\"}").error(),
            "not a media path this app serves");
  EXPECT_EQ(call("media_url", "{\"relative\":\"meetings/1/audio/mic.wav\"}").error(), "no such media file");
}

TEST_F(Commands, SetMeetingOptions) {
  Settings start = default_settings();
  start.meeting.calendar_feeds = {"https://example.test/a.ics"};
  start.meeting.keep_audio = true;
  ctx->shared_settings = std::make_shared<Guarded<Settings>>(start);
  ctx->config_path = data / "config.toml";
  int wakes = 0;
  ctx->wake_calendar = [&] { ++wakes; };

  // Refusals, in the order of the checks; nothing changes.
  const struct {
    std::string options, error;
  } refusals[] = {
      {"{\"loopback_role\":\"speakers\"}", "speakers is not one of communications, console or multimedia"},
      {"{\"loopback_device\":\"  \"}", "the speaker to record must be auto, default or a device id"},
      {"{\"detect_calls\":\"always\"}", "always is not one of off, notify or record"},
      {"{\"calendar_feeds\":[\"https://ok.test/x\",\"http://plain.test/y\"]}",
       "http://plain.test/y: the feed address must start with https://"},
      // The refused address is quoted with its secrets hidden.
      {"{\"calendar_feeds\":[\"http://ann:hunter2@plain.test/y?token=abc&view=week&u=9f8e7d6c5b4a39281706#z\"]}",
       "http://\u2022\u2022\u2022:\u2022\u2022\u2022@plain.test/"
       "y?token=\u2022\u2022\u2022&view=week&u=\u2022\u2022\u2022#z: "
       "the feed address must start with https://"},
      {"{\"calendar_feeds\":" +
           [] {
             nlohmann::json feeds = nlohmann::json::array();
             for (int i = 0; i <= 20; ++i) feeds.push_back("https://cal.test/" + std::to_string(i));
             return feeds.dump();
           }() +
           "}",
       "at most 20 calendar feeds can be kept"},
  };
  for (auto& r : refusals) EXPECT_EQ(call("set_meeting_options", "{\"options\":" + r.options + "}").error(), r.error);
  EXPECT_EQ(ctx->shared_settings->copy(), start);
  EXPECT_EQ(wakes, 0);

  // A partial object resets what it leaves out; the texts pass as sent; retention is read.
  auto answer = nlohmann::json::parse(ok(
      "set_meeting_options",
      "{\"options\":{\"loopback_role\":\" Console \",\"video_retention\":\" 14D \",\"audio_retention\":\"two weeks\","
      "\"calendar_feeds\":[\"webcal://cal.test/feed\"]}}"));
  const auto now = ctx->shared_settings->copy().meeting;
  EXPECT_FALSE(now.keep_audio);
  EXPECT_EQ(now.loopback_role, " Console ");
  EXPECT_EQ(now.video_retention, Retention::for_days(14));
  EXPECT_EQ(now.audio_retention, Retention::for_days(30));
  EXPECT_EQ(now.transcript_retention, Retention::for_days(90));
  EXPECT_EQ(now.calendar_feeds, std::vector<std::string>{"webcal://cal.test/feed"});
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(fs::exists(data / "config.toml"));
  EXPECT_EQ(answer["meeting"]["video_retention"], "14d");

  ok("set_meeting_options", "{\"options\":{\"calendar_feeds\":[\"webcal://cal.test/feed\"]}}");
  EXPECT_EQ(wakes, 1);  // the same feeds: no wake-up
  {
    nlohmann::json twenty = nlohmann::json::array();
    for (int i = 0; i < 20; ++i) twenty.push_back("https://cal.test/" + std::to_string(i));
    ok("set_meeting_options", "{\"options\":{\"calendar_feeds\":" + twenty.dump() + "}}");
    EXPECT_EQ(ctx->shared_settings->copy().meeting.calendar_feeds.size(), 20u);  // the limit itself is kept
    ok("set_meeting_options", "{\"options\":{\"calendar_feeds\":[\"webcal://cal.test/feed\"]}}");
    EXPECT_EQ(wakes, 3);  // two changes of the list
    wakes = 1;
  }

  // A save that fails leaves the change in force.
  std::ofstream(data / "not-a-folder") << "x";
  ctx->config_path = data / "not-a-folder" / "config.toml";
  auto failed = call("set_meeting_options", "{\"options\":{\"keep_audio\":true}}");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("the change is in force but could not be saved: ")) << failed.error();
  EXPECT_TRUE(ctx->shared_settings->copy().meeting.keep_audio);
  EXPECT_EQ(wakes, 2);  // feeds emptied
}

namespace {

// A loopback HTTPS server with a certificate authority made for this test only, serving one feed.
struct TestFeedServer {
  fs::path dir = kivo::testing::test_root() / "test-feed";
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
  std::atomic<int> requests{0};
  std::string body;
  // /slow.ics sends its first bytes, then holds the answer until released.
  std::mutex mu;
  std::condition_variable cv;
  int stalled = 0;
  bool released = false;

  bool start() {
    fs::create_directories(dir);
    const std::string d = dir.string();
    std::ofstream(d + "/san.cnf") << "subjectAltName=IP:127.0.0.1\n";
    const std::string cmd = "cd " + d +
                            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                            " -keyout ca.key -out ca.pem -days 2 -subj /CN=kivo-test-ca"
                            " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout srv.key"
                            " -out srv.csr -subj /CN=127.0.0.1 && openssl x509 -req -in srv.csr -CA ca.pem"
                            " -CAkey ca.key -CAcreateserial -out srv.pem -days 2 -extfile san.cnf >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return false;
    server = std::make_unique<httplib::SSLServer>((d + "/srv.pem").c_str(), (d + "/srv.key").c_str());
    server->Get("/feed.ics", [this](const httplib::Request& req, httplib::Response& res) {
      requests.fetch_add(1);
      if (req.has_header("If-None-Match") || req.has_header("If-Modified-Since")) res.status = 400;
      res.set_content(body, "text/calendar");
    });
    server->Get("/slow.ics", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100, "text/calendar", [this](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset == 0) {
          sink.write("BEGIN", 5);
          return true;
        }
        std::unique_lock lock(mu);
        ++stalled;
        cv.notify_all();
        cv.wait(lock, [this] { return released; });
        return false;
      });
    });
    port = server->bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server->listen_after_bind(); });
    return port > 0;
  }
  ~TestFeedServer() {
    {
      std::lock_guard lock(mu);
      released = true;
    }
    cv.notify_all();
    if (server) server->stop();
    if (thread.joinable()) thread.join();
    fs::remove_all(dir);
  }
};

}  // namespace

TEST_F(Commands, CalendarTestFeedCountsTheWindowAndNamesTheNextTimedEvent) {
  TestFeedServer feed;
  ASSERT_TRUE(feed.start());
  ctx->feed_fetch.ca_file = (feed.dir / "ca.pem").string();
  ctx->now_secs = [] { return std::int64_t{1'704'877'200}; };  // 2024-01-10 09:00:00 UTC
  auto vevent = [](std::string uid, std::string start, std::string rest = "") {
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:" + uid + "\r\nDTSTART" + start + "\r\n" + rest +
           "END:VEVENT\r\n";
  };
  feed.body = "BEGIN:VCALENDAR\r\n" + vevent("all-day", ";VALUE=DATE:20240111") + vevent("now", ":20240110T090000Z") +
              vevent("first", ":20240110T100000Z", "DTEND:20240110T103000Z\r\nATTENDEE;CN=Ann:mailto:a@x\r\n") +
              vevent("second", ":20240110T100000Z") + vevent("too-far", ":20240201T100000Z") + "END:VCALENDAR\r\n";
  const std::string base = "127.0.0.1:" + std::to_string(feed.port) + "/feed.ics";
  auto answer = nlohmann::ordered_json::parse(ok("calendar_test_feed", "{\"url\":\" webcal://" + base + "\"}"));
  EXPECT_EQ(answer["events"], 4);  // the one a month ahead is outside the window
  EXPECT_EQ(answer["next"], nlohmann::ordered_json::parse(
                                R"({"uid":"first","title":"first","start_ms":1704880800000,"end_ms":1704882600000,
                                   "attendees":["Ann"],"join_url":null})"));
  EXPECT_EQ(feed.requests.load(), 1);  // unconditional: no validators were sent
  // Only timed events in the future are next; a feed with none answers null.
  feed.body = "BEGIN:VCALENDAR\r\n" + vevent("all-day", ";VALUE=DATE:20240111") + "END:VCALENDAR\r\n";
  answer = nlohmann::ordered_json::parse(ok("calendar_test_feed", "{\"url\":\"https://" + base + "\"}"));
  EXPECT_EQ(answer["events"], 1);
  EXPECT_TRUE(answer["next"].is_null());
  // Errors: a refused address fetches nothing; a body that is not a calendar says why.
  EXPECT_EQ(call("calendar_test_feed", "{\"url\":\"http://" + base + "\"}").error(),
            "the feed address must start with https://");
  EXPECT_EQ(feed.requests.load(), 2);
  feed.body = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nEND:VCALENDAR\r\n";
  auto broken = call("calendar_test_feed", "{\"url\":\"https://" + base + "\"}");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("the feed could not be read: ")) << broken.error();
  EXPECT_TRUE(
      call("calendar_test_feed", "{}").error().starts_with("invalid args `url` for command `calendar_test_feed`"));
}

// A feed being tried out is read on a thread of its own: while slow servers hold every trial, the
// one command worker still answers other calls, a further trial is refused with a sentence, and
// the quit ends the trials under way.
TEST_F(Commands, FeedTrialsNeverHoldTheCommandWorkers) {
  TestFeedServer feed;
  ASSERT_TRUE(feed.start());
  ctx->feed_fetch.ca_file = (feed.dir / "ca.pem").string();
  ThreadGroup trials;
  ctx->start_thread = [&trials](std::string name, std::function<void(std::stop_token)> body) {
    return trials.start(std::move(name), std::move(body));
  };
  const ipc::Dispatcher dispatcher(std::shared_ptr<const ipc::Registry>(&registry, [](const ipc::Registry*) {}),
                                   std::make_shared<ipc::WorkerPool>(1));
  auto send = [&](const std::string& args) {
    auto answer = std::make_shared<std::promise<ipc::Answer>>();
    auto future = answer->get_future();
    ipc::Call c;
    c.command = "calendar_test_feed";
    c.args = ipc::Args::json(args);
    c.responder = ipc::Responder([answer](ipc::Answer a) { answer->set_value(std::move(a)); });
    EXPECT_TRUE(dispatcher.dispatch(std::move(c)));
    return future;
  };
  const std::string slow = "{\"url\":\"https://127.0.0.1:" + std::to_string(feed.port) + "/slow.ics\"}";
  std::vector<std::future<ipc::Answer>> held;
  for (int i = 0; i < kMaxFeedTrials; ++i) held.push_back(send(slow));
  {
    std::unique_lock lock(feed.mu);
    ASSERT_TRUE(feed.cv.wait_for(lock, std::chrono::seconds(30), [&] { return feed.stalled == kMaxFeedTrials; }));
  }
  auto quick = send("{\"url\":\"http://127.0.0.1/x.ics\"}");
  ASSERT_EQ(quick.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(quick.get(), std::unexpected(std::string("the feed address must start with https://")));
  auto refused = send(slow);
  ASSERT_EQ(refused.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(
      refused.get(),
      std::unexpected(std::string("other calendar feeds are still being tried; try again when they have answered")));
  for (auto& f : held) EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  trials.stop_and_join();
  for (auto& f : held) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(f.get(), std::unexpected(std::string("the feed could not be fetched: the read was stopped")));
  }
}
