// The program's trust boundaries as a page meets them: pages of the overlay ("hud") and the badge
// ("recorder") connected to the real envelope handling of the shell, over the real dispatcher and
// store. The calling window reaches every handler; each window's page reaches only its own commands
// and events; the commands that delete stored records answer the main window only and change nothing
// for another; an envelope over its bounds is refused with the bound named, and the next call is
// still answered.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include <sqlite3.h>

#include "kivo/shell/headless.hpp"

#include "command_fixture.hpp"

namespace kivo::desktop::testing {
namespace {

// Every row of every table as text: two dumps are equal when nothing was stored, changed or removed.
std::string dump_database(Harness& h) {
  auto db = h.state->store.lock();
  std::string out;
  auto tables = db->query_list<std::string>(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name", {},
      [](const store::Statement& s) { return s.get_text(0); });
  EXPECT_TRUE(tables);
  if (!tables) return out;
  for (const auto& t : *tables) {
    // Virtual tables' shadow tables are dumped with the rest; a virtual table itself is read too.
    auto st = db->prepare("SELECT * FROM \"" + t + "\"");
    if (!st) continue;  // a virtual table of a module that cannot be read plainly
    out += "== " + t + "\n";
    for (;;) {
      auto row = st->step();
      if (!row || !*row) break;
      for (int c = 0; c < st->column_count(); ++c) {
        const unsigned char* v = sqlite3_column_text(st->raw(), c);
        out += v ? reinterpret_cast<const char*>(v) : "NULL";
        out += '|';
      }
      out += '\n';
    }
  }
  return out;
}

// A page of a window connected through the headless shell; collects what the backend sends it.
struct PageUnderTest {
  struct Inbox {
    std::mutex mu;
    std::vector<json> received;
  };
  std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
  shell::Headless::Page page;
  Harness& h;
  int next_id = 1;

  PageUnderTest(Harness& harness, std::string label)
      : page(harness.hl().connect_page(std::move(label),
                                       [in = inbox](std::string text) {
                                         std::lock_guard lk(in->mu);
                                         in->received.push_back(json::parse(text));
                                       })),
        h(harness) {}

