// The calendar poll and the detect loop on fakes (the fetch, the clock, the call events, the start)
// over a real store: the poll's cache and validators, its error notification once per change, the
// meeting under way at its window edges, the reminder, the detect mode's warning, naming a recording
// once, notify / record / consent, auto-stop of only its own recording, cancelled occurrences, and
// the loop itself on a manual clock.
#include <filesystem>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kivo/core/thread.hpp"
#include "kivo/store/meetings.hpp"
#include "kivo/store/paths.hpp"
#include "kivo/testing/eventually.hpp"
#include "kivo/testing/log_capture.hpp"
#include "kivo/testing/sqlite_refusal.hpp"
#include "kivo/testing/threads.hpp"

#include "calendar/detector.hpp"

using namespace kivo;
using namespace kivo::desktop;
using kivo::testing::LogCapture;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kNow = 1'760'000'000;  // a fixed "now" for every test

const calendar::ZoneContext& utc_zones() {
  static const calendar::ZoneContext z{calendar::fixed_offset_zone("UTC", 0),
                                       [](std::string_view) { return std::nullopt; }};
  return z;
}

// A UTC time stamp of kNow + offset seconds, as an ICS DATE-TIME.
std::string ics_time(std::int64_t offset) {
  const std::time_t t = std::time_t(kNow + offset);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

struct Ev {
  std::string uid, title;
  std::int64_t start, end;
  std::string extra = {};
};
std::string ics(const std::vector<Ev>& events) {
  std::string s = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
  for (const auto& e : events)
    s += "BEGIN:VEVENT\r\nUID:" + e.uid + "\r\nSUMMARY:" + e.title + "\r\nDTSTART:" + ics_time(e.start) +
         "\r\nDTEND:" + ics_time(e.end) + "\r\n" + e.extra + "END:VEVENT\r\n";
  return s + "END:VCALENDAR\r\n";
}

class Host final : public meeting::MeetingHost {
 public:
  std::expected<void, std::string> emit(std::string_view e, const nlohmann::ordered_json& p) override {
    std::lock_guard lk(mu);
    events.emplace_back(std::string(e), p);
    return {};
  }
  void post_notification(std::string_view kind, std::string_view title, std::string_view body) override {
    std::lock_guard lk(mu);
    notes.push_back(std::string(kind) + "|" + std::string(title) + "|" + std::string(body));
  }
  std::vector<std::string> take_notes() {
    std::lock_guard lk(mu);
    return std::exchange(notes, {});
  }
  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
  std::vector<std::string> notes;
};

// A scripted feed server: per address, the next answers in order (the last one repeats).
struct FakeFeeds {
  std::map<std::string, std::vector<std::expected<calendar::FetchOutcome, calendar::FeedError>>> answers;
  std::vector<std::pair<std::string, std::optional<calendar::FeedValidators>>> requests;
  std::expected<calendar::FetchOutcome, calendar::FeedError> fetch(std::string_view address,
                                                                   const std::optional<calendar::FeedValidators>& v) {
    requests.emplace_back(std::string(address), v);
    auto& list = answers[std::string(address)];
    if (list.empty()) return std::unexpected(calendar::FeedError::fetch("no route to host"));
    auto a = list.front();
    if (list.size() > 1) list.erase(list.begin());
    return a;
  }
};

calendar::Fetched full(std::string body, std::optional<std::string> etag = std::nullopt) {
  return calendar::Fetched{std::move(body), std::move(etag), std::nullopt};
}

struct Detect : ::testing::Test {
  fs::path data;
  store::StoreHandle store;
  std::shared_ptr<Host> host = std::make_shared<Host>();
  std::shared_ptr<DetectorState> detector = std::make_shared<DetectorState>();
  std::shared_ptr<meeting::MeetingRecorder> recorder = std::make_shared<meeting::MeetingRecorder>();
  Settings settings = default_settings();
  FakeFeeds feeds;
  std::int64_t now = kNow;
  std::vector<meeting::MeetingStartRequest> starts;
  std::function<std::expected<meeting::MeetingState, meeting::MeetingStartError>()> start_answer;

  void SetUp() override {
    data = kivo::testing::test_root() /
           (std::string("detect-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(data);
    ASSERT_TRUE(store::create_data_folders(data));
    auto db = store::open_database(data / "kivo.sqlite");
    ASSERT_TRUE(db);
    store = store::StoreHandle(std::move(*db));
  }
  void TearDown() override { fs::remove_all(data); }

  PollContext poll_context() {
    PollContext p;
    p.detector = detector;
    p.feeds = [this] { return settings.meeting.calendar_feeds; };
    p.notify = [this](std::string_view t, std::string_view b) { host->post_notification("meeting", t, b); };
    p.fetch = [this](std::string_view a, const std::optional<calendar::FeedValidators>& v, std::stop_token) {
      return feeds.fetch(a, v);
    };
    p.now = [this] { return now; };
    p.zones = &utc_zones();
    return p;
  }
  DetectContext context() {
    DetectContext c;
    c.detector = detector;
    c.host = host;
    c.recorder = recorder;
    c.store = store;
    c.settings = [this] { return settings; };
    c.start = [this](const Settings&, meeting::MeetingStartRequest r) {
      starts.push_back(r);
      return start_answer();
    };
    c.poll = poll_context();
    c.now = [this] { return now; };
    return c;
  }
  void poll() { poll_calendar_feeds(poll_context()); }
  void calendar(std::vector<Ev> events) {
    settings.meeting.calendar_feeds = {"https://cal.example/secret-token/basic.ics"};
    feeds.answers["https://cal.example/secret-token/basic.ics"] = {full(ics(events))};
    poll();
  }
  // The status as `calendar_status` answers it, written from its field list.
  nlohmann::ordered_json status() {
    JsonWriter w;
    write_fields(w, calendar_status_snapshot(*detector, now));
    return nlohmann::ordered_json::parse(std::move(w).finish().value());
  }
  nlohmann::ordered_json detected() {
    return meeting::meeting_state_json(meeting::meeting_state_snapshot(*recorder))["detected"];
  }
  std::int64_t put_live(bool pending = true) {
    auto db = store.lock();
    auto id = store::insert_meeting(*db, store::NewMeeting{"m-test", "sherpa-onnx", "test", {}, {}, {}, {}, {}, false});
    EXPECT_TRUE(id);
    recorder->live.with([&](std::optional<meeting::LiveMeeting>& l) {
      l.emplace();
      l->info.id = *id;
      l->live_meeting_id = *id;
      l->calendar_title_pending = pending;
      l->session_flags = meeting::new_session_flags();
    });
    return *id;
  }
};

TEST_F(Detect, ThePollKeepsBodiesAsksConditionallyAndNotifiesOncePerChangeOfError) {
  LogCapture logs;
  const std::string feed = "webcal://cal.example/secret-token/basic.ics";
  const std::string https = "https://cal.example/secret-token/basic.ics";
  // No feeds: an empty calendar whatever was there.
  detector->calendar_events.with([&](auto& v) { v.events.push_back({}); });
  poll();
  EXPECT_EQ(status(), nlohmann::ordered_json::parse(R"({"fetched_at_ms":null,"error":null,"events":0,"upcoming":[]})"));

  settings.meeting.calendar_feeds = {feed};
  const auto body = ics({{"a", "One", 600, 1200}, {"b", "Two", 3600, 7200}, {"c", "Three", -7200, -3600}});
  feeds.answers[https] = {full(body, "\"v1\""), calendar::NotModified{},
                          std::unexpected(calendar::FeedError::fetch("couldn't connect to https://cal.example"))};
  poll();
  auto s = status();
  EXPECT_EQ(s["events"], 3);
  EXPECT_EQ(s["fetched_at_ms"], kNow * 1000);
  EXPECT_TRUE(s["error"].is_null());
  ASSERT_EQ(s["upcoming"].size(), 2u);  // the past one is not upcoming
  EXPECT_EQ(s["upcoming"][0]["title"], "One");
  EXPECT_EQ(feeds.requests.back().first, https);
  EXPECT_FALSE(feeds.requests.back().second);  // nothing kept yet: unconditional

  now += 300;  // not modified: the kept body is read again over the moved window
  poll();
  ASSERT_TRUE(feeds.requests.back().second);
  EXPECT_EQ(feeds.requests.back().second->etag, "\"v1\"");
  EXPECT_EQ(status()["fetched_at_ms"], (kNow + 300) * 1000);
  EXPECT_TRUE(logs.has("calendar feed unchanged since the last read"));

  now += 300;  // fails: one notification, the events and the old time stay
  poll();
  poll();  // the same error again: silent
  const std::string error = "the feed could not be fetched: couldn't connect to https://cal.example";
  EXPECT_EQ(host->take_notes(), std::vector<std::string>{"meeting|Kivo could not read your calendar|" + error});
  s = status();
  EXPECT_EQ(s["error"], error);
  EXPECT_EQ(s["events"], 3);
  EXPECT_EQ(s["fetched_at_ms"], (kNow + 300) * 1000);

  // A second feed that works: the calendar holds its events alone, the first error stays shown.
  const std::string other = "https://other.example/cal.ics";
  settings.meeting.calendar_feeds = {feed, other};
  feeds.answers[other] = {full(ics({{"x", "X", 100, 200}, {"y", "Y", 300, 400}}))};
  poll();
  s = status();
  EXPECT_EQ(s["events"], 2);
  EXPECT_EQ(s["error"], error);
  EXPECT_EQ(s["fetched_at_ms"], now * 1000);
  EXPECT_TRUE(host->take_notes().empty());

  // The failing feed removed: its cache entry goes, a clean poll clears the error and re-arms.
  settings.meeting.calendar_feeds = {other};
  poll();
  EXPECT_TRUE(status()["error"].is_null());
  EXPECT_EQ(detector->feed_cache.copy().count(feed), 0u);
  settings.meeting.calendar_feeds = {"http://plain.example/x.ics", other};
  poll();
  EXPECT_EQ(
      host->take_notes(),
      std::vector<std::string>{"meeting|Kivo could not read your calendar|the feed address must start with https://"});
  // A broken body is a parse error of that feed.
  feeds.answers[other] = {full("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nEND:VCALENDAR\r\n")};
  settings.meeting.calendar_feeds = {other};
  poll();
  EXPECT_EQ(logs.count("a calendar feed could not be parsed"), 1u);
  // The secret part of an address never reaches the log.
  for (const auto& line : logs.lines()) EXPECT_EQ(line.dump().find("secret-token"), std::string::npos) << line.dump();
}

TEST_F(Detect, TheMeetingUnderWayCountsFromTwoMinutesBeforeToFiveAfterAndSkipsAllDayAndCancelled) {
  calendar({{"early", "Early", -3000, 0},
            {"a", "A", 120, 600},
            {"b", "B", 120, 900},
            {"gone", "Gone", 60, 900, "STATUS:CANCELLED\r\n"}});
  struct Case {
    std::int64_t at;
    std::optional<std::string> title;
  };
  for (const Case& c : std::vector<Case>{{-3121, std::nullopt},
                                         {-3120, "Early"},
                                         {-1, "Early"},
                                         {0, "B"},  // two share the latest start: the later in the list
                                         {1200, "B"},
                                         {1201, std::nullopt}}) {
    auto m = find_current_meeting(*detector, kNow + c.at);
    EXPECT_EQ(m ? std::optional<std::string>(m->title) : std::nullopt, c.title) << c.at;
  }
  EXPECT_EQ(find_current_meeting(*detector, kNow + 300)->title, "B");
}

TEST_F(Detect, OneReminderPerOccurrenceTwoMinutesAheadNoneForCancelledOrWhenOff) {
  calendar({{"gone", "Cancelled sync", 100, 400, "STATUS:CANCELLED\r\n"}, {"s", "Standup", 121, 900}});
  settings.meeting.detect_calls = "notify";
  DetectLoop loop(context());
  loop.check_meeting_reminder();
  EXPECT_TRUE(host->take_notes().empty());  // t = 121; the cancelled one is never looked at
  now += 1;
  loop.check_meeting_reminder();
  loop.check_meeting_reminder();
  EXPECT_EQ(host->take_notes(), std::vector<std::string>{"meeting|Standup starts in 2 minutes|"});
  poll();  // polled again: still reminded once
  loop.check_meeting_reminder();
  EXPECT_TRUE(host->take_notes().empty());
  calendar({{"s", "Standup", 60, 900}});  // moved: a new pair, and 60 s is "in 1 minute"
  loop.check_meeting_reminder();
  EXPECT_EQ(host->take_notes(), std::vector<std::string>{"meeting|Standup starts in 1 minute|"});
  settings.meeting.detect_calls = "off";
  calendar({{"n", "Next", 30, 900}});
  loop.check_meeting_reminder();
  EXPECT_TRUE(host->take_notes().empty());
}

TEST_F(Detect, AnUnknownDetectModeWarnsOnceAndReadsAsOff) {
  LogCapture logs;
  DetectModeReader r;
  EXPECT_EQ(r.read("Record "), DetectMode::record);
  EXPECT_EQ(r.read("sometimes"), DetectMode::off);
  EXPECT_EQ(r.read("sometimes"), DetectMode::off);
  EXPECT_EQ(r.read("  "), DetectMode::off);
  EXPECT_EQ(r.read("sometimes"), DetectMode::off);  // read again after another value: warned again
  auto w = logs.with("unrecognised detect_calls; treating it as off");
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0]["value"], "sometimes");
}

TEST_F(Detect, NotifyShowsTheCallAndBrowsersCountOnlyWithAJoinLinkUnderWay) {
  LogCapture logs;
  settings.meeting.detect_calls = "notify";
  DetectLoop loop(context());
  loop.call_event(platform::CallDetected{"zoom.exe", "communications"});
  EXPECT_EQ(detected(),
            nlohmann::ordered_json::parse(R"({"exe":"zoom.exe","app":"Zoom","title":null,"attendees":[]})"));
  EXPECT_EQ(host->take_notes(), std::vector<std::string>{"meeting|Call detected|Call in Zoom"});
  loop.call_event(platform::CallEnded{});
  EXPECT_TRUE(detected().is_null());

  loop.call_event(platform::CallDetected{"msedge.exe", "console"});
  EXPECT_TRUE(detected().is_null());
  EXPECT_TRUE(logs.has("browser audio with no meeting on the calendar; ignored"));
  // A cancelled meeting with a link does not count either.
  calendar({{"c", "Cancelled", -60, 600, "STATUS:CANCELLED\r\nURL:https://meet.google.com/abc-defg-hij\r\n"}});
  loop.call_event(platform::CallDetected{"msedge.exe", "console"});
  EXPECT_TRUE(detected().is_null());
  calendar({{"w", "Weekly sync", -60, 600,
             "URL:https://meet.google.com/abc-defg-hij\r\nATTENDEE;CN=Ann:mailto:ann@example.com\r\n"}});
  loop.call_event(platform::CallDetected{"msedge.exe", "console"});
  EXPECT_EQ(detected()["title"], "Weekly sync");
  EXPECT_EQ(detected()["attendees"], nlohmann::ordered_json::array({"Ann"}));
  EXPECT_EQ(host->take_notes(), std::vector<std::string>{"meeting|Call detected|Weekly sync in Edge"});
  // Titles never reach the log.
  for (const auto& line : logs.lines()) EXPECT_EQ(line.dump().find("Weekly sync"), std::string::npos) << line.dump();
  // Off, or an application that is not a call application: nothing.
  settings.meeting.detect_calls = "off";
  loop.call_event(platform::CallEnded{});
  loop.call_event(platform::CallDetected{"zoom.exe", "communications"});
  settings.meeting.detect_calls = "notify";
  loop.call_event(platform::CallDetected{"notepad.exe", "communications"});
  EXPECT_TRUE(detected().is_null());
}

TEST_F(Detect, RecordStartsARecordingAndTheCallsEndStopsOnlyThatOne) {
  settings.meeting.detect_calls = "auto";
  DetectLoop loop(context());
  std::int64_t live_id = 0;
  start_answer = [&]() -> std::expected<meeting::MeetingState, meeting::MeetingStartError> {
    live_id = put_live();
    return meeting::meeting_state_snapshot(*recorder);
  };
  loop.call_event(platform::CallDetected{"ms-teams.exe", "communications"});
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].title, "Call in Teams");
  EXPECT_EQ(starts[0].app, "Teams");
  EXPECT_FALSE(starts[0].screen);
  EXPECT_FALSE(starts[0].named_from_calendar);
  EXPECT_EQ(loop.detect_started_meeting(), live_id);
  // A call while recording changes nothing.
  loop.call_event(platform::CallDetected{"zoom.exe", "communications"});
  EXPECT_EQ(starts.size(), 1u);
  loop.call_event(platform::CallEnded{});
  EXPECT_TRUE(recorder->live.copy()->stop.is_cancelled());
  EXPECT_FALSE(loop.detect_started_meeting());

  // Stopped by hand and another started by hand: the call's end leaves that one alone.
  recorder->live.with([](std::optional<meeting::LiveMeeting>& l) { l.reset(); });
  loop.call_event(platform::CallDetected{"ms-teams.exe", "communications"});
  recorder->live.with([](std::optional<meeting::LiveMeeting>& l) { l.reset(); });
  put_live();
  loop.call_event(platform::CallEnded{});
  EXPECT_FALSE(recorder->live.copy()->stop.is_cancelled());
  EXPECT_TRUE(host->take_notes().empty());
}

