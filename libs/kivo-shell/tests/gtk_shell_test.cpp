// The display shell on real GTK windows and WebKitGTK pages under a private Xvfb: pages from the
// packaged files under their policy, the envelope through the script message handler, events to
// every window, the window settings, and the faults it keeps out (other origins, navigation away,
// commands an overlay window may not call).
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kivo/shell/gtk.hpp"
#include "kivo/shell/gtk_testing.hpp"
#include "kivo/shell/shell.hpp"
#include "kivo/testing/log_capture.hpp"
#include "kivo/testing/servers.hpp"

#include "x_window_figures.hpp"

using namespace kivo::shell;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// One Xvfb for the whole program: GTK opens its display once per process.
class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb reported no display";
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// A sound server of the program's own for WebKit's media player, as a desktop has one: the player's
// output goes to its null sink whatever sound devices and servers the machine has (a server that
// takes connections and never answers holds the player's first use of its output for a long time).
class PulseEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!kivo::testing::PulseServer::missing().empty()) return;
    dir_ = std::filesystem::temp_directory_path() / ("kivo-shell-pulse-" + std::to_string(::getpid()));
    server_ = std::make_unique<kivo::testing::PulseServer>(dir_);
    ASSERT_TRUE(server_->ready()) << "the test's PulseAudio did not answer";
    // Only the address (the server takes anonymous clients): the rest of the environment, the home
    // folder with GStreamer's plugin registry among it, stays the machine's.
    ::setenv("PULSE_SERVER", server_->server().c_str(), 1);
  }
  void TearDown() override { server_.reset(); }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<kivo::testing::PulseServer> server_;
};

const auto* const kPulse = ::testing::AddGlobalTestEnvironment(new PulseEnvironment);

// This program's WebKit processes (its children whose name begins with `prefix`), as pid and name.
std::vector<std::pair<pid_t, std::string>> web_processes(std::string_view prefix = "WebKit") {
  std::vector<std::pair<pid_t, std::string>> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    const auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    int ppid = 0;
    char state = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != ::getpid() ||
        comm.rfind(prefix, 0) != 0 || state == 'Z')
      continue;
    out.emplace_back(pid_t(std::stol(pid)), comm);
  }
  return out;
}

// Where this program's WebKit processes stand (each one's main thread, read with gdb), for a
// failure that is a hang.
std::string web_process_stacks() {
  std::string out;
  for (const auto& [pid, comm] : web_processes()) {
    out += "---- " + comm + " (" + std::to_string(pid) + ")\n";
    const std::string cmd = "gdb -p " + std::to_string(pid) + " -batch -nx -ex 'thread 1' -ex 'bt 40' 2>&1 | grep '^#'";
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
      ::pclose(f);
    }
  }
  return out.empty() ? "(no WebKit process of this program)" : out;
}

// Pages of the tests: each answers the backend's envelopes into window.got and can post its own.
constexpr const char* kPageScript = R"JS(
window.got = [];
window.addEventListener("kivo-ipc", (e) => window.got.push(e.detail));
window.post = (m) => window.webkit.messageHandlers.kivo.postMessage(JSON.stringify(m));
window.ranInline = false;
)JS";

std::map<std::string, std::string> test_files() {
  const std::string page = R"HTML(<!DOCTYPE html><html><head><meta charset="UTF-8">
<script type="module" src="/assets/page.js"></script>
<script>window.ranInline = true;</script></head>
<body><h1 style="color: rgb(200, 30, 30)">Kivo</h1><a id="away" href="https://example.com/docs">docs</a></body></html>)HTML";
  return {{"/index.html", page}, {"/hud.html", page}, {"/assets/page.js", kPageScript}};
}

// Two seconds of a 440 Hz tone as a 16 kHz mono 16-bit WAV file.
std::string tone_wav() {
  constexpr std::uint32_t rate = 16000, n = 2 * rate;
  std::string data(n * 2, '\0');
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto v = std::int16_t(8000 * std::sin(2 * 3.14159265358979 * 440 * i / rate));
    data[2 * i] = char(v & 0xff);
    data[2 * i + 1] = char((v >> 8) & 0xff);
  }
  std::string out;
  auto u32 = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out += char((v >> (8 * k)) & 0xff);
  };
  auto u16 = [&](std::uint16_t v) {
    for (int k = 0; k < 2; ++k) out += char((v >> (8 * k)) & 0xff);
  };
  out += "RIFF";
  u32(36 + n * 2);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out += "data";
  u32(n * 2);
  return out + data;
}

// The tone as a media server answers it: whole, or the byte range "bytes=FIRST-[LAST]" asked for.
UriResponse tone_answer(const std::map<std::string, std::string>& headers) {
  static const std::string wav = tone_wav();
  UriResponse res{200, {{"content-type", "audio/wav"}, {"accept-ranges", "bytes"}}, wav, {}, {}};
  const auto range = headers.find("range");
  unsigned long long first = 0, last = wav.size() - 1;
  if (range != headers.end() && std::sscanf(range->second.c_str(), "bytes=%llu-%llu", &first, &last) >= 1 &&
      first < wav.size()) {
    last = std::min<unsigned long long>(last, wav.size() - 1);
    res.status = 206;
    res.body = wav.substr(first, last - first + 1);
    res.headers["content-range"] =
        "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(wav.size());
  }
  return res;
}

struct Shell {
  std::unique_ptr<App> app;
  std::vector<std::pair<std::string, json>> calls;  // command and arguments, in order
  std::vector<std::string> callers;                 // the calling window of each call, as the dispatcher heard it
  std::vector<std::string> hidden_on_close;
  std::atomic<int> pieces_read{0};

