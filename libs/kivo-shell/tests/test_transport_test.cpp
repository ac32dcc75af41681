// The test transport as a client sees it over real loopback: plain HTTP requests written on a socket
// of our own (so Host and Origin are exactly what the case says), and WebSockets through libsoup's
// client. The application runs its loop on a thread of its own, as the program's main thread would.
#include "kivo/shell/test_transport.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "kivo/testing/eventually.hpp"
#include "kivo/testing/fresh_dir.hpp"
#include "kivo/testing/sockets.hpp"

using namespace kivo::shell;
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPage = "<!DOCTYPE html><title>main</title>";

Context transport_context() {
  Context c;
  WindowConfig main;
  main.label = "main";
  main.create = false;
  WindowConfig hud;
  hud.label = "hud";
  hud.create = false;
  c.windows = {main, hud};
  c.security.pages = {{"main", std::nullopt, std::nullopt}, {"hud", std::vector<std::string>{"echo"}, std::nullopt}};
  c.security.csp = "default-src 'self'";
  c.security.grants = {{"event", "listen", {"*"}}};
  c.assets = AssetSource::from_map({{"/index.html", std::string(kPage)}, {"/app.js", "console.log(1)"}});
  return c;
}

struct HttpReply {
  int status = 0;
  std::string head;  // the status line and headers, lower-cased
  std::string body;
};

// One request on a fresh connection, read to its end.
HttpReply http(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  HttpReply out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return out;
  }
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += std::size_t(n);
  }
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) text.append(buf, std::size_t(n));
  ::close(fd);
  const auto split = text.find("\r\n\r\n");
  if (split == std::string::npos) return out;
  out.head = text.substr(0, split);
  for (auto& ch : out.head) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  out.body = text.substr(split + 4);
  if (out.head.size() > 12) out.status = std::stoi(out.head.substr(9, 3));
  return out;
}

std::string get(std::string_view path, std::string_view host, std::string_view extra = "") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: " + std::string(host) + "\r\n" + std::string(extra) +
         "Connection: close\r\n\r\n";
}

// A WebSocket client on a main context of its own; every wait has a failure limit and returns as
// soon as what it waits for has happened.
class SocketClient {
 public:
  SocketClient() : ctx_(g_main_context_new()) {
    g_main_context_push_thread_default(ctx_);
    session_ = soup_session_new();
  }
  ~SocketClient() {
    if (conn_) {
      if (soup_websocket_connection_get_state(conn_) == SOUP_WEBSOCKET_STATE_OPEN)
        soup_websocket_connection_close(conn_, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
      g_object_unref(conn_);
    }
    g_object_unref(session_);
    while (g_main_context_iteration(ctx_, FALSE)) {
    }
    g_main_context_pop_thread_default(ctx_);
    g_main_context_unref(ctx_);
  }

  // Opens a socket to `url` with the given Origin; the HTTP status of a refused handshake in `status`.
  bool connect(const std::string& url, const std::string& origin) {
    SoupMessage* msg = soup_message_new("GET", url.c_str());
    bool done = false;
    struct Ctx {
      SocketClient* self;
      bool* done;
      SoupMessage* msg;
    } c{this, &done, msg};
    soup_session_websocket_connect_async(
        session_, msg, origin.c_str(), nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer p) {
          auto* c = static_cast<Ctx*>(p);
          GError* e = nullptr;
          c->self->conn_ = soup_session_websocket_connect_finish(SOUP_SESSION(src), res, &e);
          c->self->status = int(soup_message_get_status(c->msg));
          if (e) g_error_free(e);
          *c->done = true;
        },
        &c);
    wait([&] { return done; });
    g_object_unref(msg);
    if (!conn_) return false;
    // The answers may be as long as the messages the server takes.
    g_object_set(conn_, "max-incoming-payload-size", guint64(0), nullptr);
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(conn_), "max-total-message-size"))
      g_object_set(conn_, "max-total-message-size", guint64(0), nullptr);
    g_signal_connect(conn_, "message", G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* b, gpointer p) {
                       gsize n = 0;
                       auto* data = static_cast<const char*>(g_bytes_get_data(b, &n));
                       static_cast<SocketClient*>(p)->received.emplace_back(data, n);
                     }),
                     this);
    return true;
  }

  void send(const json& envelope) { soup_websocket_connection_send_text(conn_, envelope.dump().c_str()); }
  void send_text(const std::string& text) { soup_websocket_connection_send_text(conn_, text.c_str()); }

  // Waits for the socket to close; answers the code and the reason the server gave.
  std::optional<std::pair<int, std::string>> closed() {
    wait([&] { return soup_websocket_connection_get_state(conn_) == SOUP_WEBSOCKET_STATE_CLOSED; });
    if (soup_websocket_connection_get_state(conn_) != SOUP_WEBSOCKET_STATE_CLOSED) return std::nullopt;
    const char* data = soup_websocket_connection_get_close_data(conn_);
    return std::pair<int, std::string>(soup_websocket_connection_get_close_code(conn_), data ? data : "");
  }

  // The first received envelope for which `match` holds.
  std::optional<json> next(const std::function<bool(const json&)>& match) {
    std::optional<json> found;
    wait([&] {
      for (const auto& text : received) {
        auto j = json::parse(text, nullptr, false);
        if (!j.is_discarded() && match(j)) found = j;
      }
      return found.has_value();
    });
    return found;
  }

  int status = 0;
  std::vector<std::string> received;
  guint wait_seconds = 10;  // the failure bound of every wait

 private:
  template <class F>
  void wait(F done) {
    bool expired = false;
    GSource* limit = g_timeout_source_new_seconds(wait_seconds);
    g_source_set_callback(
        limit,
        [](gpointer p) -> gboolean {
          *static_cast<bool*>(p) = true;
          return G_SOURCE_REMOVE;
        },
        &expired, nullptr);
    g_source_attach(limit, ctx_);
    while (!done() && !expired) g_main_context_iteration(ctx_, TRUE);
    g_source_destroy(limit);
    g_source_unref(limit);
  }

  GMainContext* ctx_;
  SoupSession* session_;
  SoupWebsocketConnection* conn_ = nullptr;
};