TEST_F(Detect, RefusedStartsShowThePromptWithTheirNotification) {
  LogCapture logs;
  settings.meeting.detect_calls = "record";
  DetectLoop loop(context());
  using K = meeting::MeetingStartError::Kind;
  struct Case {
    K kind;
    std::string note;
  };
  for (const auto& c : std::vector<Case>{{K::consent_required, "meeting|Kivo needs your consent|Call in Zoom"},
                                         {K::no_model, "meeting|Recording did not start|no speech model is loaded"}}) {
    start_answer = [&] { return std::unexpected(meeting::MeetingStartError(c.kind)); };
    loop.call_event(platform::CallDetected{"zoom.exe", "communications"});
    EXPECT_EQ(detected()["app"], "Zoom");
    EXPECT_EQ(host->take_notes(), std::vector<std::string>{c.note});
    EXPECT_FALSE(loop.detect_started_meeting());
  }
  auto w = logs.with("a detected call could not be recorded: no speech model is loaded");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0]["code"], "no-model");
  EXPECT_TRUE(dismiss_detected_call(*host, *recorder).detected == std::nullopt);
}

TEST_F(Detect, ARecordingStartedByHandIsNamedOnceFromTheMeetingThatComesUp) {
  const auto id = put_live();
  DetectLoop loop(context());
  calendar({{"m", "Planning", 600, 1800, "ATTENDEE;CN=Ann:mailto:a@x\r\nATTENDEE;CN=Bo:mailto:b@x\r\n"},
            {"l", "Later", 900, 2000}});
  EXPECT_TRUE(loop.half_second_tick());
  EXPECT_EQ(recorder->live.copy()->info.title, std::nullopt);  // not under way yet
  now += 480;                                                  // two minutes before its start
  EXPECT_TRUE(loop.half_second_tick());
  EXPECT_EQ(recorder->live.copy()->info.title, "Planning");
  {
    auto db = store.lock();
    auto row = store::get_meeting(*db, id);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->title, "Planning");
    EXPECT_EQ((*row)->attendees, "Ann, Bo");
  }
  now += 600;  // another meeting is under way later: the name stays
  EXPECT_TRUE(loop.half_second_tick());
  EXPECT_EQ(recorder->live.copy()->info.title, "Planning");
  detector->stop->store(true);
  EXPECT_FALSE(loop.half_second_tick());
}