  explicit Shell(bool with_hud = true, gtk::Options options = {}) {
    Context c;
    WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    main.title = "Kivo";
    main.width = 640;
    main.height = 400;
    main.decorations = false;
    c.windows.push_back(main);
    if (with_hud) {
      WindowConfig hud;
      hud.label = "hud";
      hud.url = "hud.html";
      hud.title = "Kivo HUD";
      hud.width = 420;
      hud.height = 96;
      hud.resizable = false;
      hud.decorations = false;
      hud.transparent = true;
      hud.always_on_top = true;
      hud.skip_taskbar = true;
      hud.focused = false;
      hud.focusable = false;
      hud.click_through = true;
      c.windows.push_back(hud);
    }
    c.security.csp = "default-src 'self' kivo-media:; script-src 'self'; style-src 'self' 'unsafe-inline'";
    c.security.grants = {
        {"event", "listen", {"main", "hud"}}, {"window", "is_maximized", {"main"}}, {"window", "close", {"main"}}};
    c.security.pages = {{"main", std::nullopt, std::nullopt},
                        {"hud", std::vector<std::string>{"app_info"}, std::nullopt, kSmallCallMessageLimits}};
    c.assets = AssetSource::from_map(test_files());
    Builder b(c);
    b.call_handler([this](const AppHandle&, CommandCall call) {
      calls.emplace_back(call.command, json::parse(call.args));
      callers.push_back(call.window);
      if (call.command == "app_info" || call.command == "list_history")
        call.respond(CommandReply::success(json{{"name", "Kivo"}, {"version", "0.1.0"}}));
      else
        call.respond(CommandReply::failure("command " + call.command + " not found"));
      return true;
    });
    b.on_window_event([this](const Window& w, const WindowEvent& e) {
      if (e.kind == WindowEventKind::close_requested) {
        e.prevent_close();
        (void)w.hide();
        hidden_on_close.push_back(w.label());
      }
    });
    // A streamed scheme answered later from a thread of its own: `pieces` pieces of 64 KiB, each
    // byte its offset modulo 251, read only as the page takes them.
    b.register_async_uri_scheme_protocol(
        "kivo-media", [this](const AppHandle&, const UriRequest& r, UriResponder respond) {
          std::thread([this, uri = r.uri, headers = r.headers, respond = std::move(respond)] {
            if (uri.find("/missing") != std::string::npos)
              return respond(UriResponse{404, {{"content-type", "text/plain"}}, "no", {}, {}});
            if (uri.find("/tone.wav") != std::string::npos) return respond(tone_answer(headers));
            UriResponse res{200, {{"content-type", "application/octet-stream"}}, {}, {}, {}};
            constexpr std::size_t kPiece = 65536, kPieces = 48;
            res.stream_length = kPiece * kPieces;
            res.stream = [this, next = std::size_t{0}](std::string& piece) mutable {
              if (next == kPieces) return false;
              piece.resize(kPiece);
              for (std::size_t i = 0; i < kPiece; ++i) piece[i] = char((next * kPiece + i) % 251);
              ++next;
              pieces_read.fetch_add(1);
              return true;
            };
            respond(std::move(res));
          }).detach();
        });
    EXPECT_TRUE(gtk::use_display(b, std::move(options)));
    app = std::move(*b.build());
    app->start(nullptr);
  }

  // Serves the loop until `done` holds; false after the limit (a failure bound, not pacing).
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    guint tick = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = false;
    while (std::chrono::steady_clock::now() < deadline) {
      app->pump();
      if (done()) {
        ok = true;
        break;
      }
      g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return ok;
  }

  Window window(std::string_view label) { return *app->handle().get_window(label); }

  // Evaluates a script in a window and answers its JSON value (members in any order).
  nlohmann::json eval(std::string_view label, std::string script) {
    std::optional<std::expected<std::string, std::string>> out;
    gtk::evaluate(window(label), std::move(script), [&](std::expected<std::string, std::string> r) { out = r; });
    EXPECT_TRUE(until([&] { return out.has_value(); }));
    if (!out || !*out) {
      ADD_FAILURE() << (out ? out->error() : "no answer; where WebKit stands:\n" + web_process_stacks());
      return nullptr;
    }
    return nlohmann::json::parse(**out);
  }

  bool loaded(std::string_view label) {
    return until([&] {
      if (gtk::page_loading(window(label))) return false;
      std::optional<std::expected<std::string, std::string>> out;
      gtk::evaluate(window(label), "typeof window.post === 'function'",
                    [&](std::expected<std::string, std::string> r) { out = r; });
      until([&] { return out.has_value(); }, 5s);
      return out && *out && **out == "true";
    });
  }

  // The envelopes a page got back so far.
  nlohmann::json got(std::string_view label) { return eval(label, "window.got"); }
};

TEST(GtkShell, PagesComeFromThePackagedFilesUnderTheirPolicy) {
  Shell s;
  ASSERT_TRUE(s.loaded("main"));
  EXPECT_EQ(gtk::current_uri(s.window("main")), "kivo://localhost/index.html");
  // The module script from the scheme ran; the inline one was refused by the policy, and so is
  // evaluated code; inline style attributes apply.
  EXPECT_EQ(s.eval("main", "window.ranInline"), false);
  EXPECT_EQ(s.eval("main", "(() => { try { return eval('1 + 1'); } catch (e) { return e.name; } })()"), "EvalError");
  EXPECT_EQ(s.eval("main", "getComputedStyle(document.querySelector('h1')).color"), "rgb(200, 30, 30)");
  // A file the table does not hold is not served.
  s.eval("main", "fetch('/missing.js').then(() => window.fetched = 'served', () => window.fetched = 'refused'); true");
  ASSERT_TRUE(s.until([&] { return !s.eval("main", "window.fetched || null").is_null(); }));
  EXPECT_EQ(s.eval("main", "window.fetched"), "refused");
}

