// The test transport over libsoup: packaged files over HTTP and the page envelope over a WebSocket,
// on 127.0.0.1 only, with a token per window and the Origin and Host of every request checked.
#include "kivo/shell/test_transport.hpp"

#include <fstream>
#include <future>

#include <fcntl.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include "kivo/core/log.hpp"
#include "kivo/core/thread.hpp"

#include "../core.hpp"
#include "../media_http.hpp"
#include "frame_limit_stream.hpp"

namespace kivo::shell {

namespace {

// Runs one libsoup server on a thread and GLib main context of its own, serving the packaged
// pages, the media scheme and the page socket. start() makes the tokens, launches serve() and
// blocks until the port is bound or listening has failed; the token file is written after that. A
// request for /ipc passes through on_ipc_early, on_ipc_upgrade, on_upgraded and on_socket, which
// leaves a Connection whose messages go to handle_page_message; other paths end in on_http. The
// callbacks hold the transport or a Connection as a raw pointer, so stop() has to quit the loop
// and join the thread before the object goes.
constexpr const char* kLogTarget = "kivo_shell::test_transport";
constexpr std::string_view kMediaPrefix = "/kivo-media/";

using media_http::query_value;
using media_http::request_header;
using media_http::same_secret;

class SoupTransport;

// One accepted page socket. owner is a plain back pointer, while socket holds a counted reference
// that the code removing the Connection must release, since there is no destructor to do it.
struct Connection {
  SoupTransport* owner = nullptr;
  SoupWebsocketConnection* socket = nullptr;
  std::shared_ptr<PageSink> page;
};

class SoupTransport final : public TestTransport {
 public:
  SoupTransport(AppHandle app, TestTransportOptions options) : app_(std::move(app)), options_(std::move(options)) {}
  // The thread works on this object's members, so it must have ended before they are destroyed.
  // The jthread's own join would wait forever, because nothing else quits the loop.
  ~SoupTransport() override { stop(); }

  Result<void> start() {
    for (const auto& label : options_.windows) {
      auto t = media_http::random_token();
      if (!t)
        return std::unexpected(Error{std::string("no random bytes for a window's token: ") + std::strerror(errno)});
      // The map is filled before the thread starts and not changed afterwards, so both threads
      // read it without a lock. A label listed twice keeps one entry, with the later token.
      tokens_[label] = *t;
    }
    ctx_ = g_main_context_new();
    std::promise<Result<std::uint16_t>> ready;
    auto fut = ready.get_future();
    // serve() borrows the promise by reference. That works because this function stays blocked on
    // the future until serve() has set a value, which it does on both its success and its failure
    // path.
    auto thread = kivo::spawn("kivo-test-transport", [this, &ready] { serve(ready); });
    if (!thread) return std::unexpected(Error{thread.error().message()});
    thread_ = std::move(*thread);
    auto port = fut.get();
    if (!port) {
      // serve() has already returned here, so the join is short. It also leaves thread_ not
      // joinable, which turns a later stop() into a no-op.
      thread_.join();
      return std::unexpected(port.error());
    }
    port_ = *port;
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
    host_ = "127.0.0.1:" + std::to_string(port_);
    // Written once the port is known, so a client that finds the file can connect straight away.
    // If writing fails the running server is taken down again.
    if (auto r = write_token_file(); !r) {
      stop();
      return r;
    }
    log::info("test transport listening", {{"origin", origin_}, {"windows", options_.windows.size()}}, kLogTarget);
    return {};
  }

  std::uint16_t port() const override { return port_; }
  std::string origin() const override { return origin_; }
  const std::map<std::string, std::string>& tokens() const override { return tokens_; }

  void stop() override {
    // Covers a second call, a start that failed and a transport that was never started.
    if (!thread_.joinable()) return;
    // The quit is queued on the server's context instead of being called from here.
    // g_main_loop_quit has no effect on a loop that is not yet running, so a direct call right
    // after start() could be lost and the join below would hang; a queued one waits until the loop
    // runs.
    g_main_context_invoke(
        ctx_,
        [](gpointer p) -> gboolean {
          auto* self = static_cast<SoupTransport*>(p);
          if (self->loop_) g_main_loop_quit(self->loop_);
          return G_SOURCE_REMOVE;
        },
        this);
    thread_.join();
    g_main_context_unref(ctx_);
    ctx_ = nullptr;
    std::error_code ec;
    std::filesystem::remove(options_.token_file, ec);
  }