// The naming's write runs in the detection loop, not in a command: a refused write is said in the
// log once, the live view keeps the name it had, the row keeps its title and attendees together
// (never one without the other), and a later tick names the recording once the write goes through.
TEST_F(Detect, ANamingTheDatabaseRefusesChangesNothingAndIsTriedAgain) {
  using Refusal = kivo::testing::SqliteRefusal;
  struct Case {
    const char* label;
    Refusal refusal;
  };
  const Case cases[] = {
      {"title refused", {SQLITE_UPDATE, "meetings", "title"}},
      {"attendees refused after the title", {SQLITE_UPDATE, "meetings", "attendees"}},
      {"every write refused", {Refusal::kEveryWrite, "meetings"}},
  };
  calendar({{"m", "Planning", -60, 1800, "ATTENDEE;CN=Ann:mailto:a@x\r\nATTENDEE;CN=Bo:mailto:b@x\r\n"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto id = put_live();
    DetectLoop loop(context());
    auto row = [&] {
      auto db = store.lock();
      auto r = store::get_meeting(*db, id);
      EXPECT_TRUE(r && *r);
      return std::pair{(*r)->title, (*r)->attendees};
    };
    const auto before = row();
    const auto events_before = host->events.size();
    LogCapture logs;
    {
      auto db = store.lock();
      kivo::testing::refuse_statements(db->raw(), &c.refusal);
    }
    EXPECT_TRUE(loop.half_second_tick());
    EXPECT_TRUE(loop.half_second_tick());
    {
      auto db = store.lock();
      kivo::testing::refuse_statements(db->raw(), nullptr);
    }
    EXPECT_EQ(recorder->live.copy()->info.title, std::nullopt) << "the live view shows no name that is not stored";
    EXPECT_EQ(row(), before);
    EXPECT_EQ(host->events.size(), events_before) << "no state sent for a name that was not stored";
    auto warned = logs.with("could not name the meeting from the calendar");
    ASSERT_EQ(warned.size(), 1u) << "said once, not at every tick";
    EXPECT_EQ(warned[0]["meeting"], id);
    EXPECT_NE(warned[0]["error"].get<std::string>().find("not authorized"), std::string::npos) << warned[0].dump();

    EXPECT_TRUE(loop.half_second_tick());
    EXPECT_EQ(recorder->live.copy()->info.title, "Planning");
    EXPECT_EQ(row(), (std::pair<std::optional<std::string>, std::optional<std::string>>{"Planning", "Ann, Bo"}));
    EXPECT_EQ(logs.count("meeting named from the calendar"), 1u);
  }
}

TEST_F(Detect, TheLoopPollsAtStartOnRequestAndEveryFiveMinutesOnItsClock) {
  ManualClock clock;
  settings.meeting.calendar_feeds = {"https://cal.example/a.ics"};
  std::atomic<int> fetches{0};
  auto ctx = context();
  ctx.clock = &clock;
  ctx.poll.fetch = [&](std::string_view, const std::optional<calendar::FeedValidators>&,
                       std::stop_token) -> std::expected<calendar::FetchOutcome, calendar::FeedError> {
    fetches.fetch_add(1);
    return full(ics({}));
  };
  auto [calls_tx, calls_rx] = chan::bounded<platform::CallEvent>(platform::kCallChannelCapacity);
  DetectLoop loop(std::move(ctx));
  auto rx = std::make_shared<chan::Receiver<platform::CallEvent>>(std::move(calls_rx));
  auto thread = spawn("kivo-detect", [&loop, rx] { loop.run(std::move(*rx)); });
  ASSERT_TRUE(thread);
  auto settle = [&] {
    while (!clock.has_waiter("kivo-detect") || clock.has_due_waiter()) std::this_thread::yield();
  };
  settle();
  ASSERT_TRUE(kivo::testing::eventually([&] { return fetches.load() == 1; }));  // the poll at start
  detector->request_poll();
  ASSERT_TRUE(kivo::testing::eventually([&] { return fetches.load() == 2; }));
  settle();
  clock.advance(std::chrono::seconds(299));
  settle();
  ASSERT_TRUE(kivo::testing::eventually([] { return kivo::testing::none_running("kivo-cal-poll"); }));
  EXPECT_EQ(fetches.load(), 2);
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(kivo::testing::eventually([&] { return fetches.load() == 3; }));
  settle();
  calls_tx = {};  // the call monitor went away: logged, the loop goes on
  detector->stop->store(true);
  clock.advance(std::chrono::milliseconds(500));
  thread->join();
  EXPECT_EQ(fetches.load(), 3);
}

// A TCP listener on 127.0.0.1 that takes connections and never says a word, until released; after
// that it closes each connection at once.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::lock_guard lk(mu_);
        ++accepted;
        if (released_)
          ::close(c);
        else
          open_.push_back(c);
      }
    });
  }
  ~SilentServer() {
    release();
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  void release() {
    std::lock_guard lk(mu_);
    released_ = true;
    for (int c : open_) ::close(c);
    open_.clear();
  }
  int count() {
    std::lock_guard lk(mu_);
    return accepted;
  }
  int port = 0;

 private:
  int fd_ = -1;
  int accepted = 0;
  bool released_ = false;
  std::vector<int> open_;
  std::mutex mu_;
  std::thread thread_;
};

