#include "kivo/core/log.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kivo/core/fields.hpp"
#include "kivo/core/settings.hpp"
#include "kivo/core/thread.hpp"
#include "kivo/testing/fresh_dir.hpp"
#include "kivo/testing/small_disk.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kivo::log::Filter;
using kivo::log::Level;

namespace {

using kivo::testing::fresh_dir;

std::vector<nlohmann::json> read_lines(const fs::path& file) {
  std::vector<nlohmann::json> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));  // throws if not JSON
  return out;
}

std::chrono::system_clock::time_point utc(int y, unsigned m, unsigned d, int hh, int mm, int ss, int ms) {
  using namespace std::chrono;
  return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss} + milliseconds{ms};
}

kivo::log::Options with_filter(const char* directives) {
  kivo::log::Options o;
  o.filter = Filter::parse(directives);
  return o;
}

// The program's log pipeline writing "info" and above into `dir`, its clock standing at `wall`.
struct LogAtFixedTime {
  kivo::ManualClock clock;
  kivo::log::LogWriterGuard guard;
  LogAtFixedTime(const fs::path& dir, std::chrono::system_clock::time_point wall) {
    clock.set_wall(wall);
    auto opts = with_filter("info");
    opts.clock = &clock;
    guard = kivo::log::init_logging(dir, opts);
  }
};

// A record with one field of each kind a log line takes.
struct Probe {
  std::string name = "m\u00e9";
  std::optional<std::int32_t> x;
  std::optional<std::uint32_t> width = 640;
  kivo::InjectionMode injection = kivo::InjectionMode::clipboard;
  std::optional<kivo::InjectionMode> fallback;
  kivo::Retention keep = kivo::Retention::for_days(7);
  std::string token = "secret";
  std::filesystem::path folder = "/tmp/a b";
  double ratio = 0.25;
  bool on = true;
};
template <class F>
void describe(F& f, Probe& r) {
  f.record("Probe");
  f("name", r.name);
  f("x", r.x);
  f("width", r.width);
  f("injection", r.injection);
  f("fallback", r.fallback);
  f("keep", r.keep);
  f("token", r.token, kivo::field_secret);
  f("folder", r.folder, kivo::field_alias("dir"));
  f("ratio", r.ratio);
  f("on", r.on);
}

}  // namespace

TEST(LogFilter, DirectivesAndTheEnvironment) {
  struct Case {
    const char* env;  // nullptr: unset
    Level level;
    const char* target;
    bool passes;
  };
  const Case cases[] = {
      {nullptr, Level::info, "kivo_core", true},
      {nullptr, Level::info, "kivo_core::settings", true},
      {nullptr, Level::info, "kivo_meeting", false},
      {nullptr, Level::warn, "kivo_meeting", true},
      {nullptr, Level::debug, "kivo_store", false},
      {nullptr, Level::info, "kivo_desktop_lib::commands", true},
      {"debug", Level::debug, "kivo_meeting", true},
      {"debug", Level::trace, "kivo_meeting", false},
      {"kivo_core=loud", Level::info, "kivo_core", true},  // whole value discarded: default text
      {"kivo_core=loud", Level::info, "kivo_meeting", false},
      {"", Level::info, "kivo_core", false},  // an empty list, not the default text
      {"", Level::error, "kivo_core", true},
      {"off", Level::error, "kivo_core", false},
      {"warn,kivo=debug,kivo_store=error", Level::debug, "kivo_text", true},
      {"warn,kivo=debug,kivo_store=error", Level::warn, "kivo_store::history", false},
      {"warn,kivo=debug,kivo_store=error", Level::info, "llama", false},
      {",,kivo_core=trace,,", Level::trace, "kivo_core", true},
      {"kivo_core=trace", Level::error, "kivo_store", false},  // no bare level: unmatched targets off
      {"\xff", Level::info, "kivo_core", true},                // not valid UTF-8: default text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + " " + c.target);
    if (c.env)
      ::setenv("KIVO_LOG", c.env, 1);
    else
      ::unsetenv("KIVO_LOG");
    EXPECT_EQ(Filter::from_env().allows(c.level, c.target), c.passes);
  }
  ::unsetenv("KIVO_LOG");
}

