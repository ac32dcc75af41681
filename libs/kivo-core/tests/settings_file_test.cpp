/*
 * Exercises saving, loading and quoting of settings against real files in a folder made for each
 * test. The tests compare whole Settings values after a trip through text, and check the written
 * bytes where layout matters. A save writes a temporary file first and then renames it onto the
 * target, so the failure tests look at both paths: which holds the old settings, which the new,
 * and which must be absent. A settings file that does not load is kept under an .unreadable name
 * before a save replaces it.
 */
#include "kivo/core/settings_file.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kivo/testing/fresh_dir.hpp"
#include "kivo/testing/small_disk.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as they are on disk, so comparisons see the exact bytes. A file
// that cannot be opened gives an empty string, which is why the golden test first asserts that its
// text is not empty.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces whatever the file held, since opening it this way truncates it. The stream closes on
// return, so the text has left its buffer before the next load.
void spit(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Gives each test a folder named after the test, with path_ pointing at a config.toml inside it
// that does not exist yet.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kivo::testing::test_root() /
           (std::string("settings-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was cut short can leave its folder behind; clearing it first means the test
    // starts with path_ absent.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = dir_ / "config.toml";
  }
  void TearDown() override {
    // Owner rights are added back first, because a folder without write or search permission would
    // stop remove_all from emptying it.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  fs::path dir_, path_;
};

TEST_F(SettingsFile, DefaultsAsWrittenMatchGolden) {
  // The expected text lives in the source tree, so a changed default or a changed layout fails
  // here until that file is changed too.
  const std::string golden = slurp(fs::path(KIVO_SOURCE_DIR) / "libs/kivo-core/tests/data/default_config.toml");
  ASSERT_FALSE(golden.empty());
  auto text = serialize_settings(default_settings());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, golden);
  EXPECT_EQ(text->back(), '\n');
  // Together with the line above: the text ends in exactly one newline, not in a blank line.
  EXPECT_NE(text->substr(text->size() - 2), "\n\n");
}

TEST_F(SettingsFile, MissingFileGivesDefaultsAndCreatesNothing) {
  auto s = load_settings(path_);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, default_settings());
  EXPECT_FALSE(fs::exists(path_));
  // The parent folders are missing as well, which must count as "no file yet" and not as an io
  // fault.
  auto deep = load_settings(dir_ / "no" / "such" / "config.toml");
  ASSERT_TRUE(deep);
  // An empty file is valid TOML with no keys, so it means the same as no file.
  spit(path_, "");
  EXPECT_EQ(*load_settings(path_), default_settings());
}

// Builds settings whose strings between them need the different styles of TOML quoting, with
// numbers at the ends of their ranges and optional values both set and absent.
// SaveThenLoadRoundTrips searches the saved text for several of these exact values, so a change
// here has to be matched there.
Settings every_quoting_form() {
  Settings s = default_settings();
  s.push_to_talk = PushToTalkKey::right_shift;
  s.injection = InjectionMode::clipboard;
  // An empty name is a set value, not an absent one, and must come back as such.
  s.input_device = "";
  s.speech_model = "plain-model";
  s.speech_language = "it's \"quoted\"";                // needs a multi-line basic string on one line
  s.language_model = "tab\there";                       // basic string with an escape
  s.models_dir = "C:\\Users\\me\\models";               // literal string
  s.vibe.workspace = fs::path("C:\\Users\\me's code");  // multi-line literal on one line
  s.vibe.default_style = IdentifierStyle::screaming_snake;
  s.vibe.apps = {{"code.exe", AppClass::editor, IdentifierStyle::kebab}, {"wt.exe", AppClass::terminal, std::nullopt}};
  s.insights.apps = {{"slack.exe", AppCategoryKind::mail}};
  s.meeting.calendar_feeds = {"https://cal.example/a?token=s3cr3t", "line\nbreak \"\"\" and \\ back", "ctl\x01x"};
  s.meeting.loopback_device = "two\nlines 'single' only";  // multi-line basic
  s.meeting.detect_calls = "back\\slash\nand '''";         // multi-line literal
  s.meeting.transcript_retention = Retention::keep_forever();
  s.history_retention = Retention::never_keep();
  s.graph.inference_minutes = 4294967295u;
  // Shifting the unsigned 64-bit maximum right by one gives 9223372036854775807, the largest
  // integer that fits TOML's signed 64-bit range.
  s.hold = {0, 18446744073709551615ull >> 1};
  // The lowest signed 32-bit value is reached by subtraction, because the literal 2147483648 does
  // not fit an int and negating it would give a wider type.
  s.window = {-8, -2147483647 - 1, 0, 4294967295u, true};
  s.badge = {10, std::nullopt, true};
  s.onboarding.completed = false;
  return s;
}