 private:
  void serve(std::promise<Result<std::uint16_t>>& ready) {
    // libsoup attaches its listening sockets to the thread's default context, so this must come
    // before soup_server_listen. Each return path pops it again.
    g_main_context_push_thread_default(ctx_);
    SoupServer* server = soup_server_new("server-header", "kivo-test-transport", nullptr);
    media_http::close_after_each_request(server);
    media_http::limit_connections(server);
    soup_server_add_early_handler(server, "/ipc", on_ipc_early, this, nullptr);
    // The upgrade is made here rather than by libsoup's WebSocket handler so that the socket reads
    // through the bound on whole messages; no extension is offered (a compressed frame could
    // inflate past any bound).
    soup_server_add_handler(server, "/ipc", on_ipc_upgrade, this, nullptr);
    soup_server_add_handler(server, nullptr, on_http, this, nullptr);
    GInetAddress* lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* addr = g_inet_socket_address_new(lo, options_.port);
    g_object_unref(lo);
    GError* e = nullptr;
    const bool ok = soup_server_listen(server, addr, SoupServerListenOptions(0), &e);
    g_object_unref(addr);
    if (!ok) {
      ready.set_value(std::unexpected(Error{std::string("the test transport cannot listen: ") + e->message}));
      g_error_free(e);
      g_object_unref(server);
      g_main_context_pop_thread_default(ctx_);
      return;
    }
    // With port 0 in the options the system picks a free port, so the real number is read back
    // from the server's own address list.
    std::uint16_t port = 0;
    GSList* uris = soup_server_get_uris(server);
    if (uris) port = std::uint16_t(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    // Bound before anyone reads the port.
    port_ = port;
    origin_ = "http://127.0.0.1:" + std::to_string(port);
    host_ = "127.0.0.1:" + std::to_string(port);
    loop_ = g_main_loop_new(ctx_, FALSE);
    ready.set_value(port);
    g_main_loop_run(loop_);
    for (auto& c : connections_) {
      if (soup_websocket_connection_get_state(c->socket) == SOUP_WEBSOCKET_STATE_OPEN)
        soup_websocket_connection_close(c->socket, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
      // The handlers carry the Connection as their data. They are disconnected before connections_
      // is cleared, or a late "closed" signal would reach a freed object.
      g_signal_handlers_disconnect_by_data(c->socket, c.get());
      g_object_unref(c->socket);
    }
    connections_.clear();
    soup_server_disconnect(server);
    g_object_unref(server);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
    g_main_context_pop_thread_default(ctx_);
  }

  Result<void> write_token_file() {
    nlohmann::ordered_json j;
    j["port"] = port_;
    j["origin"] = origin_;
    j["windows"] = nlohmann::ordered_json::object();
    for (const auto& [label, token] : tokens_) j["windows"][label] = token;
    // The temporary file sits beside the final one, so the rename stays within one file system and
    // replaces the target in a single step: a reader sees a whole file or none.
    const auto tmp = options_.token_file.string() + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(Error{"cannot write " + tmp + ": " + std::strerror(errno)});
    const std::string text = j.dump();
    // A short write counts as a failure, which keeps a partial file from being renamed into place.
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    std::error_code ec;
    if (written) std::filesystem::rename(tmp, options_.token_file, ec);
    if (!written || ec) return std::unexpected(Error{"cannot write " + options_.token_file.string()});
    return {};
  }

  bool host_ok(SoupServerMessage* msg) const { return request_header(msg, "Host") == host_; }

  // Why a socket request is refused, or nothing.
  std::optional<std::string> refusal(SoupServerMessage* msg, std::string* label_out) const {
    if (!host_ok(msg)) return "wrong host";
    if (request_header(msg, "Origin") != origin_) return "foreign origin";
    GUri* uri = soup_server_message_get_uri(msg);
    const char* query = uri ? g_uri_get_query(uri) : nullptr;
    if (!query) return "no token";
    GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr);
    if (!params) return "no token";
    const char* label = static_cast<const char*>(g_hash_table_lookup(params, "window"));
    const char* token = static_cast<const char*>(g_hash_table_lookup(params, "token"));
    std::optional<std::string> why;
    // A missing window parameter ends up as "unknown window", like a label that has no token.
    auto it = label ? tokens_.find(label) : tokens_.end();
    if (it == tokens_.end())
      why = "unknown window";
    else if (!token || !same_secret(token, it->second))
      why = "wrong token";
    else if (label_out)
      *label_out = label;
    // label and token point into this table, so it is released after the last use of both;
    // label_out has its own copy by then. label_out may be null, and it is written only when the
    // request is accepted.
    g_hash_table_unref(params);
    return why;
  }

  // Runs once the headers are in. Setting a status here makes libsoup skip the normal handler, so
  // a refused request never gets to the handshake.
  static void on_ipc_early(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
    auto* self = static_cast<SoupTransport*>(data);
    if (auto why = self->refusal(msg, nullptr)) {
      log::warn("test transport refused a socket", {{"reason", *why}}, kLogTarget);
      soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
    }
  }

  static void on_ipc_upgrade(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
    // The connection becomes the socket's: the upgrade names its own "Connection".
    soup_message_headers_remove(soup_server_message_get_response_headers(msg), "Connection");
    // No expected origin is passed, since refusal() has already compared it. On failure libsoup
    // has set the error answer, and the Connection header removed above is put back for it.
    if (!soup_websocket_server_process_handshake(msg, nullptr, nullptr, nullptr, nullptr)) {
      soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
      return;
    }
    // The signal fires when the 101 answer has been written. Taking the connection any earlier
    // would cut that answer off.
    g_signal_connect(msg, "wrote-informational", G_CALLBACK(on_upgraded), data);
  }

  static void on_upgraded(SoupServerMessage* msg, gpointer data) {
    auto* self = static_cast<SoupTransport*>(data);
    g_signal_handlers_disconnect_by_func(msg, reinterpret_cast<gpointer>(on_upgraded), data);
    // Stealing the connection can drop the server's own reference, and the message is still needed
    // below for its URI, its headers and the check in on_socket.
    g_object_ref(msg);
    GIOStream* stolen = soup_server_message_steal_connection(msg);
    // The close is asked for from the main context once the over-long message is seen; the socket
    // may be gone by then.
    auto weak = std::shared_ptr<GWeakRef>(new GWeakRef, [](GWeakRef* w) {
      // GObject remembers the address of a set weak reference, so it is cleared before its memory
      // is freed. That is also why it lives on the heap, shared with the callback, and is not
      // copied.
      g_weak_ref_clear(w);
      delete w;
    });
    // Starts out empty because the stream has to exist before the socket built on it; the socket
    // is filled in below. Until then the callback finds nothing and returns.
    g_weak_ref_init(weak.get(), nullptr);
    GIOStream* bounded = bounded_websocket_stream(stolen, kPageMessageLimits.max_bytes, [weak] {
      auto* socket = static_cast<SoupWebsocketConnection*>(g_weak_ref_get(weak.get()));
      if (!socket) return;
      close_too_big(socket);
      g_object_unref(socket);
    });
    g_object_unref(stolen);
    SoupWebsocketConnection* socket = soup_websocket_connection_new(
        bounded, soup_server_message_get_uri(msg), SOUP_WEBSOCKET_CONNECTION_SERVER,
        soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Origin"), nullptr, nullptr);
    g_object_unref(bounded);
    g_weak_ref_set(weak.get(), socket);
    on_socket(msg, socket, self);
    // Drops the reference from creation. An accepted socket lives on through those taken in
    // on_socket; a refused one has none from there.
    g_object_unref(socket);
    g_object_unref(msg);
  }

  // Closes with the code and the reason of an over-long message, once.
  static void close_too_big(SoupWebsocketConnection* socket) {
    // Both the bounded stream and on_error can lead here for the same message. The first close
    // takes the socket out of the open state, so the second call does nothing.
    if (soup_websocket_connection_get_state(socket) != SOUP_WEBSOCKET_STATE_OPEN) return;
    log::warn("test transport closed a socket whose message is over the limit",
              {{"limit", kPageMessageLimits.max_bytes}}, kLogTarget);
    const std::string reason =
        "the message is larger than the limit of " + std::to_string(kPageMessageLimits.max_bytes) + " bytes";
    soup_websocket_connection_close(socket, SOUP_WEBSOCKET_CLOSE_TOO_BIG, reason.c_str());
  }

  static void on_socket(SoupServerMessage* msg, SoupWebsocketConnection* socket, SoupTransport* self) {
    std::string label;
    // The same check as before the upgrade, repeated because this call also yields the window's
    // label. A refusal now has to be a WebSocket close, since the HTTP answer is already sent.
    if (auto why = self->refusal(msg, &label)) {
      soup_websocket_connection_close(socket, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, why->c_str());
      return;
    }
    auto c = std::make_unique<Connection>();
    c->owner = self;
    c->socket = SOUP_WEBSOCKET_CONNECTION(g_object_ref(socket));
    c->page = std::make_shared<PageSink>();
    c->page->label = label;
    GMainContext* ctx = self->ctx_;
    SoupWebsocketConnection* sock = c->socket;
    g_object_ref(sock);
    // A second reference, owned by the send closure. The sink is shared and may outlive the
    // Connection, and the socket must stay valid for as long as send can be called.
    auto keep = std::shared_ptr<SoupWebsocketConnection>(sock, [](SoupWebsocketConnection* s) { g_object_unref(s); });
    c->page->send = [ctx, keep](std::string text) {
      auto* job = new std::pair<std::shared_ptr<SoupWebsocketConnection>, std::string>(keep, std::move(text));
      // send may be called from any thread, but the socket is used on the server's. Texts from
      // other threads go out in the order they were queued; a call made on the server's thread
      // while the loop dispatches runs at once.
      g_main_context_invoke_full(
          ctx, G_PRIORITY_DEFAULT,
          [](gpointer p) -> gboolean {
            auto* j = static_cast<std::pair<std::shared_ptr<SoupWebsocketConnection>, std::string>*>(p);
            // Tested when the job runs and not when it is queued, because the socket can close in
            // between. The text is then dropped.
            if (soup_websocket_connection_get_state(j->first.get()) == SOUP_WEBSOCKET_STATE_OPEN)
              soup_websocket_connection_send_text(j->first.get(), j->second.c_str());
            return G_SOURCE_REMOVE;
          },
          job,
          [](gpointer p) { delete static_cast<std::pair<std::shared_ptr<SoupWebsocketConnection>, std::string>*>(p); });
    };
    attach_page(*self->app_.core(), c->page);
    // A message may be as long as the page path allows; a longer one closes the socket with a
    // reason that names the limit (libsoup on its own drops it without a word).
    g_object_set(c->socket, "max-incoming-payload-size", guint64(kPageMessageLimits.max_bytes), nullptr);
    // Not every libsoup has this property, and g_object_set warns about a name it does not know,
    // so the class is asked first. The guint64 casts matter because the values travel as variadic
    // arguments.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(c->socket), "max-total-message-size"))
      g_object_set(c->socket, "max-total-message-size", guint64(kPageMessageLimits.max_bytes), nullptr);
    // The raw pointer stays valid when the unique_ptr moves into connections_, as only the owner
    // moves and not the object. Cleanup finds these handlers by the same pointer.
    g_signal_connect(c->socket, "error", G_CALLBACK(on_error), c.get());
    g_signal_connect(c->socket, "message", G_CALLBACK(on_message), c.get());
    g_signal_connect(c->socket, "closed", G_CALLBACK(on_closed), c.get());
    log::info("test transport page connected", {{"window", label}}, kLogTarget);
    self->connections_.push_back(std::move(c));
  }

  static void on_message(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
    auto* c = static_cast<Connection*>(data);
    // Binary messages are ignored without an answer. The view below has an explicit length, so a
    // NUL inside the text does not shorten it.
    if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
    gsize size = 0;
    const char* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
    handle_page_message(c->owner->app_, c->page, std::string_view(bytes, size), nullptr);
  }

  static void on_error(SoupWebsocketConnection* socket, GError* error, gpointer) {
    // The domain is compared along with the code, since a code has meaning only within its domain.
    // Other errors are left to libsoup's own handling.
    if (!error || error->domain != SOUP_WEBSOCKET_ERROR || error->code != SOUP_WEBSOCKET_CLOSE_TOO_BIG) return;
    close_too_big(socket);
  }

  static void on_closed(SoupWebsocketConnection*, gpointer data) {
    auto* c = static_cast<Connection*>(data);
    auto* self = c->owner;
    // Deferred: the connection's own signal is still running.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* c = static_cast<Connection*>(p);
          auto& list = c->owner->connections_;
          for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->get() != c) continue;
            g_signal_handlers_disconnect_by_data((*it)->socket, c);
            g_object_unref((*it)->socket);
            list.erase(it);
            break;
          }
          return G_SOURCE_REMOVE;
        },
        c, nullptr);
    (void)self;
  }

