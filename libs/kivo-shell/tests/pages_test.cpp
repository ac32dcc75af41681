// The envelope between pages and the backend over the headless shell: commands with the window's
// allow list, the built-in operations under the grants, event subscriptions, and the page policy.
#include <gtest/gtest.h>

#include "kivo/shell/shell.hpp"
#include "kivo/testing/eventually.hpp"

#include "../src/core.hpp"

using namespace kivo::shell;
using json = nlohmann::ordered_json;

namespace {

struct Fixture {
  std::vector<std::string> invoked;
  std::unique_ptr<App> app;
  std::shared_ptr<PageSink> main_page, hud_page;
  std::vector<std::string> main_out, hud_out;

  Fixture() {
    Context c;
    WindowConfig main;
    main.label = "main";
    main.create = true;
    WindowConfig hud;
    hud.label = "hud";
    hud.create = true;
    c.windows = {main, hud};
    c.security.pages = {{"main", std::nullopt, std::nullopt},
                        {"hud", std::vector<std::string>{"app_info"}, std::vector<std::string>{"kivo://b"}},
                        {"recorder", std::vector<std::string>{"echo"}, std::nullopt, kSmallCallMessageLimits}};
    c.security.csp = "default-src 'self'; script-src 'self'; style-src 'self'";
    c.security.grants = {
        {"event", "listen", {"main", "hud"}}, {"event", "unlisten", {"main", "hud"}}, {"window", "minimize", {"main"}}};
    c.assets.script_hashes = [](std::string_view) { return std::vector<std::string>{"'sha256-a'", "'sha256-b'"}; };
    app = *Builder(c)
               .invoke_handler([this](const AppHandle&, std::string_view cmd, const json& args) {
                 invoked.emplace_back(cmd);
                 if (cmd == "echo") return CommandReply::success(args);
                 if (cmd == "fail")
                   return CommandReply::failure("invalid args `x` for command `fail`: expected a text");
                 return CommandReply::success(json{{"version", "0.1.0"}});
               })
               .build();
    app->start(nullptr);
    main_page = page("main", main_out);
    hud_page = page("hud", hud_out);
  }
  std::shared_ptr<PageSink> page(std::string label, std::vector<std::string>& out) {
    auto p = std::make_shared<PageSink>();
    p->label = std::move(label);
    p->send = [&out](std::string t) { out.push_back(std::move(t)); };
    attach_page(*app->handle().core(), p);
    return p;
  }
  json send(const std::shared_ptr<PageSink>& p, const json& msg, std::vector<std::string>& out) {
    const auto before = out.size();
    handle_page_message(app->handle(), p, msg.dump(), [](std::string_view op) -> std::expected<json, std::string> {
      return json("did " + std::string(op));
    });
    app->pump();
    if (out.size() == before) return nullptr;
    return json::parse(out.back());
  }
};

}  // namespace

TEST(PageEnvelope, CommandsAnswerWithTheirValueOrTheirErrorText) {
  Fixture f;
  EXPECT_EQ(f.send(f.main_page, {{"id", 1}, {"cmd", "echo"}, {"args", {{"a", 2}}}}, f.main_out),
            (json{{"id", 1}, {"ok", true}, {"value", {{"a", 2}}}}));
  EXPECT_EQ(f.send(f.main_page, {{"id", 2}, {"cmd", "fail"}, {"args", {{"x", 1}}}}, f.main_out),
            (json{{"id", 2}, {"ok", false}, {"error", "invalid args `x` for command `fail`: expected a text"}}));
  // Absent arguments arrive as an empty object.
  EXPECT_EQ(f.send(f.main_page, {{"id", "k"}, {"cmd", "echo"}}, f.main_out)["value"], json::object());
  EXPECT_EQ(f.invoked, (std::vector<std::string>{"echo", "fail", "echo"}));
}

TEST(PageEnvelope, OverlayWindowsRunOnlyTheirOwnCommands) {
  Fixture f;
  auto r = f.send(f.hud_page, {{"id", 1}, {"cmd", "quit"}, {"args", json::object()}}, f.hud_out);
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], "the command quit is not allowed in the window hud");
  EXPECT_TRUE(f.invoked.empty());
  EXPECT_EQ(f.send(f.hud_page, {{"id", 2}, {"cmd", "app_info"}}, f.hud_out)["value"]["version"], "0.1.0");
  EXPECT_EQ(f.invoked, (std::vector<std::string>{"app_info"}));
}