TEST_F(SettingsFile, SaveThenLoadRoundTrips) {
  const Settings s = every_quoting_form();
  ASSERT_TRUE(save_settings(s, path_));
  auto back = load_settings(path_);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, s);
  const std::string text = slurp(path_);
  EXPECT_NE(text.find("models_dir = 'C:\\Users\\me\\models'\n"), std::string::npos);
  EXPECT_NE(text.find("workspace = '''C:\\Users\\me's code'''\n"), std::string::npos);
  // Four quotes end this line: one belongs to the text and three close the string. TOML allows up
  // to two quotes directly before the closing three, so no escape is needed.
  EXPECT_NE(text.find("speech_language = \"\"\"it's \"quoted\"\"\"\"\n"), std::string::npos);
  EXPECT_NE(text.find("language_model = \"tab\\there\"\n"), std::string::npos);
  EXPECT_NE(text.find("speech_model = \"plain-model\"\n"), std::string::npos);
  EXPECT_NE(text.find("x = -8\n"), std::string::npos);
  EXPECT_NE(text.find("calendar_feeds = [\n    \"https://cal.example/a?token=s3cr3t\",\n"), std::string::npos);
  // The parent table gets no header of its own, as [[insights.apps]] already implies it in TOML.
  EXPECT_EQ(text.find("[insights]\n"), std::string::npos);
  // Two code entries, then the insights entry, then the meeting table.
  const auto v1 = text.find("[[vibe.apps]]\napp = \"code.exe\"\nclass = \"editor\"\nstyle = \"kebab\"\n");
  // The blank line straight after class shows that an absent style is left out altogether, not
  // written as an empty value.
  const auto v2 = text.find("[[vibe.apps]]\napp = \"wt.exe\"\nclass = \"terminal\"\n\n");
  const auto i1 = text.find("[[insights.apps]]\napp = \"slack.exe\"\ncategory = \"mail\"\n");
  const auto m = text.find("[meeting]\n");
  ASSERT_NE(v1, std::string::npos);
  ASSERT_NE(v2, std::string::npos);
  ASSERT_NE(i1, std::string::npos);
  EXPECT_TRUE(v1 < v2 && v2 < i1 && i1 < m);
  // A list with entries is written as [[...]] tables; an inline empty array for the same key would
  // define it twice and make the file invalid.
  EXPECT_EQ(text.find("apps = []"), std::string::npos);
  EXPECT_FALSE(fs::exists(settings_temp_path(path_)));
}

// Pins the form chosen for each kind of text. Plain text takes basic quotes, a double quote or a
// backslash moves it to a literal string, and a single quote beside a backslash calls for the
// triple literal. Text with a newline starts on the line after the opening quotes, and TOML drops
// that first newline when reading. Control characters need escapes, so they rule out the literal
// forms. In the last case just the third of three quotes is escaped, since two in a row cannot
// close the string.
TEST_F(SettingsFile, QuotingForms) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"C:\\Users\\me\\models", "'C:\\Users\\me\\models'"},
      {"say \"hi\"", "'say \"hi\"'"},
      {"it's \\ here", "'''it's \\ here'''"},
      {"a\nb", "\"\"\"\na\nb\"\"\""},
      {"a\\b\nc", "'''\na\\b\nc'''"},
      {"a\\'''\nb", "\"\"\"\na\\\\'''\nb\"\"\""},
      {"x\x01y", "\"x\\u0001y\""},
      {"x\x7f\"\"\"y", "\"x\\u007F\\\"\\\"\\\"y\""},
      {"q\"\"\"\nr\r", "\"\"\"\nq\"\"\\\"\nr\\r\"\"\""},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(quote_toml_string(in), out) << in;
    // Each form also goes through the real reader, so one that matches the table but means
    // something else in TOML still fails.
    auto r = deserialize_settings_text("speech_model = " + quote_toml_string(in) + "\n");
    ASSERT_TRUE(r) << quote_toml_string(in);
    EXPECT_EQ(r->speech_model, in);
  }
}