  // Takes each path that has no handler of its own. The host is checked first, then the method,
  // and only after that is the path looked at.
  static void on_http(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<SoupTransport*>(data);
    const char* method = soup_server_message_get_method(msg);
    if (!self->host_ok(msg)) {
      soup_server_message_set_status(msg, SOUP_STATUS_MISDIRECTED_REQUEST, nullptr);
      return;
    }
    if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
      soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
      return;
    }
    const std::string key = path ? path : "/";
    if (key.starts_with(kMediaPrefix)) {
      self->serve_media(msg, key.substr(kMediaPrefix.size() - 1));
      return;
    }
    const Context& context = self->app_.config();
    std::optional<std::string> body = context.assets.find ? context.assets.find(key) : std::nullopt;
    if (!body) {
      soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
      return;
    }
    const std::string mime(mime_type_for(key));
    SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
    if (mime == "text/html")
      soup_message_headers_append(h, "Content-Security-Policy", page_policy(context, key).c_str());
    soup_message_headers_append(h, "Cache-Control", "no-store");
    soup_message_headers_append(h, "X-Content-Type-Options", "nosniff");
    // Copied because body is a local that ends with this function, while libsoup writes the answer
    // later.
    soup_server_message_set_response(msg, mime.c_str(), SOUP_MEMORY_COPY, body->data(), body->size());
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  }

  // The media scheme under "/kivo-media/<path>" of the transport's own origin, for the pages'
  // audio and video elements. A request needs a window's token in its query, like the socket: the
  // files are the user's recordings.
  void serve_media(SoupServerMessage* msg, const std::string& path) {
    // Unlike the socket's check, this one asks for no Origin and no window name: the token of any
    // window will do. With no windows configured there is no token to match, and each request gets
    // 403.
    const auto token = query_value(msg, "token");
    bool allowed = false;
    for (const auto& [label, t] : tokens_)
      if (token && same_secret(*token, t)) allowed = true;
    if (!allowed) {
      soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
      return;
    }
    media_http::answer_from_scheme(msg, app_, "kivo-media", "kivo-media://localhost" + path, ctx_);
  }

  AppHandle app_;
  TestTransportOptions options_;
  std::map<std::string, std::string> tokens_;
  GMainContext* ctx_ = nullptr;
  // Made and released by the server's thread, and null whenever serve() is not running its loop.
  GMainLoop* loop_ = nullptr;
  std::jthread thread_;
  std::uint16_t port_ = 0;
  std::string origin_, host_;
  std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace

// The transport is built in place under a shared_ptr and does not move, which the raw pointers
// given to the callbacks depend on. If start() fails the object is dropped here and the caller
// gets only the error.
Result<std::shared_ptr<TestTransport>> start_test_transport(const AppHandle& app, TestTransportOptions options) {
  auto t = std::make_shared<SoupTransport>(app, std::move(options));
  if (auto r = t->start(); !r) return std::unexpected(r.error());
  return std::shared_ptr<TestTransport>(t);
}

}  // namespace kivo::shell