TEST(GtkShell, WorkHandedOverFromAnotherThreadRunsOnTheLoopsThread) {
  // The loop's thread is busy outside the loop (here: waiting for the other thread), so the context
  // is free to take; the closure still waits for the loop instead of running on the caller.
  const auto loop_thread = std::this_thread::get_id();
  std::optional<std::thread::id> ran_on;
  std::thread([&] { gtk::run_on_loop([&] { ran_on = std::this_thread::get_id(); }); }).join();
  EXPECT_FALSE(ran_on.has_value());
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!ran_on && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  ASSERT_TRUE(ran_on.has_value());
  EXPECT_EQ(*ran_on, loop_thread);
  // From inside the loop it runs at once.
  bool inner = false;
  gtk::run_on_loop([&] {
    gtk::run_on_loop([&] { inner = true; });
    EXPECT_TRUE(inner);
  });
  while (!inner && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  EXPECT_TRUE(inner);
}

TEST(GtkShell, AnAsynchronousSchemeStreamsItsBodyInPieces) {
  Shell s;
  ASSERT_TRUE(s.loaded("main"));
  // As a media element loads it (no CORS): the answer comes from the handler's thread, and the web
  // view reads the body piece by piece to its end.
  s.eval("main", R"(fetch('kivo-media://localhost/meetings/1/audio/recording.wav', {mode: 'no-cors'})
    .then(r => window.media = r.type, e => window.media = String(e)); true)");
  ASSERT_TRUE(s.until([&] { return !s.eval("main", "window.media || null").is_null(); }));
  EXPECT_EQ(s.eval("main", "window.media"), "opaque");
  EXPECT_TRUE(s.until([&] { return s.pieces_read.load() == 48; }));
  s.eval("main", R"(fetch('kivo-media://localhost/missing', {mode: 'no-cors'})
    .then(r => window.missing = r.type, e => window.missing = String(e)); true)");
  ASSERT_TRUE(s.until([&] { return !s.eval("main", "window.missing || null").is_null(); }));
  EXPECT_EQ(s.eval("main", "window.missing"), "opaque");
  EXPECT_EQ(s.pieces_read.load(), 48);
}

// One HTTP request to 127.0.0.1 on a thread of its own while the loop serves; the whole answer.
std::string loopback_get(Shell& s, std::uint16_t port, const std::string& request) {
  std::optional<std::string> answer;
  std::thread([&] {
    std::string out;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      (void)!::write(fd, request.data(), request.size());
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
    }
    if (fd >= 0) ::close(fd);
    answer = out;
  }).detach();
  EXPECT_TRUE(s.until([&] { return answer.has_value(); }));
  return answer.value_or("");
}

TEST(GtkShell, AMediaElementPlaysARecordingOfTheMediaScheme) {
  Shell s;
  ASSERT_TRUE(s.loaded("main"));
  // The page knows where the shell serves its media scheme, and its policy lets media come from there.
  const auto media = s.eval("main", "window.__KIVO_MEDIA__");
  ASSERT_TRUE(media.is_object());
  const std::string origin = media["origin"], token = media["token"];
  ASSERT_EQ(origin.rfind("http://127.0.0.1:", 0), 0u) << origin;
  EXPECT_EQ(token.size(), 64u);
  // WebKit's media player loads the scheme's file from there and plays it: its time moves on, with no
  // error. (Muted, which lets a page play without a gesture.)
  s.eval(
      "main",
      R"(window.a = new Audio(__KIVO_MEDIA__.origin + '/kivo-media/dictations/tone.wav?token=' + __KIVO_MEDIA__.token);
    a.muted = true; a.play().then(() => window.played = 'playing', e => window.played = String(e)); true)");
  double at = 0;
  ASSERT_TRUE(s.until([&] {
    const auto v = s.eval("main", "window.a.error ? -window.a.error.code : window.a.currentTime");
    at = v.is_number() ? v.get<double>() : 0;
    return at < 0 || at > 0.5;
  })) << "the media element never played";
  EXPECT_GT(at, 0.5) << "media error " << -at;
  EXPECT_EQ(s.eval("main", "window.played"), "playing");
  EXPECT_NEAR(s.eval("main", "window.a.duration").get<double>(), 2.0, 0.05);

  // Another client of the loopback interface gets nothing without the token, for another host or
  // with another method; with them it gets the scheme's answer, ranges included.
  const auto port = static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1)));
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  auto get = [&](const std::string& target, const std::string& headers, const std::string& method = "GET") {
    return loopback_get(s, port, method + " " + target + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n");
  };
  const std::string path = "/kivo-media/dictations/tone.wav";
  EXPECT_EQ(get(path, host).rfind("HTTP/1.1 403", 0), 0u);
  EXPECT_EQ(get(path + "?token=" + token.substr(1) + "0", host).rfind("HTTP/1.1 403", 0), 0u);
  EXPECT_EQ(get(path + "?token=" + token, "Host: kivo.example:80\r\n").rfind("HTTP/1.1 403", 0), 0u);
  EXPECT_EQ(get(path + "?token=" + token, host, "POST").rfind("HTTP/1.1 405", 0), 0u);
  EXPECT_EQ(get("/other/x?token=" + token, host).rfind("HTTP/1.1 404", 0), 0u);
  const auto ranged = get(path + "?token=" + token, host + "Range: bytes=0-3\r\n");
  EXPECT_EQ(ranged.rfind("HTTP/1.1 206", 0), 0u) << ranged;
  EXPECT_NE(ranged.find("\r\n\r\nRIFF"), std::string::npos);
}

TEST(GtkShell, TheMediaOriginJoinsThePagesMediaSources) {
  const std::string o = "http://127.0.0.1:5";
  struct Case {
    std::string policy, want;
  };
  const std::vector<Case> cases = {
      {"default-src 'self'; img-src 'self' data:; media-src 'self' kivo-media:",
       "default-src 'self'; img-src 'self' data: " + o + "; media-src 'self' kivo-media: " + o},
      {"default-src 'self'; media-src 'self' kivo-media:",
       "default-src 'self'; media-src 'self' kivo-media: " + o + "; img-src 'self' " + o},
      {"default-src 'self' kivo-media:; script-src 'self'",
       "default-src 'self' kivo-media:; script-src 'self'; media-src 'self' kivo-media: " + o +
           "; img-src 'self' kivo-media: " + o},
      {"default-src 'self'; media-src 'none'; img-src 'none'", "default-src 'self'; media-src 'none'; img-src 'none'"},
      {"default-src 'self'; media-src 'none'; img-src 'self'",
       "default-src 'self'; media-src 'none'; img-src 'self' " + o},
      {"default-src 'none'", "default-src 'none'"},
      {"script-src 'self'", "script-src 'self'"},
      {"media-src-x a; media-src b; img-src-y c", "media-src-x a; media-src b " + o + "; img-src-y c"},
  };
  for (const auto& c : cases) EXPECT_EQ(gtk::with_media_origin(c.policy, o), c.want) << c.policy;
}