// The round-trip test has three feeds and expects a line break after the opening bracket; a single
// feed gets no break at all.
TEST_F(SettingsFile, OneFeedStaysOnOneLine) {
  Settings s = default_settings();
  s.meeting.calendar_feeds = {"https://a"};
  auto text = serialize_settings(s);
  EXPECT_NE(text->find("calendar_feeds = [\"https://a\"]\n"), std::string::npos);
}

TEST_F(SettingsFile, WorkspaceThatIsNotUtf8CannotBeSaved) {
  Settings s = default_settings();
  // The bytes ff and fe never occur in UTF-8, and TOML text must be UTF-8, so this path has no
  // written form. The save has to fail without leaving the target or the temporary file behind.
  s.vibe.workspace = fs::path(std::string("/tmp/\xff\xfe"));
  auto r = save_settings(s, path_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid input: cannot serialise settings: path contains invalid UTF-8 characters");
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_FALSE(fs::exists(settings_temp_path(path_)));
}

// Three failures and how they are told apart: readable text with a value of the wrong type is
// invalid_input with a line and column, while bytes that are not UTF-8 and a folder in the file's
// place are io faults that name the path.
TEST_F(SettingsFile, LoadFaults) {
  spit(path_, "debug_audio = \"yes\"\n");
  auto r = load_settings(path_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreErrorKind::invalid_input);
  // Column 15 is where the value starts, since "debug_audio = " takes up fourteen columns.
  EXPECT_EQ(r.error().detail(), path_.string() +
                                    " is not valid config: invalid type: string \"yes\", expected a boolean at line 1, "
                                    "column 15");

  spit(path_, "debug_audio = \"\xff\"\n");
  r = load_settings(path_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "io: reading " + path_.string() + ": stream did not contain valid UTF-8");

  fs::remove(path_);
  fs::create_directory(path_);
  r = load_settings(path_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreErrorKind::io);
  EXPECT_TRUE(r.error().detail().starts_with("reading " + path_.string() + ": ")) << r.error().detail();
}

// A named pipe in the file's place is refused at once, with no writer at its other end; the reading
// runs in a child whose alarm ends it should the open wait for one.
TEST_F(SettingsFile, ANamedPipeIsRefusedWithoutWaitingForAWriter) {
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit status: 0 for the expected refusal, 3 for anything else. An
  // assertion failing here would be recorded in the child's copy of the test framework alone, and
  // returning from the test would run the clean-up on the folder the parent still uses, so the
  // child leaves by _exit.
  if (child == 0) {
    ::alarm(20);
    auto r = load_settings(path_);
    const bool refused = !r && r.error().kind() == CoreErrorKind::io &&
                         r.error().detail() == "reading " + path_.string() + ": not a regular file";
    ::_exit(refused ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // If the open did block, the alarm ends the child after 20 seconds; it has then not exited
  // normally, and the message names the signal.
  EXPECT_TRUE(WIFEXITED(status)) << "the reading was ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  // WEXITSTATUS has a meaning just after a normal exit, so a child ended by a signal is compared
  // as -1.
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
  // The pipe is not a settings file the save must keep aside: it is replaced.
  ASSERT_TRUE(save_settings(default_settings(), path_));
  EXPECT_TRUE(fs::is_regular_file(path_));
  EXPECT_EQ(*load_settings(path_), default_settings());
}

// Every text setting, whatever it holds, is written in a form the reader takes back unchanged.
TEST_F(SettingsFile, EveryTextTheWriterProducesReadsBack) {
  const std::vector<std::string> alphabet = {"\"",
                                             "\"",
                                             "\"",
                                             "'",
                                             "'",
                                             "'",
                                             "\\",
                                             "\\",
                                             "[",
                                             "]",
                                             "{",
                                             "}",
                                             ".",
                                             "#",
                                             "=",
                                             ",",
                                             " ",
                                             "\t",
                                             "\n",
                                             "\r",
                                             "\x01",
                                             "\x1f",
                                             "\x7f",
                                             "a",
                                             "b",
                                             "Z",
                                             "0",
                                             "é",
                                             "\xe2\x82\xac",
                                             "\xf0\x9f\x8e\x99",
                                             "\\u0041",
                                             "\"\"\""};
  // The fixed seed repeats the same draws from run to run with the same standard library, so a
  // failing round can be reproduced.
  std::mt19937 rng(20261216);
  // Joins 0 to 24 pieces, so empty text is covered too; the result can be longer than 24 bytes
  // because some pieces hold several.
  auto random_text = [&] {
    std::string out;
    const std::size_t n = std::uniform_int_distribution<std::size_t>(0, 24)(rng);
    for (std::size_t i = 0; i < n; ++i)
      out += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
    return out;
  };
  for (int round = 0; round < 3000; ++round) {
    Settings s = default_settings();
    s.input_device = random_text();
    s.speech_model = random_text();
    s.speech_language = random_text();
    s.language_model = random_text();
    s.models_dir = random_text();
    // The pieces are whole UTF-8 characters, so this path can be written; broken bytes would make
    // serialize_settings fail for a reason this test is not about.
    s.vibe.workspace = fs::path(random_text());
    s.vibe.apps = {{random_text(), AppClass::editor, std::nullopt},
                   {random_text(), AppClass::terminal, IdentifierStyle::snake}};
    s.insights.apps = {{random_text(), AppCategoryKind::mail}};
    s.meeting.loopback_role = random_text();
    s.meeting.loopback_device = random_text();
    s.meeting.detect_calls = random_text();
    s.meeting.calendar_feeds = {random_text(), random_text()};
    auto text = serialize_settings(s);
    ASSERT_TRUE(text) << text.error();
    auto back = deserialize_settings_text(*text);
    // The written text is part of the failure message because it shows the quoting that went
    // wrong; the assertion ends the test at the first such round.
    ASSERT_TRUE(back) << back.error().describe() << "\n" << *text;
    ASSERT_EQ(*back, s) << *text;
  }
}

// Saving creates the missing parent folders itself. The file must be readable and writable by its
// owner alone, since settings can hold feed addresses that carry tokens.
TEST_F(SettingsFile, SaveIsOwnerOnlyAndRecreatesFolder) {
  const fs::path nested = dir_ / "gone" / "Kivo" / "config.toml";
  ASSERT_TRUE(save_settings(default_settings(), nested));
  struct stat st {};
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type, which st_mode holds as well.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*load_settings(nested), default_settings());
}

TEST_F(SettingsFile, FailedRenameKeepsOldFileAndCompleteTemp) {
  Settings old = default_settings();
  ASSERT_TRUE(save_settings(old, path_));
  // Make the rename fail: config.toml is a non-empty folder, which no file can replace.
  fs::remove(path_);
  fs::create_directories(path_ / "child");
  Settings next = default_settings();
  next.debug_audio = true;
  auto r = save_settings(next, path_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().detail().starts_with("renaming onto " + path_.string() + ": ")) << r.error().detail();
  // The rename is the last step, so the temporary file already holds the new settings in full. It
  // stays behind after a failed rename, unlike after a write the disk refuses.
  EXPECT_EQ(*deserialize_settings_text(slurp(settings_temp_path(path_))), next);
  fs::remove_all(path_);
  // With the folder gone, the same save succeeds: the leftover temporary file does not get in its
  // way, and none remains afterwards.
  ASSERT_TRUE(save_settings(next, path_));
  EXPECT_EQ(*load_settings(path_), next);
  EXPECT_FALSE(fs::exists(settings_temp_path(path_)));
}

TEST_F(SettingsFile, WriteFailureLeavesOldFile) {
  ASSERT_TRUE(save_settings(default_settings(), path_));
  // The temporary path is taken by a folder, so the temporary file cannot be written.
  fs::create_directories(settings_temp_path(path_) / "child");
  Settings next = default_settings();
  next.debug_audio = true;
  auto r = save_settings(next, path_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().detail().starts_with("writing " + settings_temp_path(path_).string() + ": "))
      << r.error().detail();
  // The failure comes before the rename, so the target still holds the earlier settings.
  EXPECT_EQ(*load_settings(path_), default_settings());
}

// A save the disk refuses (full to the last byte, or read-only) answers the system's reason, keeps
// the saved file as it was and leaves no part-written temporary file taking the room.
TEST_F(SettingsFile, ASaveTheDiskRefusesKeepsTheSavedFile) {
  // The disk is mounted inside the test's own folder, and the settings path lies on it, so the
  // temporary file meets the same limits as the target.
  auto disk = kivo::testing::SmallDisk::mount(path_.parent_path() / "small", 64 * 1024);
  if (!disk) GTEST_SKIP() << "mounting a small file system needs root";
  const auto path = disk->path() / "config.toml";
  Settings old = default_settings();
  ASSERT_TRUE(save_settings(old, path));
  Settings next = default_settings();
  next.debug_audio = true;
  next.input_device = std::string(8000, 'w');  // more than the last page left
  struct Case {
    const char* what;
    // Puts the disk into the refusing state and tells whether that worked; allow undoes it, so
    // that the next case starts from a writable disk.
    std::function<bool()> refuse;
    std::function<void()> allow;
    std::string reason;
  };
  const Case cases[] = {
      {"a full disk", [&] { return disk->fill(); }, [&] { disk->make_room(); }, "No space left on device"},
      {"a read-only disk", [&] { return disk->set_read_only(true); }, [&] { disk->set_read_only(false); },
       "Read-only file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.refuse());
    auto r = save_settings(next, path);
    // Lifted before the assertions, because a failing ASSERT returns at once and would leave the
    // disk refusing writes.
    c.allow();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().detail(), "writing " + settings_temp_path(path).string() + ": " + c.reason);
    // Reading the target back after each refusal also shows that the next case still starts from
    // the old settings.
    EXPECT_EQ(*load_settings(path), old);
    EXPECT_FALSE(fs::exists(settings_temp_path(path)));
  }
  // The same settings do fit once the disk accepts writes, so the refusals came from the disk and
  // not from the value.
  ASSERT_TRUE(save_settings(next, path));
  EXPECT_EQ(*load_settings(path), next);
}

TEST_F(SettingsFile, UnreadableFileIsKeptBeforeFirstSave) {
  // Valid TOML that still does not load, because the key name must be the lower-case f13. The
  // comment in it stands for a user's own text, which a save of defaults would otherwise wipe out.
  const std::string broken = "push_to_talk = \"F13\"\n# my notes\n";
  spit(path_, broken);
  ASSERT_FALSE(load_settings(path_));
  ASSERT_TRUE(save_settings(default_settings(), path_));
  EXPECT_EQ(slurp(dir_ / "config.toml.unreadable"), broken);
  EXPECT_EQ(*load_settings(path_), default_settings());
  // The next save replaces a good file without another copy.
  ASSERT_TRUE(save_settings(default_settings(), path_));
  EXPECT_FALSE(fs::exists(dir_ / "config.toml.unreadable-2"));
  // A second broken file gets a copy of its own.
  spit(path_, "[[[");
  ASSERT_TRUE(save_settings(default_settings(), path_));
  // The plain name is already taken, so the second copy gets a number and the first one stays as
  // it was.
  EXPECT_EQ(slurp(dir_ / "config.toml.unreadable-2"), "[[[");
  EXPECT_EQ(slurp(dir_ / "config.toml.unreadable"), broken);
}

// Each text takes both ways in, straight to the reader and through a file, and must be refused
// with the same reason. The save that follows must then keep the refused file aside, like one that
// is merely malformed.
TEST_F(SettingsFile, HostileFilesAreRefusedBeforeTheParserAndKeptAside) {
  auto repeat = [](std::string_view part, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += part;
    return out;
  };
  // One letter and 35000 repeats of ".a" make a single key of 35001 dotted parts.
  const std::string parts = "a" + repeat(".a", 35000);
  const std::string other_parts = "b" + repeat(".b", 35000);  // a key of its own, after a = ...
  // The oversize case is "# ", kMaxSettingsFileBytes characters and a newline, three bytes more
  // than that constant. In the string cases the long key follows a string whose end is easy to
  // misjudge: if the check before the parser lost its place there, it would take the key for
  // string text and not count its parts. In '''x''''' the five quotes after x are two of text and
  // three that close.
  const std::pair<std::string, std::string_view> cases[] = {
      {"[" + parts + "]\n", "a key has too many dotted parts"},
      {"[[" + parts + "]]\n", "a key has too many dotted parts"},
      {parts + " = 1\n", "a key has too many dotted parts"},
      {"x = {" + parts + " = 1}\n", "a key has too many dotted parts"},
      {"x = " + repeat("[", 35000) + repeat("]", 35000) + "\n", "values are nested too deep"},
      {"x = " + repeat("{a = ", 35000) + "1" + repeat("}", 35000) + "\n", "values are nested too deep"},
      {"# " + std::string(kMaxSettingsFileBytes, 'x') + "\n", "the file is larger than 1 MiB"},
      // The same key after strings whose ends only TOML's own string rules find: an escaped quote
      // inside a multi-line basic string, an escaped backslash before its end, a literal string
      // (no escapes) ending in a backslash, and the two quotes a multi-line string may end with.
      {R"(a = """\""" """)"
       "\n" +
           other_parts + " = 1\n",
       "a key has too many dotted parts"},
      {R"(a = """x\\""")"
       "\n" +
           other_parts + " = 1\n",
       "a key has too many dotted parts"},
      {R"(a = """\)"
       "\n"
       R"(\"""""")"
       "\n" +
           other_parts + " = 1\n",
       "a key has too many dotted parts"},
      {R"(a = '''x\''')"
       "\n" +
           other_parts + " = 1\n",
       "a key has too many dotted parts"},
      {R"(a = '''x''''')"
       "\n" +
           other_parts + " = 1\n",
       "a key has too many dotted parts"},
      {R"(a = "x\\" # ")"
       "\n" +
           other_parts + " = 1\n",
       "a key has too many dotted parts"},
  };
  for (const auto& [text, why] : cases) {
    auto r = deserialize_settings_text(text);
    ASSERT_FALSE(r) << why;
    EXPECT_EQ(r.error().text, why);
    spit(path_, text);
    auto loaded = load_settings(path_);
    ASSERT_FALSE(loaded);
    // load_settings puts more around the reason, so it is searched for here instead of compared
    // whole.
    EXPECT_NE(loaded.error().detail().find(std::string(why)), std::string::npos) << loaded.error().detail();
    ASSERT_TRUE(save_settings(default_settings(), path_));
    // Equal sizes show that even the largest of these files is kept in full.
    EXPECT_EQ(fs::file_size(dir_ / "config.toml.unreadable"), text.size());
    // Cleared so that the next case finds the plain name free and does not get a numbered copy.
    fs::remove(dir_ / "config.toml.unreadable");
  }
  // Dots and brackets inside strings, comments and values count for nothing.
  auto fine = deserialize_settings_text("# " + repeat("[a.", 100) + "\nspeech_model = \"" + repeat("[{.", 100) +
                                        "\"\n[window] # [[[\nwidth = 1.5e2\n");
  ASSERT_FALSE(fine);  // the parser's own verdict on the float, not ours
  // The number is whole, but 1.5e2 is a float in TOML and a u32 field takes integers alone.
  // Getting as far as a type fault shows that the earlier checks let the text pass.
  EXPECT_EQ(fine.error().text, "invalid type: floating point `150.0`, expected u32");
}

// An argument is read as forgivingly as a stored value: an unknown word gives 30 days, not an
// error.
TEST_F(SettingsFile, RetentionArgument) {
  EXPECT_EQ(parse_retention_argument("15d"), Retention::for_days(15));
  EXPECT_EQ(parse_retention_argument("fortnight"), Retention::for_days(30));
}

}  // namespace
}  // namespace kivo