  // Sends one envelope text and answers the reply carrying `id`.
  std::optional<json> raw(const std::string& text, int id) {
    page.send(text);
    std::optional<json> reply;
    kivo::testing::eventually([&] {
      h.app->pump();
      std::lock_guard lk(inbox->mu);
      for (const auto& m : inbox->received)
        if (m.contains("id") && m["id"] == id) reply = m;
      return reply.has_value();
    });
    return reply;
  }
  json call(std::string_view cmd, const json& args = json::object()) {
    const int id = next_id++;
    auto r = raw(json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump(), id);
    EXPECT_TRUE(r) << cmd << " was not answered";
    return r.value_or(json());
  }
  json op(std::string_view name, const json& args) {
    const int id = next_id++;
    auto r = raw(json{{"id", id}, {"op", name}, {"args", args}}.dump(), id);
    EXPECT_TRUE(r) << name << " was not answered";
    return r.value_or(json());
  }
};

struct TrustBoundaries : CommandTest {
  void SetUp() override {
    // Not started: no background work of the setup hook writes to the database between two dumps.
    CommandTest::SetUp();
    // A database with something for every destructive command to remove: history with kept audio,
    // meetings, chats and notifications.
    const std::string seed = std::string(KIVO_SEED_BINARY) + " '" + h->dir.string() +
                             "' notifications=3 history=4 audio=2 meetings=2 chats=2";
    ASSERT_EQ(std::system(seed.c_str()), 0) << seed;
    exec("INSERT INTO notes (title, body) VALUES ('Kept', 'a note to keep')");
  }
};

// The destructive commands with arguments that would act on the seeded records.
struct Destructive {
  const char* command;
  json args;
};
std::vector<Destructive> destructive_commands() {
  std::vector<Destructive> out;
  // The program's list (views of its own constant names), then the graph and ontology ones.
  for (auto name : main_window_commands()) out.push_back({name.data(), json{{"id", 1}}});
  for (auto [name, args] : std::vector<std::pair<const char*, json>>{
           {"rebuild_graph", json::object()},
           {"purge_graph", {{"scope", "all"}}},
           {"graph_delete_all", json::object()},
           {"ontology_restore_builtin", json::object()},
           {"ontology_import_apply", {{"name", "pack.json"}, {"text", "{}"}}},
           {"graph_merge_entities", {{"source", 1}, {"target", 2}}},
           {"graph_revert_merge", {{"merge", 1}}},
           {"graph_decide_review", {{"review", 1}, {"action", "merge"}}},
           {"graph_decide_violation", {{"violation", 1}, {"resolution", "fact_retracted"}}},
           {"ontology_delete_entity_type", {{"type", 1}}},
           {"ontology_delete_relation_type", {{"relation", 1}}},
           {"ontology_unadopt", {{"batch", 1}}},
           {"ontology_type_resolution_apply", json::object()},
       })
    out.push_back({name, args});
  return out;
}

// Every destructive command, sent by a page of another window, is refused and changes nothing:
// through the window's allow-list first, and, were the list to let it through, by the command's
// own main-window rule as the dispatcher hands it the calling window.
TEST_F(TrustBoundaries, DestructiveCommandsFromOtherWindowsChangeNothing) {
  const std::string before = dump_database(*h);
  ASSERT_NE(before.find("Dictation number 1"), std::string::npos);
  const auto settings_text = [&] {
    std::ifstream in(h->state->config_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string settings_before = settings_text();
  for (const char* label : {"hud", "recorder"}) {
    PageUnderTest page(*h, label);
    for (const auto& d : destructive_commands()) {
      SCOPED_TRACE(std::string(label) + " " + d.command);
      auto r = page.call(d.command, d.args);
      EXPECT_EQ(r["ok"], false);
      EXPECT_EQ(r["error"], "the command " + std::string(d.command) + " is not allowed in the window " + label);
      // The same call as the dispatcher receives it from that window.
      std::optional<shell::CommandReply> reply;
      ASSERT_TRUE(
          h->handle.invoke_text(d.command, d.args.dump(), label, [&](const shell::CommandReply& rr) { reply = rr; }));
      kivo::testing::eventually([&] {
        h->app->pump();
        return reply.has_value();
      });
      ASSERT_TRUE(reply);
      EXPECT_FALSE(reply->ok);
      const std::string text = reply->value.get<std::string>();
      EXPECT_TRUE(text == "main_window_only" ||
                  text == "the command " + std::string(d.command) + " may only be called from the main window")
          << text;
    }
  }
  EXPECT_EQ(dump_database(*h), before);
  // The dump sees a change: the main window's page clears the history.
  PageUnderTest main(*h, "main");
  EXPECT_EQ(main.call("clear_history")["ok"], true);
  EXPECT_NE(dump_database(*h), before);
}

// The overlay's and the badge's pages call what their own pages use and nothing else; `list_history`
// is refused with the window named, the main page is served, an unknown window reaches nothing.
TEST_F(TrustBoundaries, EachWindowsPageReachesItsOwnCommandsAndEvents) {
  PageUnderTest hud(*h, "hud"), badge(*h, "recorder"), main(*h, "main"), ghost(*h, "settings");
  for (auto* p : {&hud, &badge}) {
    auto r = p->call("list_history");
    EXPECT_EQ(r["ok"], false);
    EXPECT_NE(r["error"].get<std::string>().find(p == &hud ? "window hud" : "window recorder"), std::string::npos);
  }
  EXPECT_EQ(hud.call("app_info")["ok"], true);
  EXPECT_EQ(badge.call("meeting_state")["ok"], true);
  auto listed = main.call("list_history", {{"limit", 2}});
  EXPECT_EQ(listed["ok"], true) << listed.dump();
  EXPECT_EQ(ghost.call("app_info")["error"], "the window settings is not known");
  // Events: each window hears those its page uses.
  EXPECT_EQ(hud.op("event.listen", {{"event", "kivo://state"}})["ok"], true);
  EXPECT_EQ(hud.op("event.listen", {{"event", "kivo://meeting"}})["error"],
            "the event kivo://meeting is not allowed in the window hud");
  EXPECT_EQ(badge.op("event.listen", {{"event", "kivo://meeting"}})["ok"], true);
  EXPECT_EQ(badge.op("event.listen", {{"event", "kivo://notification"}})["ok"], false);
  EXPECT_EQ(main.op("event.listen", {{"event", "kivo://notification"}})["ok"], true);
}

// The crash frame of nested brackets, a message one byte over the envelope's size bound, and one
// whose arguments pass the argument reader's bound, from every window: each answered with the bound
// it passed, and the next call of the same page served.
TEST_F(TrustBoundaries, MessagesOverTheirBoundsAreAnsweredAndTheProgramStaysUp) {
  const std::string deep =
      R"({"id":900,"cmd":"list_history","args":{"a":)" + std::string(49'500, '[') + std::string(49'500, ']') + "}}";
  const std::string head = R"({"id":901,"cmd":"ontology_import_preview","args":{"name":"p.json","text":")";
  const std::string tail = R"("}})";
  const std::string over =
      head + std::string(shell::kPageMessageLimits.max_bytes - head.size() - tail.size() + 1, 'x') + tail;
  // Within the envelope's bound, past the argument reader's: the text argument alone is larger.
  const std::string args_over = R"({"id":902,"cmd":"ontology_import_preview","args":{"name":"p.json","text":")" +
                                std::string(JsonLimits{}.max_bytes, 'x') + tail;
  ASSERT_LE(args_over.size(), shell::kPageMessageLimits.max_bytes);
  for (const char* label : {"main", "hud", "recorder"}) {
    SCOPED_TRACE(label);
    PageUnderTest page(*h, label);
    // The overlay and the badge make small calls: both are past their size bound already.
    const bool main = std::string_view(label) == "main";
    const std::string small_size = "the message was refused: the JSON text is larger than " +
                                   std::to_string(shell::kSmallCallMessageLimits.max_bytes) + " bytes";
    auto r = page.raw(deep, 900);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["error"], main ? "the message was refused: the JSON text nests deeper than " +
                                        std::to_string(shell::kPageMessageLimits.max_depth) + " levels"
                                  : small_size);
    r = page.raw(over, 901);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["error"], main ? "the message was refused: the JSON text is larger than " +
                                        std::to_string(shell::kPageMessageLimits.max_bytes) + " bytes"
                                  : small_size);
    if (main) {
      r = page.raw(args_over, 902);
      ASSERT_TRUE(r);
      EXPECT_EQ((*r)["ok"], false);
      EXPECT_NE(
          (*r)["error"].get<std::string>().find("larger than " + std::to_string(JsonLimits{}.max_bytes) + " bytes"),
          std::string::npos)
          << (*r)["error"];
    }
    // Still answering.
    EXPECT_EQ(page.call("app_info")["ok"], true);
  }
}

}  // namespace
}  // namespace kivo::desktop::testing