TEST(GtkShell, CommandsGoThroughTheMessageHandlerAndAnswerByEvaluation) {
  Shell s;
  ASSERT_TRUE(s.loaded("main"));
  s.eval("main", R"(post({id: 1, cmd: "app_info", args: {}}); post({id: 2, cmd: "nope", args: {x: 1}}); true)");
  ASSERT_TRUE(s.until([&] { return s.got("main").size() == 2; }));
  const auto got = s.got("main");
  EXPECT_EQ(got[0], (nlohmann::json{{"id", 1}, {"ok", true}, {"value", {{"name", "Kivo"}, {"version", "0.1.0"}}}}));
  EXPECT_EQ(got[1], (nlohmann::json{{"id", 2}, {"ok", false}, {"error", "command nope not found"}}));
  ASSERT_EQ(s.calls.size(), 2u);
  EXPECT_EQ(s.calls[1].second, (json{{"x", 1}}));
}

TEST(GtkShell, AnEventReachesEveryWindowThatListens) {
  Shell s;
  ASSERT_TRUE(s.loaded("main"));
  ASSERT_TRUE(s.loaded("hud"));
  for (const char* w : {"main", "hud"})
    s.eval(w, R"(post({id: 1, op: "event.listen", args: {event: "kivo://state"}}); true)");
  ASSERT_TRUE(s.until([&] { return s.got("main").size() == 1 && s.got("hud").size() == 1; }));
  // Emitted from another thread, as the program's threads do.
  std::thread([&] { ASSERT_TRUE(s.app->handle().emit("kivo://state", json{{"state", "listening"}})); }).join();
  ASSERT_TRUE(s.until([&] { return s.got("main").size() == 2 && s.got("hud").size() == 2; }));
  for (const char* w : {"main", "hud"})
    EXPECT_EQ(s.got(w)[1], (nlohmann::json{{"event", "kivo://state"}, {"payload", {{"state", "listening"}}}})) << w;
}

TEST(GtkShell, TheOverlayRunsOnlyItsOwnCommandsAndOperations) {
  Shell s;
  ASSERT_TRUE(s.loaded("hud"));
  s.eval("hud", R"(post({id: 1, cmd: "quit", args: {}}); post({id: 2, op: "window.is_maximized"});
                   post({id: 3, cmd: "app_info", args: {}}); true)");
  ASSERT_TRUE(s.until([&] { return s.got("hud").size() == 3; }));
  const auto got = s.got("hud");
  EXPECT_EQ(got[0]["error"], "the command quit is not allowed in the window hud");
  EXPECT_EQ(got[1]["error"], "window.is_maximized not allowed on window hud");
  EXPECT_EQ(got[2]["ok"], true);
  ASSERT_EQ(s.calls.size(), 1u) << "only app_info ran";
  EXPECT_EQ(s.calls[0].first, "app_info");
  // The same operation from the main window is granted.
  ASSERT_TRUE(s.loaded("main"));
  s.eval("main", R"(post({id: 4, op: "window.is_maximized"}); true)");
  ASSERT_TRUE(s.until([&] { return s.got("main").size() == 1; }));
  EXPECT_EQ(s.got("main")[0], (nlohmann::json{{"id", 4}, {"ok", true}, {"value", false}}));
}

TEST(GtkShell, NavigationAwayIsBlockedAndWebLinksGoToTheBrowser) {
  Shell s(false);
  ASSERT_TRUE(s.loaded("main"));
  // A followed link: blocked, and handed to open_external.
  s.eval("main", "document.getElementById('away').click(); true");
  ASSERT_TRUE(s.until([&] { return !s.calls.empty(); }));
  EXPECT_EQ(s.calls[0].first, "open_external");
  EXPECT_EQ(s.calls[0].second, (json{{"url", "https://example.com/docs"}}));
  // A script moving the page elsewhere, and a new window: nothing loads.
  s.eval("main", "window.location.href = 'http://127.0.0.1:9/'; window.open('https://example.org/'); true");
  s.eval("main", "document.title = 'still here'; true");
  EXPECT_EQ(gtk::current_uri(s.window("main")), "kivo://localhost/index.html");
  EXPECT_EQ(s.eval("main", "document.title"), "still here");
  EXPECT_EQ(s.app->handle().windows().size(), 1u);
}

TEST(GtkShell, APageOfAnotherOriginCannotCallTheBackend) {
  Shell s(false);
  ASSERT_TRUE(s.loaded("main"));
  // The shell loads a foreign page itself (no navigation by the page can get there).
  gtk::load_html(s.window("main"),
                 "<html><body><script>window.webkit.messageHandlers.kivo.postMessage("
                 "JSON.stringify({id: 1, cmd: 'app_info', args: {}}));document.title='foreign';</script></body></html>",
                 "kivo://localhost.evil/");
  s.until([&] { return !gtk::page_loading(s.window("main")); });
  // Whether the foreign load was stopped or ran, no command reached the dispatcher.
  s.until([&] { return !s.calls.empty(); }, 1500ms);
  EXPECT_TRUE(s.calls.empty());
}

TEST(GtkShell, OverlaySettingsReachTheWindow) {
  Shell s;
  ASSERT_TRUE(s.loaded("hud"));
  // Hidden, placed in code, then shown, as the overlay is at each dictation.
  ASSERT_TRUE(s.window("hud").hide());
  ASSERT_TRUE(s.window("hud").set_position({300, 200}));
  ASSERT_TRUE(s.window("hud").show());
  ASSERT_TRUE(s.until([&] {
    auto size = s.window("hud").inner_size();
    return size && size->width == 420 && size->height == 96;
  }));
  auto h = s.window("hud").native_handle();
  ASSERT_TRUE(h);
  EXPECT_NE(*h, 0u);
  auto m = s.window("main").native_handle();
  ASSERT_TRUE(m);
  // What another X client sees of the two windows: the overlay takes no focus, stays above, is
  // left out of taskbars, is a notification whose place the program chose (so a window manager
  // neither focuses nor places it), has an empty input shape and, where a compositing manager runs,
  // an alpha visual (without one nothing would clear its see-through pixels); the main window none
  // of it.
  gdk_display_sync(gdk_display_get_default());
  const bool composited = gdk_screen_is_composited(gdk_screen_get_default());
  const auto hud = x_window_figures(*h);
  ASSERT_TRUE(hud.read);
  EXPECT_FALSE(hud.takes_input);
  EXPECT_TRUE(hud.above);
  EXPECT_TRUE(hud.skip_taskbar);
  EXPECT_TRUE(hud.notification);
  EXPECT_TRUE(hud.user_position);
  EXPECT_EQ(hud.depth, composited ? 32 : 24);
  EXPECT_EQ(hud.input_rects, 0);
  // Its page learns whether the window is opaque (it then draws square and solid); the main
  // window, never meant to be seen through, is not marked.
  EXPECT_EQ(s.eval("hud", "document.documentElement.dataset.opaque ?? 'unmarked'"), composited ? "unmarked" : "true");
  EXPECT_EQ(s.eval("main", "document.documentElement.dataset.opaque ?? 'unmarked'"), "unmarked");
  const auto main = x_window_figures(*m);
  EXPECT_TRUE(main.takes_input);
  EXPECT_FALSE(main.above);
  EXPECT_FALSE(main.skip_taskbar);
  EXPECT_FALSE(main.notification);
  EXPECT_FALSE(main.user_position);
  EXPECT_GE(main.input_rects, 1);
  // The main window's close button asks the shell to close; the application keeps it and hides it.
  ASSERT_TRUE(s.window("main").show());
  ASSERT_TRUE(s.loaded("main"));
  s.eval("main", R"(post({id: 1, op: "window.close"}); true)");
  ASSERT_TRUE(s.until([&] { return !s.hidden_on_close.empty(); }));
  EXPECT_EQ(s.hidden_on_close, (std::vector<std::string>{"main"}));
  EXPECT_TRUE(s.app->handle().get_window("main"));
  EXPECT_EQ(s.window("main").is_visible(), false);
}

}  // namespace