TEST(Log, LinesAreOneJsonObjectEachWithTheFixedKeyOrder) {
  auto dir = fresh_dir("format");
  kivo::ManualClock clock;
  clock.set_wall(utc(2026, 12, 14, 1, 6, 20, 123) + 456us);
  auto opts = with_filter("info");
  opts.clock = &clock;
  auto guard = kivo::log::init_logging(dir, opts);
  kivo::log::info("a \"quoted\"\\ line\nwith a break",
                  {{"count", 3},
                   {"ratio", 0.5},
                   {"nan", std::nan("")},
                   {"ok", true},
                   {"name", std::string("m\u00e9")},
                   {"none", nullptr},
                   {"bad", "\xc3"}},
                  "kivo_store::history");
  guard.flush();
  auto file = dir / "kivo.log.2026-12-14";
  std::ifstream in(file);
  std::string raw;
  std::getline(in, raw);
  EXPECT_EQ(raw.substr(0, 61), R"({"timestamp":"2026-12-14T01:06:20.123456Z","level":"INFO","me)");
  auto lines = read_lines(file);
  ASSERT_EQ(lines.size(), 1u);
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(raw);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "level", "message", "count", "ratio", "nan", "ok", "name",
                                            "none", "bad", "target"}));
  EXPECT_EQ(j["message"], "a \"quoted\"\\ line\nwith a break");
  EXPECT_EQ(j["count"], 3);
  EXPECT_EQ(j["ratio"], 0.5);
  EXPECT_TRUE(j["nan"].is_null());
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["name"], "m\u00e9");
  EXPECT_EQ(j["bad"], "\ufffd");
  EXPECT_EQ(j["target"], "kivo_store::history");
}

// A record logged by its field list writes the line its fields written out by hand would: every field
// under its key in order, enumerations and retentions as their texts, absent values as null, and the
// secret field left out.
TEST(Log, ARecordsFieldsAreTheFieldsOfItsLine) {
  auto dir = fresh_dir("record");
  LogAtFixedTime logs(dir, utc(2026, 12, 14, 8, 0, 0, 0));
  const Probe p;
  kivo::log::info("probe", kivo::log_fields(p), "kivo_core");
  kivo::log::info("probe",
                  {{"name", p.name},
                   {"x", nullptr},
                   {"width", 640u},
                   {"injection", "clipboard"},
                   {"fallback", nullptr},
                   {"keep", "7d"},
                   {"folder", p.folder},
                   {"ratio", 0.25},
                   {"on", true}},
                  "kivo_core");
  kivo::GraphOptions g;
  g.inference_minutes = 17;
  g.read_notes = false;
  kivo::log::info("graph", kivo::log_fields(g), "kivo_core");
  logs.guard.flush();
  std::ifstream in(dir / "kivo.log.2026-12-14");
  std::string by_list, by_hand, graph;
  std::getline(in, by_list);
  std::getline(in, by_hand);
  std::getline(in, graph);
  EXPECT_EQ(by_list, by_hand);
  EXPECT_EQ(by_list.find("secret"), std::string::npos);

  const auto j = nlohmann::ordered_json::parse(graph);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  std::vector<std::string> expected = {"timestamp", "level", "message"};
  for (const auto& f : kivo::field_names<kivo::GraphOptions>().fields) expected.emplace_back(f.key);
  expected.emplace_back("target");
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(j["inference_minutes"], 17);
  EXPECT_EQ(j["read_notes"], false);
  EXPECT_EQ(j["enabled"], g.enabled);
}

// Every line is valid JSON whatever bytes a field carries: forms a loose decoder would pass on (an
// overlong slash, an encoded surrogate, a code point above U+10FFFF) are replaced like any bad byte.
TEST(Log, IllFormedUtf8InAFieldNeverBreaksTheLine) {
  auto dir = fresh_dir("bad-utf8");
  LogAtFixedTime logs(dir, utc(2026, 12, 14, 1, 6, 20, 0));
  kivo::log::info("bytes",
                  {{"overlong", "a\xC0\xAF"},
                   {"surrogate", "\xED\xA0\x80"},
                   {"high", "\xF4\x90\x80\x80"},
                   {"cut", "\xE2\x82z"},
                   {"del", "x\x7f"}},
                  "kivo_core");
  logs.guard.flush();
  auto lines = read_lines(dir / "kivo.log.2026-12-14");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["overlong"], "a\ufffd\ufffd");
  EXPECT_EQ(lines[0]["surrogate"], "\ufffd\ufffd\ufffd");
  EXPECT_EQ(lines[0]["high"], "\ufffd\ufffd\ufffd\ufffd");
  EXPECT_EQ(lines[0]["cut"], "\ufffdz");
  EXPECT_EQ(lines[0]["del"], "x\x7f");
}