struct TransportTest : ::testing::Test {
  fs::path dir;
  std::unique_ptr<App> app;
  std::jthread loop;
  std::shared_ptr<TestTransport> transport;
  std::atomic<int> echoes{0};
  std::vector<UriRequest> media;  // what the media scheme was asked, on the loop's thread
  std::mutex media_mu;

  void SetUp() override {
    dir = kivo::testing::test_root() / "transport";
    fs::create_directories(dir);
    app = *Builder(transport_context())
               .invoke_handler([this](const AppHandle& h, std::string_view name, const json& args) {
                 if (name != "echo") return CommandReply::failure("unknown command " + std::string(name));
                 ++echoes;
                 (void)h.emit("kivo://echoed", args);
                 return CommandReply::success(args);
               })
               .register_uri_scheme_protocol("kivo-media",
                                             [this](const AppHandle&, const UriRequest& r) {
                                               std::lock_guard lk(media_mu);
                                               media.push_back(r);
                                               return UriResponse{206, {{"content-type", "audio/wav"}}, "RIFF", {}, {}};
                                             })
               .build();
    loop = std::jthread([a = app.get()] { a->run({}); });
    auto t = start_test_transport(app->handle(), {dir / "test-transport.json"});
    ASSERT_TRUE(t) << t.error().text;
    transport = *t;
  }
  void TearDown() override {
    if (transport) transport->stop();
    if (app) app->handle().exit(0);
    if (loop.joinable()) loop.join();
    app.reset();
    fs::remove_all(dir);
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(transport->port()); }
  std::string socket_url(std::string_view query) const { return "ws://" + host() + "/ipc?" + std::string(query); }
};

TEST_F(TransportTest, TheTokenFileNamesThePortAndAFreshTokenPerWindowForTheUserOnly) {
  const auto file = dir / "test-transport.json";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  std::ifstream in(file);
  const json j = json::parse(in);
  EXPECT_EQ(j["port"], transport->port());
  EXPECT_EQ(j["origin"], "http://" + host());
  ASSERT_EQ(j["windows"].size(), 3u);
  std::set<std::string> distinct;
  for (const auto& [label, token] : j["windows"].items()) {
    EXPECT_EQ(token, transport->tokens().at(label));
    EXPECT_EQ(token.get<std::string>().size(), 64u);
    distinct.insert(token);
  }
  EXPECT_EQ(distinct.size(), 3u);
  transport->stop();
  EXPECT_FALSE(fs::exists(file)) << "the file goes with the transport";
}