// The script-message path of the real windows: the calling window reaches the dispatcher by its
// label, the overlay's page is refused what its window may not call (the window named), a page of
// a window the configuration does not know reaches nothing, and a message nested past the
// envelope's bound is answered from every window, the next call still served.
TEST(GtkShell, ScriptMessagesCarryTheirWindowAndStayWithinTheirBounds) {
  Shell s;
  ASSERT_TRUE(s.loaded("main"));
  ASSERT_TRUE(s.loaded("hud"));
  s.eval("hud", R"(post({id: 1, cmd: "list_history", args: {}}); post({id: 2, cmd: "app_info", args: {}}); true)");
  s.eval("main", R"(post({id: 1, cmd: "list_history", args: {}}); true)");
  ASSERT_TRUE(s.until([&] { return s.got("hud").size() == 2 && s.got("main").size() == 1; }));
  EXPECT_EQ(s.got("hud")[0]["error"], "the command list_history is not allowed in the window hud");
  EXPECT_EQ(s.got("hud")[1]["ok"], true);
  EXPECT_EQ(s.got("main")[0]["ok"], true);
  EXPECT_EQ(s.callers, (std::vector<std::string>{"hud", "main"}));

  WindowConfig ghost;
  ghost.label = "ghost";
  ghost.url = "hud.html";
  ASSERT_TRUE(s.app->handle().build_window(ghost));
  ASSERT_TRUE(s.loaded("ghost"));
  s.eval("ghost", R"(post({id: 1, cmd: "app_info", args: {}}); true)");
  ASSERT_TRUE(s.until([&] { return s.got("ghost").size() == 1; }));
  EXPECT_EQ(s.got("ghost")[0]["error"], "the window ghost is not known");

  for (const char* w : {"main", "hud"}) {
    // The overlay makes small calls: its message is past its size bound already.
    const std::string bound = std::string_view(w) == "main"
                                  ? "nests deeper than " + std::to_string(kPageMessageLimits.max_depth) + " levels"
                                  : "is larger than " + std::to_string(kSmallCallMessageLimits.max_bytes) + " bytes";
    const std::size_t before = s.got(w).size();
    s.eval(w, R"(window.webkit.messageHandlers.kivo.postMessage(
        '{"id":9,"cmd":"app_info","args":{"a":' + "[".repeat(49500) + "]".repeat(49500) + '}}');
      post({id: 10, cmd: "app_info", args: {}}); true)");
    ASSERT_TRUE(s.until([&] { return s.got(w).size() == before + 2; })) << w;
    const auto got = s.got(w);
    const auto n = got.size();
    EXPECT_EQ(got[n - 2],
              (nlohmann::json{{"id", 9}, {"ok", false}, {"error", "the message was refused: the JSON text " + bound}}))
        << w;
    EXPECT_EQ(got[n - 1]["id"], 10) << w;
    EXPECT_EQ(got[n - 1]["ok"], true) << w;
  }
  EXPECT_EQ(s.callers.size(), 4u);  // the two from before, and one per window after its refused message
}