// Outside text in a field is written up to a bound, cut where a character ends, with its length.
TEST(Log, LongTextFieldsAreCutAtACharacterWithTheirLength) {
  constexpr std::size_t kMaxFieldText = 8192;  // the logger's bound
  auto dir = fresh_dir("long-field");
  LogAtFixedTime logs(dir, utc(2026, 12, 14, 1, 6, 20, 0));
  const std::string huge(1'000'000, 'z');
  // Two-byte characters placed so the bound falls inside one of them.
  const std::string wide = std::string(kMaxFieldText - 1, 'a') + "éé";
  const std::string fits(kMaxFieldText, 'b');
  kivo::log::info("fields", {{"huge", huge}, {"wide", std::string_view(wide)}, {"fits", fits}}, "kivo_core");
  logs.guard.flush();
  const auto file = dir / "kivo.log.2026-12-14";
  EXPECT_LT(fs::file_size(file), 4 * kMaxFieldText);
  auto lines = read_lines(file);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["huge"], std::string(kMaxFieldText, 'z') + "… [1000000 bytes in all]");
  EXPECT_EQ(lines[0]["wide"],
            std::string(kMaxFieldText - 1, 'a') + "… [" + std::to_string(wide.size()) + " bytes in all]");
  EXPECT_EQ(lines[0]["fits"], fits);
}

TEST(Log, FilteredOutEventsAreNotFormatted) {
  auto dir = fresh_dir("filtered");
  auto guard = kivo::log::init_logging(dir, with_filter("warn"));
  auto before = kivo::log::stats().formatted;
  for (int i = 0; i < 100; ++i) kivo::log::info("hidden", {{"i", i}}, "kivo_core");
  EXPECT_EQ(kivo::log::stats().formatted, before);
  kivo::log::warn("shown", {}, "kivo_core");
  EXPECT_EQ(kivo::log::stats().formatted, before + 1);
}

TEST(Log, AStalledWriterNeverBlocksTheEmitter) {
  auto dir = fresh_dir("stalled");
  auto opts = with_filter("info");
  opts.queue_capacity = 100;
  auto guard = kivo::log::init_logging(dir, opts);
  kivo::log::pause_writer_for_tests(true);
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 150; ++i) kivo::log::info("line", {{"i", i}}, "kivo_core");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s) << "emitting waited for the writer";
  EXPECT_EQ(kivo::log::stats().dropped, 50u);
  kivo::log::pause_writer_for_tests(false);
  guard.flush();
  auto lines = read_lines(dir / kivo::log::file_name_for(std::chrono::system_clock::now()));
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_EQ(lines.front()["i"], 0);
  EXPECT_EQ(lines.back()["i"], 99);  // the first ones kept, the new ones dropped
}

TEST(Log, MidnightStartsANewDailyFileAndARestartAppends) {
  auto dir = fresh_dir("midnight");
  kivo::ManualClock clock;
  clock.set_wall(utc(2026, 12, 14, 23, 59, 59, 999));
  auto opts = with_filter("info");
  opts.clock = &clock;
  {
    auto guard = kivo::log::init_logging(dir, opts);
    kivo::log::info("before midnight", {}, "kivo_core");
    guard.flush();
    clock.set_wall(utc(2026, 12, 15, 0, 0, 0, 0));
    kivo::log::info("after midnight", {}, "kivo_core");
    guard.flush();
  }
  auto day1 = read_lines(dir / "kivo.log.2026-12-14");
  auto day2 = read_lines(dir / "kivo.log.2026-12-15");
  ASSERT_EQ(day1.size(), 1u);
  ASSERT_EQ(day2.size(), 1u);
  EXPECT_EQ(day1[0]["message"], "before midnight");
  EXPECT_EQ(day2[0]["message"], "after midnight");

  // A second start on the same day continues the file.
  auto guard = kivo::log::init_logging(dir, opts);
  kivo::log::info("second start", {}, "kivo_core");
  guard.flush();
  auto again = read_lines(dir / "kivo.log.2026-12-15");
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1]["message"], "second start");
}

TEST(Log, ReleasingTheGuardWritesWhatIsQueued) {
  auto dir = fresh_dir("guard");
  {
    auto guard = kivo::log::init_logging(dir, with_filter("info"));
    kivo::log::pause_writer_for_tests(true);
    for (int i = 0; i < 20; ++i) kivo::log::info("queued", {}, "kivo_core");
  }
  EXPECT_EQ(read_lines(dir / kivo::log::file_name_for(std::chrono::system_clock::now())).size(), 20u);
}

TEST(Log, AnUnopenableFolderFailsWithTheFacilitysText) {
  auto dir = fresh_dir("blocked");
  std::ofstream(dir / "file") << "x";
  try {
    kivo::log::init_logging(dir / "file" / "logs", with_filter("info"));
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("initializing rolling file appender failed"));
  }
}