TEST_F(TransportTest, FilesAreServedOnlyToTheTransportsOwnHostAndOnlyForReading) {
  const auto& main_token = transport->tokens().at("main");
  struct Case {
    std::string request;
    int status;
    std::string body;
  } cases[] = {
      {get("/index.html", host()), 200, std::string(kPage)},
      {get("/app.js", host()), 200, "console.log(1)"},
      {get("/INDEX.html", host()), 404, ""},
      {get("/index.html", "localhost:" + std::to_string(transport->port())), 421, ""},
      {get("/index.html", "evil.test"), 421, ""},
      {"POST /index.html HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 405, ""},
      {get("/kivo-media/dictations/a.wav", host()), 403, ""},
      {get("/kivo-media/dictations/a.wav?token=" + main_token.substr(1), host()), 403, ""},
      {get("/kivo-media/dictations/a.wav?token=" + main_token, host(), "Range: bytes=0-3\r\n"), 206, "RIFF"},
  };
  for (const auto& c : cases) {
    auto r = http(transport->port(), c.request);
    EXPECT_EQ(r.status, c.status) << c.request;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.request;
    }
  }
  auto page = http(transport->port(), get("/index.html", host()));
  EXPECT_NE(page.head.find("content-security-policy: default-src 'self'"), std::string::npos) << page.head;
  EXPECT_NE(page.head.find("x-content-type-options: nosniff"), std::string::npos);
  std::lock_guard lk(media_mu);
  ASSERT_EQ(media.size(), 1u) << "refused media requests reach no handler";
  EXPECT_EQ(media[0].uri, "kivo-media://localhost/dictations/a.wav");
  EXPECT_EQ(media[0].headers.at("range"), "bytes=0-3");
}

TEST_F(TransportTest, ASocketWithItsWindowsTokenCallsCommandsAndHearsEvents) {
  SocketClient client;
  ASSERT_TRUE(client.connect(socket_url("window=main&token=" + transport->tokens().at("main")), transport->origin()));
  client.send({{"op", "event.listen"}, {"id", 1}, {"args", {{"event", "kivo://echoed"}}}});
  ASSERT_TRUE(client.next([](const json& j) { return j.value("id", json()) == 1; }));
  client.send({{"id", 2}, {"cmd", "echo"}, {"args", {{"text", "hé"}}}});
  auto reply = client.next([](const json& j) { return j.value("id", json()) == 2; });
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (json{{"id", 2}, {"ok", true}, {"value", {{"text", "hé"}}}}));
  auto event = client.next([](const json& j) { return j.contains("event"); });
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, (json{{"event", "kivo://echoed"}, {"payload", {{"text", "hé"}}}}));

  // The overlay's socket may call only what its window declares.
  SocketClient hud;
  ASSERT_TRUE(hud.connect(socket_url("window=hud&token=" + transport->tokens().at("hud")), transport->origin()));
  hud.send({{"id", 3}, {"cmd", "quit"}, {"args", json::object()}});
  auto refused = hud.next([](const json& j) { return j.value("id", json()) == 3; });
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, (json{{"id", 3}, {"ok", false}, {"error", "the command quit is not allowed in the window hud"}}));
  EXPECT_EQ(echoes.load(), 1);
}

TEST_F(TransportTest, ASocketWithoutItsWindowsTokenOrFromAnotherOriginIsRefusedBeforeAnythingRuns) {
  const auto& tokens = transport->tokens();
  const std::string main = tokens.at("main");
  const std::string flipped = main.substr(0, 63) + (main.back() == '0' ? "1" : "0");
  struct Case {
    std::string query, origin;
  } cases[] = {
      {"window=main", transport->origin()},
      {"window=main&token=" + tokens.at("hud"), transport->origin()},
      {"window=main&token=" + flipped, transport->origin()},
      {"window=main&token=" + main.substr(0, 63), transport->origin()},
      {"window=other&token=" + main, transport->origin()},
      {"window=main&token=" + main, "http://foreign.test"},
      {"window=main&token=" + main, "http://localhost:" + std::to_string(transport->port())},
  };
  for (const auto& c : cases) {
    SocketClient client;
    EXPECT_FALSE(client.connect(socket_url(c.query), c.origin)) << c.query << " from " << c.origin;
    EXPECT_EQ(client.status, 403) << c.query << " from " << c.origin;
  }
  // The one accepted socket is the first to run anything.
  SocketClient client;
  ASSERT_TRUE(client.connect(socket_url("window=main&token=" + main), transport->origin()));
  client.send({{"id", 9}, {"cmd", "echo"}, {"args", 1}});
  ASSERT_TRUE(client.next([](const json& j) { return j.value("id", json()) == 9; }));
  EXPECT_EQ(echoes.load(), 1);
}