// What the real pages send is read strictly and within their window's bounds, and every message with
// an id is answered: a key given twice, a lone surrogate, a NUL inside the text (the whole text is
// taken, not the part before it), the overlay's message past its small bounds, and the main page's
// 32 MiB of eleven million empty objects, read off the loop while the overlay's call is served.
TEST(GtkShell, ScriptMessagesAreReadStrictlyWithinTheirWindowsBoundsAndAllAnswered) {
  Shell s;
  ASSERT_TRUE(s.loaded("main"));
  ASSERT_TRUE(s.loaded("hud"));
  const auto kivo = std::string("window.webkit.messageHandlers.kivo.postMessage");
  s.eval("main", kivo + R"((String.raw`{"id":1,"cmd":"app_info","cmd":"list_history"}`);
    post({id: 2, cmd: "app_info", args: {t: "a\ud800"}});
    )" + kivo + R"(('{"id":3,"cmd":"app_info","args":{"t":"a\u0000b"}}');
    )" + kivo + R"(('{"id":4,"cmd":"app_info"}\u0000{"id":5}');
    true)");
  ASSERT_TRUE(s.until([&] { return s.got("main").size() == 4; })) << s.got("main").dump();
  const std::string refused = "the message was refused: ";
  const auto got = s.got("main");
  SCOPED_TRACE(got.dump());
  EXPECT_EQ(got[0],
            (nlohmann::json{
                {"id", 1}, {"ok", false}, {"error", refused + "the JSON text gives the key \"cmd\" more than once"}}));
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(got[i]["id"], i + 1);
    EXPECT_EQ(got[i]["ok"], false);
    EXPECT_TRUE(got[i]["error"].get<std::string>().starts_with(refused + "the text is not valid JSON")) << got[i];
  }
  EXPECT_TRUE(s.calls.empty());

  // Eleven million empty objects: the overlay's is refused for its size before it is read; the main
  // page's is read on the reader's thread and refused for its values, while the loop serves the overlay.
  const std::string eleven_million = R"(
    const big = '{"id":ID,"cmd":"app_info","args":{"a":[' + '{},'.repeat(11000000) + '{}]}}';)";
  s.eval("hud", eleven_million + R"(
    window.webkit.messageHandlers.kivo.postMessage(big.replace("ID", "6")); true)");
  ASSERT_TRUE(s.until([&] { return s.got("hud").size() == 1; }));
  EXPECT_EQ(s.got("hud")[0]["error"], refused + "the JSON text is larger than 65536 bytes");
  s.eval("main", eleven_million + R"(
    window.webkit.messageHandlers.kivo.postMessage(big.replace("ID", "7")); true)");
  s.eval("hud", R"(post({id: 8, cmd: "app_info", args: {}}); true)");
  ASSERT_TRUE(s.until([&] { return s.got("hud").size() == 2 && s.got("main").size() == 5; }));
  EXPECT_EQ(s.got("hud")[1]["ok"], true);
  EXPECT_EQ(
      s.got("main")[4],
      (nlohmann::json{{"id", 7}, {"ok", false}, {"error", refused + "the JSON text holds more than 1048576 values"}}));
  EXPECT_EQ(s.callers, (std::vector<std::string>{"hud"}));
}

// The tray writes its icons into a folder of the runtime folder named for the process: the folder
// goes when the loop ends, and one left by a process that is gone is removed when a tray starts.
TEST(GtkShell, TheTraysIconFolderGoesWhenTheLoopEndsAndStaleOnesWhenATrayStarts) {
  const std::filesystem::path runtime(g_get_user_runtime_dir());
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const auto folder = [&](pid_t pid) { return runtime / ("kivo-tray-" + std::to_string(pid)); };
  std::filesystem::create_directories(folder(gone));
  std::ofstream(folder(gone) / "kivo-tray-3.png") << "left behind";
  std::filesystem::create_directories(folder(::getppid()));  // a process that still runs keeps its own

  Context c;
  c.assets = AssetSource::from_map(test_files());
  Builder b(c);
  ASSERT_TRUE(gtk::use_display(b));
  auto app = std::move(*b.build());
  Image icon;
  icon.width = icon.height = 16;
  icon.rgba.assign(16 * 16 * 4, 200);
  auto menu = app->handle().new_menu({});
  ASSERT_TRUE(menu);
  TrayIconConfig tray;
  tray.id = "main";
  tray.icon = icon;
  tray.menu = *menu;
  ASSERT_TRUE(app->handle().build_tray_icon(tray));
  EXPECT_FALSE(std::filesystem::exists(folder(gone)));
  EXPECT_TRUE(std::filesystem::exists(folder(::getppid())));
  EXPECT_TRUE(std::filesystem::exists(folder(::getpid())));

  app->handle().exit(0);
  EXPECT_EQ(app->run(nullptr), 0);
  EXPECT_FALSE(std::filesystem::exists(folder(::getpid())));
  std::filesystem::remove_all(folder(::getppid()));
}

// What a status icon shows for what the tray names, resolved the way it resolves it: a file is
// loaded as it is, anything else is a name looked up in the icon theme with the tray's folder on
// the theme's search path. The colour at the icon's centre, or nothing where the lookup finds no
// icon (GTK then draws its broken-image icon).
std::optional<std::array<int, 4>> shown_colour(const gtk::TrayIconNamed& named) {
  GError* e = nullptr;
  GdkPixbuf* pb = nullptr;
  if (g_file_test(named.icon.c_str(), G_FILE_TEST_EXISTS)) {
    pb = gdk_pixbuf_new_from_file(named.icon.c_str(), &e);
  } else {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    gchar** path = nullptr;
    gint n = 0;
    gtk_icon_theme_get_search_path(theme, &path, &n);
    bool listed = false;
    for (gint i = 0; i < n; ++i) listed = listed || named.folder == path[i];
    g_strfreev(path);
    if (!listed) gtk_icon_theme_append_search_path(theme, named.folder.c_str());
    pb = gtk_icon_theme_load_icon(theme, named.icon.c_str(), 16, GtkIconLookupFlags(0), &e);
  }
  if (e) g_error_free(e);
  if (!pb) return std::nullopt;
  const int x = gdk_pixbuf_get_width(pb) / 2, y = gdk_pixbuf_get_height(pb) / 2;
  const guchar* p = gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
  std::array<int, 4> colour{p[0], p[1], p[2], gdk_pixbuf_get_has_alpha(pb) ? p[3] : 255};
  g_object_unref(pb);
  return colour;
}