namespace kivo::desktop::testing {
namespace {

// One message a page sends and the start of the error it must be answered with: the table of
// outside JSON refused on the page path. `text` holds "@ID@" where the row's id goes.
struct RefusedRow {
  std::string what;
  std::string window;
  std::string text;
  std::string error;
};

std::string envelope(std::string_view cmd, std::string_view args) {
  return R"({"id":@ID@,"cmd":")" + std::string(cmd) + R"(","args":)" + std::string(args) + "}";
}

// For every command the program binds (each command family whole): the envelope naming the command
// after another one, arguments giving a key twice, arguments that are not a map, a NUL written as an
// escape, and a byte order mark before the envelope (its id is answered all the same).
std::vector<RefusedRow> every_commands_rows() {
  ipc::Registry registry;
  CommandBinder binder(registry);
  bind_command_families(binder);
  std::vector<std::string> names;
  for (const auto* entry : registry.entries()) names.push_back(entry->name);
  std::sort(names.begin(), names.end());
  std::vector<RefusedRow> rows;
  const std::string refused = "the message was refused: ";
  const std::vector<std::pair<std::string, std::string>> not_a_map = {
      {R"("text")", R"(string "text")"}, {"42", "integer `42`"}, {"[]", "sequence"},
      {"true", "boolean `true`"},        {"null", "null"},       {R"([{"id":1}])", "sequence"},
  };
  for (const auto& c : names) {
    rows.push_back({c + ": the command given twice", "main", R"({"id":@ID@,"cmd":"app_info","cmd":")" + c + R"("})",
                    refused + R"(the JSON text gives the key "cmd" more than once)"});
    rows.push_back({c + ": an argument given twice", "main", envelope(c, R"({"id":1,"id":1})"),
                    refused + R"(the JSON text gives the key "id" more than once)"});
    rows.push_back({c + ": a key given twice inside an argument", "main", envelope(c, R"({"body":{"k":1,"k":2}})"),
                    refused + R"(the JSON text gives the key "k" more than once)"});
    rows.push_back({c + ": an escaped NUL", "main", envelope(c, R"({"path":"/tmp\u0000/x","text":"a\u0000"})"),
                    refused + "the text is not valid JSON: NUL (\\u0000) found while parsing a string"});
    rows.push_back({c + ": a byte order mark first", "main", "\xEF\xBB\xBF" + envelope(c, "{}"),
                    refused + "the text is not valid JSON: expected value at line 1 column 1"});
    for (const auto& [args, described] : not_a_map)
      rows.push_back(
          {c + ": arguments " + args, "main", envelope(c, args),
           "invalid args for command `" + c + "`: invalid type: " + described + ", expected a map of arguments"});
  }
  return rows;
}

std::vector<RefusedRow> refused_rows() {
  std::vector<RefusedRow> rows = every_commands_rows();
  const std::string refused = "the message was refused: ";
  const std::string invalid = refused + "the text is not valid JSON";
  std::string many = "[{}";
  for (int i = 1; i < 2000; ++i) many += ",{}";
  many += "]";
  const std::vector<RefusedRow> more = {
      // Text the reader cannot take is answered all the same.
      {"a lone leading surrogate", "main", envelope("add_dictionary_entry", R"({"word":"a\ud800"})"), invalid},
      {"a lone trailing surrogate", "main", envelope("add_snippet", R"({"trigger":"\udc00","text":"x"})"), invalid},
      {"a NUL inside the text", "main", envelope("create_chat", std::string(R"({"title":"a)") + '\0' + R"(b"})"),
       invalid},
      {"ill-formed UTF-8", "main", envelope("add_dictionary_entry", "{\"word\":\"\xC3\x28\"}"), invalid},
      // The overlay and the badge make small calls; their messages are held to small bounds.
      {"the overlay's many values", "hud", envelope("app_info", R"({"a":)" + many + "}"),
       refused + "the JSON text holds more than 1024 values"},
      {"the badge's many values", "recorder", envelope("meeting_state", R"({"a":)" + many + "}"),
       refused + "the JSON text holds more than 1024 values"},
      {"the overlay's long message", "hud", envelope("app_info", R"({"t":")" + std::string(70'000, 'x') + R"("})"),
       refused + "the JSON text is larger than 65536 bytes"},
      {"the badge's deep message", "recorder",
       envelope("stop_meeting", R"({"a":)" + std::string(20, '[') + std::string(20, ']') + "}"),
       refused + "the JSON text nests deeper than 16 levels"},
  };
  rows.insert(rows.end(), more.begin(), more.end());
  return rows;
}

// Every row is answered with its id and its error, and nothing is stored, changed or removed; the
// pages are still served after it.
TEST_F(TrustBoundaries, OutsideJsonIsRefusedOnThePagePathBeforeAnyCommandRuns) {
  const std::string before = dump_database(*h);
  ASSERT_NE(before.find("Dictation number 1"), std::string::npos);
  const auto settings_text = [&] {
    std::ifstream in(h->state->config_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string settings_before = settings_text();
  std::map<std::string, std::unique_ptr<PageUnderTest>> pages;
  int id = 1000;
  const auto rows = refused_rows();
  ASSERT_GT(rows.size(), 1000u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto& page = pages[row.window];
    if (!page) page = std::make_unique<PageUnderTest>(*h, row.window);
    std::string text = row.text;
    text.replace(text.find("@ID@"), 4, std::to_string(++id));
    auto r = page->raw(text, id);
    ASSERT_TRUE(r) << "no answer";
    EXPECT_EQ((*r)["ok"], false);
    const std::string error = (*r)["error"].is_string() ? (*r)["error"].get<std::string>() : (*r)["error"].dump();
    EXPECT_TRUE(error.starts_with(row.error)) << error;
  }
  EXPECT_EQ(dump_database(*h), before);
  EXPECT_EQ(settings_text(), settings_before);
  for (auto& [label, page] : pages) EXPECT_EQ(page->call("app_info")["ok"], true) << label;
}

}  // namespace
}  // namespace kivo::desktop::testing