// A message of exactly the page path's size bound is read and answered; one byte more closes the
// socket with the reason naming the bound (libsoup alone would drop it past 128 KiB without a word),
// and the next socket is served.
TEST_F(TransportTest, MessagesUpToThePagePathsBoundAreReadAndLongerOnesCloseWithTheBoundNamed) {
  const auto& token = transport->tokens().at("main");
  // A command the dispatcher answers briefly: the answer shows the message was read and run.
  const std::string head = R"({"id":4,"cmd":"nope","args":{"t":")", tail = R"("}})";
  const std::size_t limit = kPageMessageLimits.max_bytes;
  {
    SocketClient client;
    client.wait_seconds = 120;  // 32 MiB through libsoup's reader on a busy machine
    ASSERT_TRUE(client.connect(socket_url("window=main&token=" + token), transport->origin()));
    client.send_text(head + std::string(limit - head.size() - tail.size(), 'x') + tail);
    auto reply = client.next([](const json& j) { return j.value("id", json()) == 4; });
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, (json{{"id", 4}, {"ok", false}, {"error", "unknown command nope"}}));
  }
  for (const char* window : {"main", "hud"}) {
    SocketClient client;
    client.wait_seconds = 120;
    ASSERT_TRUE(client.connect(socket_url(std::string("window=") + window + "&token=" + transport->tokens().at(window)),
                               transport->origin()));
    client.send_text(head + std::string(limit - head.size() - tail.size() + 1, 'x') + tail);
    auto closed = client.closed();
    ASSERT_TRUE(closed) << window;
    EXPECT_EQ(closed->first, SOUP_WEBSOCKET_CLOSE_TOO_BIG) << window;
    EXPECT_EQ(closed->second, "the message is larger than the limit of " + std::to_string(limit) + " bytes") << window;
  }
  SocketClient after;
  ASSERT_TRUE(after.connect(socket_url("window=main&token=" + token), transport->origin()));
  after.send({{"id", 5}, {"cmd", "echo"}, {"args", 1}});
  EXPECT_TRUE(after.next([](const json& j) { return j.value("id", json()) == 5; }));
}

// A WebSocket client that writes the frames itself (libsoup's client sends every message as one
// frame), so that a message can come in fragments with control frames between them. Frames are
// masked with a zero key, which leaves the payload as it is. Every read has a failure bound.
class FrameClient {
 public:
  ~FrameClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Opens the socket; the handshake's status line in `status_line`.
  bool open(std::uint16_t port, const std::string& target, const std::string& host, const std::string& origin) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval bound{120, 0};  // 32 MiB through the reader on a busy machine
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Extensions: permessage-deflate\r\nOrigin: " +
                                origin + "\r\n\r\n";
    if (!send_all(request)) return false;
    while (in_.find("\r\n\r\n") == std::string::npos)
      if (!read_more()) return false;
    const auto end = in_.find("\r\n\r\n");
    response = in_.substr(0, end);
    in_.erase(0, end + 4);
    return response.starts_with("HTTP/1.1 101");
  }
  bool frame(bool fin, unsigned opcode, std::string_view payload) {
    std::string f;
    f += char((fin ? 0x80 : 0) | opcode);
    if (payload.size() < 126) {
      f += char(0x80 | payload.size());
    } else if (payload.size() <= 0xffff) {
      f += char(0x80 | 126);
      f += char(payload.size() >> 8);
      f += char(payload.size() & 0xff);
    } else {
      f += char(0x80 | 127);
      for (int i = 7; i >= 0; --i) f += char((std::uint64_t(payload.size()) >> (8 * i)) & 0xff);
    }
    f.append(4, '\0');  // the mask key
    return send_all(f) && send_all(payload);
  }
  // The next frame from the server: its opcode and payload (none when the socket ends or the bound passes).
  std::optional<std::pair<unsigned, std::string>> next_frame() {
    for (;;) {
      if (in_.size() >= 2) {
        const unsigned len7 = std::uint8_t(in_[1]) & 0x7f;
        const std::size_t at = len7 == 126 ? 4 : len7 == 127 ? 10 : 2;
        if (in_.size() >= at) {
          std::uint64_t length = len7;
          if (len7 >= 126) {
            length = 0;
            for (std::size_t i = 2; i < at; ++i) length = (length << 8) | std::uint8_t(in_[i]);
          }
          if (in_.size() >= at + length) {
            std::pair<unsigned, std::string> f{std::uint8_t(in_[0]) & 0x0f, in_.substr(at, length)};
            in_.erase(0, at + length);
            return f;
          }
        }
      }
      if (!read_more()) return std::nullopt;
    }
  }
  // Skips frames up to the server's close: its code and reason.
  std::optional<std::pair<int, std::string>> close_frame() {
    while (auto f = next_frame()) {
      if (f->first != 0x8) continue;
      if (f->second.size() < 2) return std::pair<int, std::string>(1005, "");
      return std::pair<int, std::string>((std::uint8_t(f->second[0]) << 8) | std::uint8_t(f->second[1]),
                                         f->second.substr(2));
    }
    return std::nullopt;
  }
  std::string response;

 private:
  bool send_all(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(std::size_t(n));
    }
    return true;
  }
  bool read_more() {
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in_.append(buf, std::size_t(n));
    return true;
  }
  int fd_ = -1;
  std::string in_;
};