TEST_F(Detect, DetectionKeepsItsCadenceWhileAFeedNeverAnswers) {
  SilentServer server;
  ManualClock clock;
  settings.meeting.detect_calls = "notify";
  settings.meeting.calendar_feeds = {"https://127.0.0.1:" + std::to_string(server.port) + "/cal.ics"};
  detector->calendar_events.with([&](CalendarEvents& c) {
    c.events = {calendar::CalendarEvent{"s", "Standup", {}, std::nullopt, kNow + 100, kNow + 900, false, false}};
  });
  auto ctx = context();
  ctx.clock = &clock;
  ctx.poll.fetch = nullptr;  // the real fetch, over the network
  auto [calls_tx, calls_rx] = chan::bounded<platform::CallEvent>(platform::kCallChannelCapacity);
  DetectLoop loop(std::move(ctx));
  auto rx = std::make_shared<chan::Receiver<platform::CallEvent>>(std::move(calls_rx));
  auto thread = spawn("kivo-detect", [&loop, rx] { loop.run(std::move(*rx)); });
  ASSERT_TRUE(thread);
  auto settle = [&] {
    return kivo::testing::eventually([&] { return clock.has_waiter("kivo-detect") && !clock.has_due_waiter(); });
  };
  auto noted = [&](const std::string& note) {
    return kivo::testing::eventually([&] {
      std::lock_guard lk(host->mu);
      return std::find(host->notes.begin(), host->notes.end(), note) != host->notes.end();
    });
  };
  // The poll at start is connected and waits for an answer that never comes.
  ASSERT_TRUE(kivo::testing::eventually([&] { return server.count() == 1; }));
  // Meanwhile a call is noticed, and the half-second tick reminds of the meeting.
  ASSERT_TRUE(calls_tx.try_send(platform::CallDetected{"zoom.exe", "communications"}));
  ASSERT_TRUE(kivo::testing::eventually([&] { return !detected().is_null(); }));
  EXPECT_EQ(detected()["app"], "Zoom");
  ASSERT_TRUE(settle());
  clock.advance(std::chrono::milliseconds(500));
  EXPECT_TRUE(noted("meeting|Standup starts in 2 minutes|"));
  // The five-minute poll comes due while the first still waits: it is queued, the loop goes on.
  ASSERT_TRUE(settle());
  clock.advance(std::chrono::seconds(300));
  ASSERT_TRUE(settle());
  EXPECT_EQ(server.count(), 1);
  ASSERT_TRUE(calls_tx.try_send(platform::CallEnded{}));
  ASSERT_TRUE(kivo::testing::eventually([&] { return detected().is_null(); }));
  // The feed gives up: the first poll fails, the queued one runs and fails at once.
  server.release();
  ASSERT_TRUE(kivo::testing::eventually([&] { return server.count() == 2; }));
  ASSERT_TRUE(kivo::testing::eventually([&] { return detector->last_error.copy().has_value(); }));
  const std::string error = detector->last_error.copy().value_or("");
  EXPECT_TRUE(error.starts_with("the feed could not be fetched: ")) << error;
  EXPECT_TRUE(noted("meeting|Kivo could not read your calendar|" + error));
  detector->stop->store(true);
  ASSERT_TRUE(settle());
  clock.advance(std::chrono::milliseconds(500));
  thread->join();
  EXPECT_EQ(kivo::testing::thread_count("kivo-cal-poll"), 0u);
}