TEST(Panic, EscapingANamedThreadIsLoggedAndTheProcessGoesOn) {
  auto dir = fresh_dir("panic");
  auto guard = kivo::log::init_logging(dir, with_filter("warn"));
  auto t = kivo::spawn("kivo-window-state", [] { kivo::panic("window state lost"); });
  ASSERT_TRUE(t);
  t->join();
  auto u = kivo::spawn("kivo-a-very-long-thread-name", [] { throw 42; });
  u->join();
  std::thread plain([] { kivo::report_panic(std::make_exception_ptr(std::runtime_error("x"))); });
  plain.join();
  kivo::report_panic(std::make_exception_ptr(std::runtime_error("on main")));
  guard.flush();
  auto lines = read_lines(dir / kivo::log::file_name_for(std::chrono::system_clock::now()));
  ASSERT_EQ(lines.size(), 4u);
  for (auto& l : lines) {
    EXPECT_EQ(l["message"], "a thread panicked");
    EXPECT_EQ(l["level"], "ERROR");
    EXPECT_EQ(l["target"], "kivo_desktop_lib::logging");
    EXPECT_FALSE(l["panic.backtrace"].get<std::string>().empty());
  }
  EXPECT_EQ(lines[0]["panic.thread"], "kivo-window-state");
  EXPECT_EQ(lines[0]["panic.payload"], "window state lost");
  EXPECT_TRUE(lines[0]["panic.location"].get<std::string>().find("log_test.cpp:") != std::string::npos);
  EXPECT_EQ(lines[1]["panic.thread"], "kivo-a-very-long-thread-name");
  EXPECT_EQ(lines[1]["panic.payload"], "a panic payload of an unknown type");
  EXPECT_EQ(lines[1]["panic.location"], "unknown");
  EXPECT_EQ(lines[2]["panic.thread"], "unnamed");
  EXPECT_EQ(lines[3]["panic.thread"], "main");
}

TEST(Panic, OffFilterWritesNoLine) {
  auto dir = fresh_dir("panic-off");
  auto guard = kivo::log::init_logging(dir, with_filter("off"));
  kivo::report_panic(std::make_exception_ptr(std::runtime_error("quiet")));
  guard.flush();
  EXPECT_TRUE(read_lines(dir / kivo::log::file_name_for(std::chrono::system_clock::now())).empty());
}

TEST(PanicDeathTest, APanicOnTheMainThreadEndsWithCode101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process re-runs this test: it must write where the parent reads.
  if (!std::getenv("KIVO_DEATH_DIR")) ::setenv("KIVO_DEATH_DIR", fresh_dir("panic-main").c_str(), 1);
  const fs::path dir = std::getenv("KIVO_DEATH_DIR");
  EXPECT_EXIT(
      {
        auto guard = kivo::log::init_logging(dir, with_filter("warn"));
        kivo::run_main_guarded([]() -> int { throw std::runtime_error("boom"); });
      },
      ::testing::ExitedWithCode(101), "panicked");
  auto lines = read_lines(dir / kivo::log::file_name_for(std::chrono::system_clock::now()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["panic.payload"], "boom");
}

// On a full disk a line is written whole or not at all: the file holds only whole records, every
// one of them JSON, and the first line after room is made again starts a line of its own.
TEST(Log, AFullDiskDropsWholeLinesAndTheNextStartsOnItsOwnLine) {
  auto disk = kivo::testing::SmallDisk::mount(fresh_dir("full"), 64 * 1024);
  if (!disk) GTEST_SKIP() << "mounting a small file system needs root";
  const std::string filler(1500, 'x');
  {
    auto guard = kivo::log::init_logging(disk->path(), with_filter("info"));
    const auto before = kivo::log::stats();
    kivo::log::info("before the disk filled", {{"pad", filler}}, "kivo_core");
    guard.flush();
    ASSERT_TRUE(disk->fill());
    // Lines until the file refuses one: the page the file ends in takes a line or two more.
    int sent = 0;
    while (kivo::log::stats().dropped == before.dropped && sent < 50) {
      kivo::log::info("while the disk is full", {{"n", sent++}, {"pad", filler}}, "kivo_core");
      guard.flush();
    }
    EXPECT_GT(kivo::log::stats().dropped, before.dropped) << "no line was refused on a full disk";
    kivo::log::info("still full", {{"pad", filler}}, "kivo_core");
    guard.flush();
    disk->make_room();
    kivo::log::info("room again", {}, "kivo_core");
    guard.flush();
  }
  const auto file = disk->path() / kivo::log::file_name_for(std::chrono::system_clock::now());
  std::ifstream in(file);
  std::string line;
  std::vector<std::string> messages;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << "a cut line: " << line.substr(0, 80);
    messages.push_back(j["message"]);
  }
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages.front(), "before the disk filled");
  EXPECT_EQ(messages.back(), "room again");
}