// A message may come in fragments with control frames between them, and is read whole. Once the
// fragments of one message pass the page path's bound, the socket closes at once with the bound
// named, before the message ends: nothing joins them past it. No compression is agreed (a
// compressed frame could grow past any bound on arrival).
TEST_F(TransportTest, AMessageInFragmentsIsBoundedAsAWhole) {
  const std::string target = "/ipc?window=main&token=" + transport->tokens().at("main");
  const std::size_t limit = kPageMessageLimits.max_bytes;
  {
    FrameClient client;
    ASSERT_TRUE(client.open(transport->port(), target, host(), transport->origin())) << client.response;
    EXPECT_EQ(client.response.find("Sec-WebSocket-Extensions"), std::string::npos) << client.response;
    const std::string text = R"({"id":7,"cmd":"echo","args":"in three parts"})";
    ASSERT_TRUE(client.frame(false, 0x1, text.substr(0, 10)));
    ASSERT_TRUE(client.frame(true, 0x9, "ping"));
    ASSERT_TRUE(client.frame(false, 0x0, text.substr(10, 20)));
    ASSERT_TRUE(client.frame(true, 0x0, text.substr(30)));
    std::optional<json> reply;
    while (!reply) {
      auto f = client.next_frame();
      ASSERT_TRUE(f) << "no answer to the fragmented message";
      if (f->first == 0x1) reply = json::parse(f->second, nullptr, false);
    }
    EXPECT_EQ((*reply)["id"], 7) << reply->dump();
    EXPECT_EQ((*reply)["ok"], true) << reply->dump();
    EXPECT_EQ((*reply)["value"], "in three parts") << reply->dump();
  }
  struct Case {
    const char* what;
    std::size_t fragment;  // the size of every fragment but the last, which takes the total past the bound
  };
  const Case cases[] = {{"fragments of 1 MiB", std::size_t(1) << 20}, {"fragments of 60,000 bytes", 60000}};
  for (const auto& c : cases) {
    FrameClient client;
    ASSERT_TRUE(client.open(transport->port(), target, host(), transport->origin())) << client.response;
    const std::string piece(c.fragment, 'x');
    std::size_t sent = 0;
    bool first = true;
    while (sent + c.fragment <= limit) {
      ASSERT_TRUE(client.frame(false, first ? 0x1 : 0x0, piece)) << c.what;
      first = false;
      sent += c.fragment;
    }
    // The fragment that passes the bound, still not the last of its message.
    ASSERT_TRUE(client.frame(false, 0x0, std::string(limit - sent + 1, 'x'))) << c.what;
    auto closed = client.close_frame();
    ASSERT_TRUE(closed) << c.what << ": no close before the message ended";
    EXPECT_EQ(closed->first, SOUP_WEBSOCKET_CLOSE_TOO_BIG) << c.what;
    EXPECT_EQ(closed->second, "the message is larger than the limit of " + std::to_string(limit) + " bytes") << c.what;
  }
  // The program goes on answering.
  SocketClient after;
  ASSERT_TRUE(after.connect(socket_url("window=main&token=" + transport->tokens().at("main")), transport->origin()));
  after.send({{"id", 9}, {"cmd", "echo"}, {"args", 1}});
  EXPECT_TRUE(after.next([](const json& j) { return j.value("id", json()) == 9; }));
}

// Keep-alive connections the browser closes are closed here too, not left behind one per request.
TEST_F(TransportTest, ConnectionsClosedByThePeerAreClosedHere) {
  for (int i = 0; i < 100; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(transport->port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string request = "GET /app.js HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";  // keep-alive
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    // Read the whole answer (its body is the 14 bytes of app.js), then hang up.
    std::string got;
    char buf[4096];
    while (got.find("console.log(1)") == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, std::size_t(n));
    }
    ASSERT_NE(got.find("console.log(1)"), std::string::npos);
    ::close(fd);
  }
  using kivo::testing::close_wait_sockets;
  EXPECT_TRUE(kivo::testing::eventually([&] { return close_wait_sockets(transport->port()) == 0; }))
      << close_wait_sockets(transport->port()) << " connections left in CLOSE_WAIT";
}

}  // namespace