// The feeds are replaced while a poll waits on the first of three that never answer: that poll
// stops without reading the other two or keeping anything, and the new list is read at once.
TEST_F(Detect, APollOfFeedsThatWereReplacedStopsAndTheNewListIsRead) {
  SilentServer server;
  ManualClock clock;
  const std::string slow = "https://127.0.0.1:" + std::to_string(server.port);
  const std::string good = "https://cal.example/new.ics";
  std::mutex settings_mu;
  settings.meeting.calendar_feeds = {slow + "/a.ics", slow + "/b.ics", slow + "/c.ics"};
  auto ctx = context();
  ctx.clock = &clock;
  ctx.poll.feeds = [&] {
    std::lock_guard lk(settings_mu);
    return settings.meeting.calendar_feeds;
  };
  std::atomic<int> good_reads{0};
  ctx.poll.fetch = [&](std::string_view address, const std::optional<calendar::FeedValidators>& v,
                       std::stop_token stop) -> std::expected<calendar::FetchOutcome, calendar::FeedError> {
    if (address == good) {
      good_reads.fetch_add(1);
      return full(ics({{"n", "New standup", 600, 1200}}));
    }
    calendar::FetchOptions options;  // the real fetch, over the network
    options.stop = std::move(stop);
    return calendar::fetch_feed(address, v, options);
  };
  auto [calls_tx, calls_rx] = chan::bounded<platform::CallEvent>(platform::kCallChannelCapacity);
  DetectLoop loop(std::move(ctx));
  auto rx = std::make_shared<chan::Receiver<platform::CallEvent>>(std::move(calls_rx));
  auto thread = spawn("kivo-detect", [&loop, rx] { loop.run(std::move(*rx)); });
  ASSERT_TRUE(thread);
  // However the test ends: the slow feeds give up, and the loop is stopped and seen to end.
  struct EndLoop {
    SilentServer& server;
    DetectorState& detector;
    ManualClock& clock;
    ~EndLoop() {
      server.release();
      detector.stop->store(true);
      while (kivo::testing::thread_count("kivo-detect") > 0) {
        clock.advance(std::chrono::milliseconds(500));
        std::this_thread::yield();
      }
    }
  } end_loop{server, *detector, clock};
  // The poll at start is connected to the first slow feed and waits.
  ASSERT_TRUE(kivo::testing::eventually([&] { return server.count() == 1; }));
  {
    std::lock_guard lk(settings_mu);
    settings.meeting.calendar_feeds = {good};
  }
  detector->feeds_replaced();
  ASSERT_TRUE(kivo::testing::eventually([&] { return status()["events"] == 1; })) << status().dump();
  const auto s = status();
  EXPECT_EQ(s["upcoming"][0]["title"], "New standup");
  EXPECT_EQ(s["fetched_at_ms"], kNow * 1000);
  EXPECT_TRUE(s["error"].is_null());
  EXPECT_EQ(good_reads.load(), 1);
  EXPECT_EQ(server.count(), 1);             // the other two old feeds were never asked
  EXPECT_TRUE(host->take_notes().empty());  // a stopped read is no error of the calendar
  EXPECT_EQ(detector->feed_cache.copy().size(), 1u);
}

}  // namespace
