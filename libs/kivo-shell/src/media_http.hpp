#pragma once
// The media answers of the shell's loopback HTTP servers (the display shell's media server and the
// test transport's media route), one implementation for both: the secret of a request, one request
// per connection, the byte range read by the application's own handler only, and the body written
// a piece at a time.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <libsoup/soup.h>

#include "kivo/shell/shell.hpp"

namespace kivo::shell::media_http {

// Runs `fn` on the thread that runs `loop` (nullptr: the default context), at its next turn, never
// in the caller's thread, even when the caller could take the context.
void post_to(GMainContext* loop, std::function<void()> fn);

// 32 random bytes as 64 lower-case hex digits; none when the system gives no random bytes.
std::optional<std::string> random_token();

// Compares two secrets in a time that depends on their length only.
bool same_secret(std::string_view a, std::string_view b);

// A request header's value; empty when it is absent.
std::string request_header(SoupServerMessage* msg, const char* name);

// A value of the request's query (`name=value&...`); none when absent.
std::optional<std::string> query_value(SoupServerMessage* msg, const char* name);

// Every answer of `server` ends its connection, the refusals libsoup writes itself before any
// handler runs (a path it cannot decode) included: libsoup never notices that a peer hung up an
// idle keep-alive connection, which would then stay open (CLOSE_WAIT) for the life of the program.
// A handler that upgrades its connection takes the header off again.
void close_after_each_request(SoupServer* server);

// What a server holds for its peers: a connection must have sent its whole request within
// `request_time` of being accepted (a request never finished would hold its descriptor for ever), and
// no more than `most_open` connections are kept. One over the limit closes the oldest connection
// still sending its request, or itself when every open one has been read.
struct ConnectionLimits {
  guint request_time_ms = 10'000;
  std::size_t most_open = 128;
};
void limit_connections(SoupServer* server, ConnectionLimits limits = {});

// Answers `msg` with the application's handler of `scheme` for `uri`, a GET or a HEAD. The request's
// Range header goes to the handler alone and is taken off the message, so libsoup cuts no answer
// by it a second time. The message is paused until the handler answers (from any thread); the
// answer is then written on `loop`, the context the server runs on, and a streamed body is read
// off that loop a piece at a time, the next piece once the last one is written, so no answer is
// ever held whole. An unknown scheme is answered 404.
void answer_from_scheme(SoupServerMessage* msg, const AppHandle& app, std::string_view scheme, std::string uri,
                        GMainContext* loop);

}  // namespace kivo::shell::media_http