// A recording turns the tray's icon to the recording one and back: every icon the tray is given is
// the one shown, not only the first (an icon written after the theme read the tray's folder was not
// found by its name, and GTK showed its broken-image icon while a recording ran).
TEST(GtkShell, EveryIconTheTrayIsGivenIsTheOneShown) {
  Context c;
  c.assets = AssetSource::from_map(test_files());
  Builder b(c);
  ASSERT_TRUE(gtk::use_display(b));
  auto app = std::move(*b.build());
  const auto icon = [](std::uint8_t r, std::uint8_t g, std::uint8_t bl) {
    Image i;
    i.width = i.height = 16;
    for (int k = 0; k < 16 * 16; ++k) i.rgba.insert(i.rgba.end(), {r, g, bl, 255});
    return i;
  };
  auto menu = app->handle().new_menu({});
  ASSERT_TRUE(menu);
  TrayIconConfig config;
  config.id = "main";
  config.icon = icon(30, 160, 60);
  config.menu = *menu;
  auto tray = app->handle().build_tray_icon(config);
  ASSERT_TRUE(tray);
  const auto named = [&] { return gtk::tray_icon_named(app->handle(), "main"); };
  const auto until = [&](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    guint tick = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = false;
    while (!(ok = done()) && std::chrono::steady_clock::now() < deadline) {
      app->pump();
      g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return ok;
  };
  ASSERT_TRUE(until([&] { return named().has_value(); }));
  using Colour = std::optional<std::array<int, 4>>;
  EXPECT_EQ(shown_colour(*named()), (Colour{{30, 160, 60, 255}})) << named()->icon;

  // Recording, then idle again: each change shows at once.
  for (const auto& [r, g, bl] : {std::array<std::uint8_t, 3>{200, 30, 30}, {30, 160, 60}, {200, 30, 30}}) {
    const std::string before = named()->icon;
    ASSERT_TRUE(tray->set_icon(icon(r, g, bl)));
    ASSERT_TRUE(until([&] { return named()->icon != before; }));
    EXPECT_EQ(shown_colour(*named()), (Colour{{r, g, bl, 255}})) << named()->icon;
  }
  app->handle().exit(0);
  EXPECT_EQ(app->run(nullptr), 0);
}

// The tray host is found as a desktop offers it: an XEmbed tray owning the screen's selection, or a
// StatusNotifierWatcher on a session bus (a private dbus-daemon here). A session bus that is not
// there, one without a watcher, and no tray: none.
TEST(GtkShell, ATrayHostIsFoundByTheTraySelectionOrTheSessionBus) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kivo-test-bus", 1);
  EXPECT_FALSE(gtk::tray_host_available());
  {
    XembedTrayOwner tray;
    ASSERT_TRUE(tray.owns());
    EXPECT_TRUE(gtk::tray_host_available());
  }
  EXPECT_FALSE(gtk::tray_host_available()) << "the tray has gone with its owner";

  if (!kivo::testing::have_program("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  const auto dir = std::filesystem::temp_directory_path() / ("kivo-bus-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string address = "unix:path=" + (dir / "bus").string();
  pid_t daemon = kivo::testing::spawn_process({"dbus-daemon", "--session", "--nofork", "--address=" + address});
  // The socket's file is there once the daemon has bound it, a moment before it listens (a connection
  // in between is refused): the bus is up when it accepts one.
  const auto listening = [socket_path = (dir / "bus").string()] {
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::strncpy(at.sun_path, socket_path.c_str(), sizeof at.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool accepted = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
    if (fd >= 0) ::close(fd);
    return accepted;
  };
  ASSERT_TRUE(kivo::testing::eventually(listening, 10000ms));
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  EXPECT_FALSE(gtk::tray_host_available()) << "a session bus without a watcher";
  GError* error = nullptr;
  GDBusConnection* watcher = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_NE(watcher, nullptr) << (error ? error->message : "");
  GVariant* owned =
      g_dbus_connection_call_sync(watcher, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 0u),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  ASSERT_NE(owned, nullptr) << (error ? error->message : "");
  g_variant_unref(owned);
  EXPECT_TRUE(gtk::tray_host_available());
  g_object_unref(watcher);
  kivo::testing::stop_process(daemon);
  std::filesystem::remove_all(dir);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kivo-test-bus", 1);
}

namespace {

constexpr std::string_view kPageEnded = "a window's page ended with its web process; loading it again";
constexpr std::string_view kPageKeepsEnding =
    "a window's page keeps ending; asking the person whether to load it again or quit";

// The question a window asks when its page keeps ending, while it is on the display.
GtkWidget* page_question() {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
  g_list_free(all);
  return found;
}

std::string question_text(GtkWidget* dialog) {
  gchar *primary = nullptr, *secondary = nullptr;
  g_object_get(dialog, "text", &primary, "secondary-text", &secondary, nullptr);
  std::string out = std::string(primary ? primary : "") + "\n" + (secondary ? secondary : "");
  g_free(primary);
  g_free(secondary);
  return out;
}

// Presses the question's button of that label, as the person would.
void press(GtkWidget* dialog, std::string_view label) {
  struct Find {
    std::string_view label;
    GtkWidget* button = nullptr;
    static void visit(GtkWidget* w, gpointer p) {
      auto* f = static_cast<Find*>(p);
      if (GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) && f->label == gtk_button_get_label(GTK_BUTTON(w)))
        f->button = w;
      else if (GTK_IS_CONTAINER(w))
        gtk_container_forall(GTK_CONTAINER(w), visit, p);
    }
  } find{label};
  gtk_container_forall(GTK_CONTAINER(dialog), Find::visit, &find);
  ASSERT_NE(find.button, nullptr) << "no button " << label;
  gtk_button_clicked(GTK_BUTTON(find.button));
}

// The web process that serves the window's page now: the one not among `known`.
std::optional<pid_t> new_web_process(const std::set<pid_t>& known) {
  for (const auto& [pid, comm] : web_processes("WebKitWebProc"))
    if (!known.contains(pid)) return pid;
  return std::nullopt;
}

}  // namespace

// The system ends a page's web process (memory pressure, a graphics driver, the libraries replaced
// under the running program): each window's page is loaded again where it was, is drawn again on
// the display and answers; a page that keeps ending is not loaded over and over but waits for the
// person, whose question can reload it or quit the program (the main window has no decorations:
// without a tray host that question is the only way left to quit).
TEST(GtkShell, APageWhoseWebProcessEndsComesBackWhereItWasAndAnswers) {
  kivo::testing::LogCapture logs;
  int quits = 0;
  Shell s(true,
          {.page_console = false, .automation = false, .web_data_dir = {}, .quit = [&](const AppHandle&) { ++quits; }});
  ASSERT_TRUE(s.loaded("main"));
  ASSERT_TRUE(s.loaded("hud"));
  // Apart on the display, so that each one's pixels are its own.
  ASSERT_TRUE(s.window("hud").set_position({800, 680}));
  // What the person was doing: a screen of the page's (its address), and what only the running page
  // holds (its heading turned green), which a new page does not have.
  for (const char* w : {"main", "hud"})
    s.eval(w,
           "location.hash = '#/settings/general'; document.querySelector('h1').style.color = 'rgb(30, 160, 30)'; true");
  const auto xid = [&](const char* w) { return *s.window(w).native_handle(); };
  ASSERT_TRUE(s.until(
      [&] { return pixels_of_colour(xid("main"), 30, 160, 30) > 0 && pixels_of_colour(xid("hud"), 30, 160, 30) > 0; }));

  // Every page's process, one after the other: the log names the window whose page ended.
  std::set<pid_t> known;
  std::map<std::string, pid_t> serving;  // the web process of each window's page now
  for (const auto& [pid, comm] : web_processes("WebKitWebProc")) known.insert(pid);
  ASSERT_EQ(known.size(), 2u) << "one web process for each window's page";
  // The page's new process, once it is loaded again (one not seen before).
  const auto loaded_again = [&](const std::string& window) {
    if (!s.loaded(window)) return false;
    const auto pid = new_web_process(known);
    for (const auto& [p, comm] : web_processes("WebKitWebProc")) known.insert(p);
    if (pid) serving[window] = *pid;
    return pid.has_value();
  };
  for (const pid_t pid : std::set<pid_t>(known)) {
    const auto before = logs.count(kPageEnded);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(s.until([&] { return logs.count(kPageEnded) > before; }));
    const auto line = logs.with(kPageEnded).back();
    const std::string window = line["window"];
    EXPECT_EQ(line["reason"], "crashed");
    EXPECT_EQ(line["uri"],
              "kivo://localhost/" + std::string(window == "main" ? "index" : "hud") + ".html#/settings/general");
    EXPECT_FALSE(serving.contains(window)) << window << " ended twice";
    ASSERT_TRUE(loaded_again(window)) << window;
  }
  EXPECT_EQ(serving.size(), 2u) << "each window's page ended once";
  for (const char* w : {"main", "hud"}) {
    // Where it was, a new page (its heading as the page draws it), on the display, answering.
    EXPECT_EQ(s.eval(w, "location.hash"), "#/settings/general") << w;
    EXPECT_EQ(s.eval(w, "getComputedStyle(document.querySelector('h1')).color"), "rgb(200, 30, 30)") << w;
    EXPECT_TRUE(s.until([&] {
      return pixels_of_colour(xid(w), 200, 30, 30) > 0 && pixels_of_colour(xid(w), 30, 160, 30) == 0;
    })) << w
        << " drawn again";
    s.eval(w, R"(post({id: 7, cmd: "app_info", args: {}}); true)");
    ASSERT_TRUE(s.until([&] { return s.got(w).size() == 1; })) << w;
    EXPECT_EQ(s.got(w)[0]["ok"], true) << w;
  }
  ASSERT_EQ(s.callers, (std::vector<std::string>{"main", "hud"}));

  // The main window's page ends twice more within the minute: the third end is not loaded again;
  // the question says so, and Reload brings the page back.
  const auto reports = [&] { return logs.count(kPageEnded) + logs.count(kPageKeepsEnding); };
  const auto end_main = [&] {
    const auto before = reports();
    gtk::end_web_process(s.window("main"));
    return s.until([&] { return reports() > before; });
  };
  ASSERT_TRUE(end_main());
  ASSERT_TRUE(loaded_again("main"));
  ASSERT_TRUE(end_main());
  EXPECT_EQ(logs.count(kPageKeepsEnding), 1u);
  EXPECT_EQ(logs.with(kPageKeepsEnding)[0]["window"], "main");
  GtkWidget* question = nullptr;
  ASSERT_TRUE(s.until([&] { return (question = page_question()) != nullptr; }));
  EXPECT_EQ(question_text(question),
            "A Kivo window keeps stopping\nThe page of the window \u201cKivo\u201d stopped working 3 times in the last "
            "minute. Reload it, or quit Kivo and start it again. Kivo's log says what ended it.");
  EXPECT_FALSE(new_web_process(known)) << "the page is not loaded again before the person says so";
  press(question, "_Reload");
  ASSERT_TRUE(loaded_again("main"));
  EXPECT_EQ(s.eval("main", "location.hash"), "#/settings/general");
  EXPECT_EQ(page_question(), nullptr);
  EXPECT_EQ(quits, 0);

  // After Reload the count starts again: two more ends ask nothing, the third asks again, and Quit quits.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(end_main());
    ASSERT_TRUE(loaded_again("main"));
  }
  EXPECT_EQ(page_question(), nullptr) << "two ends after the answer ask nothing";
  ASSERT_TRUE(end_main());
  ASSERT_TRUE(s.until([&] { return (question = page_question()) != nullptr; }));
  press(question, "_Quit Kivo");
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(page_question(), nullptr);
}
