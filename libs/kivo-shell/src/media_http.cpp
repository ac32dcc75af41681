// The media answers shared by the display shell's media server and the test transport.
#include "media_http.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <list>
#include <memory>
#include <optional>

#include <sys/random.h>

namespace kivo::shell::media_http {

namespace {

// One answer on its way out. It lives while libsoup has the message and while a piece is read.
// Every member but `piece` and `response.stream` is touched on the server's loop only; those two
// belong to the one read in flight while `reading` is set.
struct Answer {
  SoupServerMessage* msg = nullptr;  // a reference of ours until the message is finished
  GMainContext* loop = nullptr;
  UriResponse response;
  std::string piece;
  bool finished = false;  // libsoup is done with the message (written, or the peer went away)
  bool reading = false;
  std::shared_ptr<Answer> keep;  // itself, until the message is finished

  ~Answer() { g_main_context_unref(loop); }

  static void on_finished(SoupServerMessage* msg, gpointer data) {
    auto* self = static_cast<Answer*>(data);
    g_signal_handlers_disconnect_by_data(msg, self);
    self->finished = true;
    g_object_unref(self->msg);
    self->msg = nullptr;
    auto last = std::move(self->keep);  // may free the answer: nothing of it is touched after this
  }

  static void on_wrote_chunk(SoupServerMessage*, gpointer data) { static_cast<Answer*>(data)->read_next(); }

  // Reads the next piece on one of GLib's worker threads; its end comes back to the loop.
  void read_next() {
    if (finished || reading || !response.stream) return;
    reading = true;
    // The task's answer is delivered to the context that is the thread's default when it is made.
    g_main_context_push_thread_default(loop);
    GTask* task = g_task_new(nullptr, nullptr, &Answer::on_piece, this);
    g_main_context_pop_thread_default(loop);
    g_task_set_task_data(task, new std::shared_ptr<Answer>(keep),
                         [](gpointer p) { delete static_cast<std::shared_ptr<Answer>*>(p); });
    g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
      Answer& self = **static_cast<std::shared_ptr<Answer>*>(data);
      bool more = false;
      while (!more && self.response.stream(self.piece)) more = !self.piece.empty();
      g_task_return_boolean(t, more);
    });
    g_object_unref(task);
  }

  static void on_piece(GObject*, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Answer*>(data);
    const bool more = g_task_propagate_boolean(G_TASK(result), nullptr);
    self->reading = false;
    if (self->finished) return;
    SoupMessageBody* body = soup_server_message_get_response_body(self->msg);
    if (more) {
      auto* owned = new std::string(std::move(self->piece));
      self->piece = std::string();
      GBytes* bytes = g_bytes_new_with_free_func(
          owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
      soup_message_body_append_bytes(body, bytes);
      g_bytes_unref(bytes);
    } else {
      // The end, or a read that failed: a body cut short ends with its connection.
      self->response.stream = nullptr;
      soup_message_body_complete(body);
    }
    soup_server_message_unpause(self->msg);
  }

  // Writes the status and the headers, and starts the body (on the loop).
  void start() {
    if (finished) return;
    SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
    std::string type = "application/octet-stream";
    std::optional<std::uint64_t> length;
    for (const auto& [k, v] : response.headers) {
      if (k == "content-type")
        type = v;
      else if (k == "content-length")
        length = std::strtoull(v.c_str(), nullptr, 10);
      else
        soup_message_headers_replace(h, k.c_str(), v.c_str());
    }
    soup_server_message_set_status(msg, guint(response.status), nullptr);
    soup_message_headers_set_content_type(h, type.c_str(), nullptr);
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    soup_message_body_set_accumulate(body, FALSE);
    const bool streamed = bool(response.stream);
    if (streamed) {
      if (response.stream_length) length = response.stream_length;
    } else if (!length) {
      // A HEAD answer names the length of the body it leaves out; any other names its own.
      length = response.body.size();
    }
    if (length)
      soup_message_headers_set_content_length(h, goffset(*length));
    else
      soup_message_headers_set_encoding(h, SOUP_ENCODING_CHUNKED);
    if (streamed) {
      g_signal_connect(msg, "wrote-chunk", G_CALLBACK(&Answer::on_wrote_chunk), this);
      read_next();
    } else {
      if (!response.body.empty())
        soup_message_body_append(body, SOUP_MEMORY_COPY, response.body.data(), response.body.size());
      soup_message_body_complete(body);
    }
    soup_server_message_unpause(msg);
  }
};

// The handler's one answer: the first one counts; a handler that drops its responder unanswered
// gets the request answered 500.
struct Pending {
  std::shared_ptr<Answer> answer;
  std::atomic<bool> answered{false};

  void deliver(UriResponse response) {
    if (answered.exchange(true)) return;
    auto a = answer;
    auto shared = std::make_shared<UriResponse>(std::move(response));
    post_to(a->loop, [a, shared] {
      a->response = std::move(*shared);
      a->start();
    });
  }
  ~Pending() {
    if (!answered) deliver(UriResponse{500, {{"content-type", "text/plain; charset=utf-8"}}, "", {}, {}});
  }
};

}  // namespace

void post_to(GMainContext* loop, std::function<void()> fn) {
  auto* box = new std::function<void()>(std::move(fn));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      box, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  g_source_attach(source, loop);
  g_source_unref(source);
}