TEST(PageEnvelope, BuiltInOperationsFollowTheGrants) {
  Fixture f;
  EXPECT_EQ(f.send(f.main_page, {{"id", 1}, {"op", "window.minimize"}}, f.main_out)["value"], "did minimize");
  auto refused = f.send(f.hud_page, {{"id", 2}, {"op", "window.minimize"}}, f.hud_out);
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], "window.minimize not allowed on window hud");
  EXPECT_EQ(f.send(f.main_page, {{"id", 3}, {"op", "window.set_title"}}, f.main_out)["ok"], false);
}

TEST(PageEnvelope, EventsReachOnlyThePagesListeningToThem) {
  Fixture f;
  auto app = f.app->handle();
  EXPECT_EQ(
      f.send(f.main_page, {{"id", 1}, {"op", "event.listen"}, {"args", {{"event", "kivo://a"}}}}, f.main_out)["ok"],
      true);
  EXPECT_EQ(f.send(f.hud_page, {{"id", 1}, {"op", "event.listen"}, {"args", {{"event", "kivo://b"}}}}, f.hud_out)["ok"],
            true);
  f.main_out.clear();
  f.hud_out.clear();
  ASSERT_TRUE(app.emit("kivo://a", json{{"n", 1}}));
  ASSERT_TRUE(app.emit("kivo://b", json(2)));
  EXPECT_EQ(f.main_out, (std::vector<std::string>{R"({"event":"kivo://a","payload":{"n":1}})"}));
  EXPECT_EQ(f.hud_out, (std::vector<std::string>{R"({"event":"kivo://b","payload":2})"}));
  f.send(f.main_page, {{"id", 2}, {"op", "event.unlisten"}, {"args", {{"event", "kivo://a"}}}}, f.main_out);
  f.main_out.clear();
  ASSERT_TRUE(app.emit("kivo://a", json(3)));
  EXPECT_TRUE(f.main_out.empty());
  // A page that went away is dropped from the list.
  f.hud_page.reset();
  ASSERT_TRUE(app.emit("kivo://b", json(4)));
  EXPECT_EQ(f.hud_out.size(), 1u);
}

TEST(PageEnvelope, MalformedMessagesRunNothing) {
  Fixture f;
  for (const char* text : {"", "not json", "[]", R"({"cmd":"echo"})"}) {
    handle_page_message(f.app->handle(), f.main_page, text, nullptr);
    f.app->pump();
  }
  EXPECT_TRUE(f.main_out.empty());
  EXPECT_EQ(f.send(f.main_page, {{"id", 9}}, f.main_out)["error"],
            "the message names neither a command nor an operation");
  EXPECT_EQ(f.send(f.main_page, {{"id", 9}, {"op", "event.listen"}, {"args", {{"event", 3}}}}, f.main_out)["ok"],
            false);
  EXPECT_TRUE(f.invoked.empty());
}

TEST(PageEnvelope, APageOfAnUnknownWindowReachesNothing) {
  Fixture f;
  std::vector<std::string> out;
  auto ghost = f.page("ghost", out);
  for (const json& msg : {json{{"id", 1}, {"cmd", "app_info"}},
                          json{{"id", 2}, {"op", "event.listen"}, {"args", {{"event", "kivo://a"}}}}}) {
    auto r = f.send(ghost, msg, out);
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["error"], "the window ghost is not known");
  }
  EXPECT_TRUE(f.invoked.empty());
}

TEST(PageEnvelope, EachWindowHearsOnlyItsOwnEvents) {
  Fixture f;
  auto refused = f.send(f.hud_page, {{"id", 1}, {"op", "event.listen"}, {"args", {{"event", "kivo://a"}}}}, f.hud_out);
  EXPECT_EQ(refused["error"], "the event kivo://a is not allowed in the window hud");
  f.hud_out.clear();
  ASSERT_TRUE(f.app->handle().emit("kivo://a", json(1)));
  EXPECT_TRUE(f.hud_out.empty());
  // Ending a subscription it never had is harmless.
  EXPECT_EQ(
      f.send(f.hud_page, {{"id", 2}, {"op", "event.unlisten"}, {"args", {{"event", "kivo://a"}}}}, f.hud_out)["ok"],
      true);
}

// The calling window's label travels with the call to the dispatcher.
TEST(PageEnvelope, TheDispatcherHearsTheCallingWindow) {
  Context c;
  for (const char* label : {"main", "hud", "recorder"}) {
    WindowConfig w;
    w.label = label;
    c.windows.push_back(w);
    c.security.pages.push_back({label, std::nullopt, std::nullopt});
  }
  std::vector<std::string> windows;
  auto app = *Builder(c)
                  .call_handler([&](const AppHandle&, CommandCall call) {
                    windows.push_back(call.window);
                    call.respond(CommandReply::success(json(call.window)));
                    return true;
                  })
                  .build();
  app->start(nullptr);
  for (const char* label : {"hud", "recorder", "main"}) {
    std::vector<std::string> out;
    auto p = std::make_shared<PageSink>();
    p->label = label;
    p->send = [&out](std::string t) { out.push_back(std::move(t)); };
    handle_page_message(app->handle(), p, R"({"id":1,"cmd":"list_history"})", nullptr);
    app->pump();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(json::parse(out[0])["value"], label);
  }
  EXPECT_EQ(windows, (std::vector<std::string>{"hud", "recorder", "main"}));
}

// A message is bounded in size and depth before anything is built from it: one too deep (the
// nesting that once overflowed the stack) or one byte too long is answered with the limit it
// passed, from every window, and the next call is served.
TEST(PageEnvelope, MessagesOverTheLimitsAreAnsweredAndNotRead) {
  Fixture f;
  std::string deep = R"({"id":7,"cmd":"echo","args":{"a":)";
  deep += std::string(49'500, '[') + std::string(49'500, ']') + "}}";
  // A message of exactly the size limit, and the same one byte longer.
  const std::string head = R"({"id":8,"cmd":"app_info","args":{"t":")", tail = R"("}})";
  const std::string at_limit = head + std::string(kPageMessageLimits.max_bytes - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(at_limit.size(), kPageMessageLimits.max_bytes);
  const std::string over = head + std::string(kPageMessageLimits.max_bytes - head.size() - tail.size() + 1, 'x') + tail;
  const std::string depth_error = "the message was refused: the JSON text nests deeper than " +
                                  std::to_string(kPageMessageLimits.max_depth) + " levels";
  const std::string size_error = "the message was refused: the JSON text is larger than " +
                                 std::to_string(kPageMessageLimits.max_bytes) + " bytes";
  for (auto* side : {&f.main_page, &f.hud_page}) {
    auto& out = *side == f.main_page ? f.main_out : f.hud_out;
    for (auto [text, id, error] : std::vector<std::tuple<const std::string*, int, const std::string*>>{
             {&deep, 7, &depth_error}, {&over, 8, &size_error}}) {
      out.clear();
      handle_page_message(f.app->handle(), *side, *text, nullptr);
      // Read off the loop (a message this long could hold it): served once read.
      ASSERT_TRUE(kivo::testing::eventually([&] {
        f.app->pump();
        return !out.empty();
      }));
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(json::parse(out[0]), (json{{"id", id}, {"ok", false}, {"error", *error}}));
    }
  }
  EXPECT_TRUE(f.invoked.empty());
  // At the limit the message is read (off the loop) and run (the command answers small).
  f.main_out.clear();
  handle_page_message(f.app->handle(), f.main_page, at_limit, nullptr);
  ASSERT_TRUE(kivo::testing::eventually([&] {
    f.app->pump();
    return !f.main_out.empty();
  }));
  ASSERT_EQ(f.main_out.size(), 1u);
  EXPECT_EQ(json::parse(f.main_out[0])["value"]["version"], "0.1.0");
  EXPECT_EQ(f.invoked, (std::vector<std::string>{"app_info"}));
  EXPECT_EQ(f.send(f.main_page, {{"id", 9}, {"cmd", "echo"}, {"args", {{"a", 1}}}}, f.main_out)["value"],
            (json{{"a", 1}}));
}

// Each window's messages are held to its own bounds as they are read: the badge's page makes small
// calls, and a message past 64 KiB, 16 levels or 1,024 values is refused with the bound named and its
// id answered, where the main window's page has the same messages run.
TEST(PageEnvelope, EachWindowsMessagesAreHeldToItsOwnBounds) {
  Fixture f;
  std::vector<std::string> badge_out;
  auto badge = f.page("recorder", badge_out);
  const std::string large = R"({"id":5,"cmd":"echo","args":{"t":")" + std::string(70'000, 'x') + R"("}})";
  std::string many = R"({"id":6,"cmd":"echo","args":{"a":[)";
  for (int i = 0; i < 1500; ++i) many += i ? ",{}" : "{}";
  many += "]}}";
  const std::string deep = R"({"id":7,"cmd":"echo","args":{"a":)" + std::string(20, '[') + std::string(20, ']') + "}}";
  const std::string refused = "the message was refused: the JSON text ";
  for (auto [text, id, error] : std::vector<std::tuple<const std::string*, int, std::string>>{
           {&large, 5, refused + "is larger than 65536 bytes"},
           {&many, 6, refused + "holds more than 1024 values"},
           {&deep, 7, refused + "nests deeper than 16 levels"}}) {
    // Messages this long are read off the loop, and served once read.
    const auto served = [&](std::vector<std::string>& out) {
      return kivo::testing::eventually([&] {
        f.app->pump();
        return !out.empty();
      });
    };
    badge_out.clear();
    handle_page_message(f.app->handle(), badge, *text, nullptr);
    ASSERT_TRUE(served(badge_out)) << id;
    ASSERT_EQ(badge_out.size(), 1u) << id;
    EXPECT_EQ(json::parse(badge_out[0]), (json{{"id", id}, {"ok", false}, {"error", error}}));
    f.main_out.clear();
    handle_page_message(f.app->handle(), f.main_page, *text, nullptr);
    ASSERT_TRUE(served(f.main_out)) << id;
    ASSERT_EQ(f.main_out.size(), 1u) << id;
    EXPECT_EQ(json::parse(f.main_out[0])["ok"], true) << id;
  }
  EXPECT_EQ(f.invoked, (std::vector<std::string>{"echo", "echo", "echo"}));
  EXPECT_EQ(f.send(badge, {{"id", 8}, {"cmd", "echo"}, {"args", {{"a", 1}}}}, badge_out)["value"], (json{{"a", 1}}));
}

// The envelope is read strictly: a key given twice (in the envelope or in its arguments), a lone
// surrogate, a NUL or ill-formed UTF-8 refuse the message, and each is answered with its id, so the
// page's call ends. Arguments that are given are passed on as they are, null included.
TEST(PageEnvelope, MessagesAreReadStrictlyAndEveryRefusalIsAnswered) {
  Fixture f;
  const std::string refused = "the message was refused: ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"id":1,"cmd":"app_info","cmd":"echo"})", R"(the JSON text gives the key "cmd" more than once)"},
      {R"({"id":2,"cmd":"echo","args":{"a":1,"a":2}})", R"(the JSON text gives the key "a" more than once)"},
      {R"({"id":3,"cmd":"echo","args":{"t":"\ud800"}})", "the text is not valid JSON"},
      {R"({"id":4,"cmd":"echo","args":{"t":"\udc00x"}})", "the text is not valid JSON"},
      {std::string(R"({"id":5,"cmd":"echo","args":{"t":"a)") + '\0' + R"(b"}})", "the text is not valid JSON"},
      {std::string(R"({"id":6,"cmd":"echo","args":{"t":"a)") + '\0', "the text is not valid JSON"},
      {"{\"id\":7,\"cmd\":\"echo\",\"args\":{\"t\":\"\xC3\x28\"}}", "the text is not valid JSON"},
      {R"({"id":8,"cmd":"echo","args":{"t":1e999}})", "the text is not valid JSON"},
  };
  for (const auto& [text, why] : cases) {
    f.main_out.clear();
    handle_page_message(f.app->handle(), f.main_page, text, nullptr);
    f.app->pump();
    ASSERT_EQ(f.main_out.size(), 1u) << text;
    const json reply = json::parse(f.main_out[0]);
    EXPECT_EQ(reply["id"], json::parse(text.substr(6, 1)));
    EXPECT_EQ(reply["ok"], false);
    EXPECT_TRUE(reply["error"].get<std::string>().starts_with(refused + why)) << reply["error"];
  }
  EXPECT_TRUE(f.invoked.empty());
  for (const json& given : {json(nullptr), json("text"), json(42), json::array(), json(true)})
    EXPECT_EQ(f.send(f.main_page, {{"id", 9}, {"cmd", "echo"}, {"args", given}}, f.main_out)["value"], given);
}

// A long message is read off the loop: the loop serves another window's call meanwhile, and the
// page's own later message is answered after it, in the order the page sent them.
TEST(PageEnvelope, ALongMessageIsReadOffTheLoopAndItsPagesOrderKept) {
  Fixture f;
  const std::string head = R"({"id":1,"cmd":"echo","args":{"t":")", tail = R"("}})";
  const std::string long_text = head + std::string(24u << 20, 'x') + tail;
  ASSERT_GT(long_text.size(), kReadOnLoopBytes);
  handle_page_message(f.app->handle(), f.main_page, long_text, nullptr);
  handle_page_message(f.app->handle(), f.main_page, R"({"id":2,"cmd":"app_info"})", nullptr);
  handle_page_message(f.app->handle(), f.hud_page, R"({"id":3,"cmd":"app_info"})", nullptr);
  f.app->pump();
  // The other window's call was served by the loop while 24 MiB are still being read.
  ASSERT_EQ(f.hud_out.size(), 1u);
  EXPECT_TRUE(f.main_out.empty());
  ASSERT_TRUE(kivo::testing::eventually([&] {
    f.app->pump();
    return f.main_out.size() == 2;
  }));
  EXPECT_EQ(json::parse(f.main_out[0])["id"], 1);
  EXPECT_EQ(json::parse(f.main_out[0])["value"]["t"].get<std::string>().size(), 24u << 20);
  EXPECT_EQ(json::parse(f.main_out[1])["id"], 2);
  EXPECT_EQ(f.invoked, (std::vector<std::string>{"app_info", "echo", "app_info"}));
}

// A message of many small values takes long to read however short it is: one just under 1 MiB of
// half a million values is read off the loop too, never while the loop waits.
TEST(PageEnvelope, ADenseMessageIsReadOffTheLoop) {
  Fixture f;
  std::string dense = R"({"id":4,"cmd":"echo","args":{"a":[0)";
  std::size_t values = 1;
  while (dense.size() + 8 < kPageMessageLimits.max_bytes && dense.size() + 8 < (std::size_t(1) << 20)) {
    dense += ",0";
    ++values;
  }
  dense += "]}}";
  ASSERT_LT(dense.size(), std::size_t(1) << 20);
  handle_page_message(f.app->handle(), f.main_page, dense, nullptr);
  // Handed to the reader: the loop serves it once it has been read.
  EXPECT_EQ(f.main_page->read_off_loop.load(), 1);
  ASSERT_TRUE(kivo::testing::eventually([&] {
    f.app->pump();
    return !f.main_out.empty();
  }));
  EXPECT_EQ(json::parse(f.main_out[0])["value"]["a"].size(), values);
}

TEST(PagePolicy, AppendsTheHashesToScriptSrcOnly) {
  Context c;
  c.security.csp = "default-src 'self'; script-src 'self'; style-src 'self'";
  c.security.dev_csp = "script-src 'self' 'unsafe-eval'";
  c.assets.script_hashes = [](std::string_view) { return std::vector<std::string>{"'sha256-a'", "'sha256-b'"}; };
  EXPECT_EQ(page_policy(c, "/index.html"),
            "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'; style-src 'self'");
  EXPECT_EQ(page_policy(c, "/index.html", true), "script-src 'self' 'unsafe-eval' 'sha256-a' 'sha256-b'");
  c.security.append_script_hashes = false;
  EXPECT_EQ(page_policy(c, "/index.html"), c.security.csp);
}

TEST(PagePolicy, PackagedFilesHaveTheirTypes) {
  EXPECT_EQ(mime_type_for("/index.html"), "text/html");
  EXPECT_EQ(mime_type_for("/assets/main-x.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("/assets/main-x.css"), "text/css");
  EXPECT_EQ(mime_type_for("/fonts/Inter.woff2"), "font/woff2");
  EXPECT_EQ(mime_type_for("/blob"), "application/octet-stream");
}