std::optional<std::string> random_token() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    got += std::size_t(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string request_header(SoupServerMessage* msg, const char* name) {
  const char* v = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
  return v ? v : "";
}

std::optional<std::string> query_value(SoupServerMessage* msg, const char* name) {
  GUri* uri = soup_server_message_get_uri(msg);
  const char* query = uri ? g_uri_get_query(uri) : nullptr;
  if (!query) return std::nullopt;
  GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr);
  if (!params) return std::nullopt;
  std::optional<std::string> out;
  if (const auto* v = static_cast<const char*>(g_hash_table_lookup(params, name))) out = v;
  g_hash_table_unref(params);
  return out;
}

void close_after_each_request(SoupServer* server) {
  g_signal_connect(server, "request-started", G_CALLBACK(+[](SoupServer*, SoupServerMessage* msg, gpointer) {
                     soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
                   }),
                   nullptr);
}

namespace {

// The connections of one server, kept for the life of the server. Each connection carries one
// request (every answer closes its connection), so a connection is known by its request's message:
// open from the moment libsoup starts reading it until the request is finished or given up.
struct Connections {
  ConnectionLimits limits;
  std::size_t open = 0;
  std::list<struct Connection*> unread;  // still sending their request, oldest first
};

struct Connection {
  std::shared_ptr<Connections> all;  // the server may go before its last connection
  SoupServerMessage* msg = nullptr;  // not a reference: this entry is freed with the message
  GSource* timer = nullptr;
  std::optional<std::list<Connection*>::iterator> unread;
  bool open = true;

  // Ends the connection: libsoup reads its end and drops the connection and its request.
  void close() {
    if (GSocket* socket = soup_server_message_get_socket(msg)) g_socket_shutdown(socket, TRUE, TRUE, nullptr);
  }

  void read_whole() {
    if (timer) {
      g_source_destroy(timer);
      g_source_unref(timer);
      timer = nullptr;
    }
    if (unread) all->unread.erase(*unread);
    unread.reset();
  }

  void done() {
    read_whole();
    if (open) --all->open;
    open = false;
  }

  void await_request() {
    unread = all->unread.insert(all->unread.end(), this);
    timer = g_timeout_source_new(all->limits.request_time_ms);
    g_source_set_callback(
        timer,
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<Connection*>(data);
          self->read_whole();
          self->close();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(timer, g_main_context_get_thread_default());
  }

  static void forget(gpointer data) {
    auto* self = static_cast<Connection*>(data);
    self->done();
    delete self;
  }
};

GQuark connection_quark() {
  static const GQuark q = g_quark_from_static_string("kivo-media-connection");
  return q;
}

Connection* connection_of(SoupServerMessage* msg) {
  return static_cast<Connection*>(g_object_get_qdata(G_OBJECT(msg), connection_quark()));
}

void on_request_started(SoupServer*, SoupServerMessage* msg, gpointer data) {
  const auto& all = *static_cast<std::shared_ptr<Connections>*>(data);
  auto* c = new Connection{all, msg, nullptr, std::nullopt, true};
  g_object_set_qdata_full(G_OBJECT(msg), connection_quark(), c, &Connection::forget);
  ++all->open;
  c->await_request();
  if (all->open <= all->limits.most_open) return;
  Connection* oldest = all->unread.front();
  oldest->read_whole();
  oldest->close();
}

void on_request_read(SoupServer*, SoupServerMessage* msg, gpointer) {
  if (Connection* c = connection_of(msg)) c->read_whole();
}

void on_request_done(SoupServer*, SoupServerMessage* msg, gpointer) {
  if (Connection* c = connection_of(msg)) c->done();
}

}  // namespace

void limit_connections(SoupServer* server, ConnectionLimits limits) {
  auto* all = new std::shared_ptr<Connections>(std::make_shared<Connections>());
  (*all)->limits = limits;
  g_signal_connect(server, "request-started", G_CALLBACK(on_request_started), all);
  g_signal_connect(server, "request-read", G_CALLBACK(on_request_read), nullptr);
  g_signal_connect(server, "request-finished", G_CALLBACK(on_request_done), nullptr);
  g_signal_connect(server, "request-aborted", G_CALLBACK(on_request_done), nullptr);
  g_object_set_data_full(
      G_OBJECT(server), "kivo-media-connections", all,
      +[](gpointer data) { delete static_cast<std::shared_ptr<Connections>*>(data); });
}

void answer_from_scheme(SoupServerMessage* msg, const AppHandle& app, std::string_view scheme, std::string uri,
                        GMainContext* loop) {
  UriRequest request;
  request.method = soup_server_message_get_method(msg);
  request.uri = std::move(uri);
  // Every range is the handler's to answer; libsoup would otherwise cut a whole answer by the header
  // again, into a multi-part answer or past the end of a number it cannot hold.
  if (auto range = request_header(msg, "Range"); !range.empty()) request.headers["range"] = range;
  soup_message_headers_remove(soup_server_message_get_request_headers(msg), "Range");

  auto answer = std::make_shared<Answer>();
  answer->msg = SOUP_SERVER_MESSAGE(g_object_ref(msg));
  answer->loop = g_main_context_ref(loop);
  answer->keep = answer;
  // Watched from now on: a peer may go away before the handler answers.
  g_signal_connect(msg, "finished", G_CALLBACK(&Answer::on_finished), answer.get());
  soup_server_message_pause(msg);
  auto pending = std::make_shared<Pending>();
  pending->answer = answer;
  answer.reset();
  if (!app.handle_uri_request_async(scheme, request,
                                    [pending](UriResponse response) { pending->deliver(std::move(response)); }))
    pending->deliver(UriResponse{404, {{"content-type", "text/plain; charset=utf-8"}}, "no media here", {}, {}});
}

}  // namespace kivo::shell::media_http
