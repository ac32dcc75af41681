#include "kivo/calendar/fetch.hpp"

#include <cstring>
#include <memory>
#include <mutex>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include "kivo/calendar/ics.hpp"

namespace kivo::calendar {

namespace {

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else
      return false;
    for (size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

std::optional<std::string> header_value(std::string_view v) {
  v = trim_ics(v);
  for (char c : v) {
    auto b = static_cast<unsigned char>(c);
    if (!(b == '\t' || (b >= 32 && b <= 126))) return std::nullopt;
  }
  return std::string(v);
}

// How far inward an address lies: a redirect may not lead further in than where the fetch began.
enum class Reach { loopback = 0, local = 1, public_net = 2 };

Reach reach_of(std::string_view ip) {
  in_addr v4{};
  in6_addr v6{};
  const std::string text(ip);
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    const uint32_t a = ntohl(v4.s_addr);
    auto in = [&](uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
    if (in(0x7F000000, 8)) return Reach::loopback;
    if (in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0xA9FE0000, 16) || in(0x64400000, 10) ||
        in(0x00000000, 8))
      return Reach::local;
    return Reach::public_net;
  }
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    const unsigned char* b = v6.s6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return Reach::loopback;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      char mapped[INET_ADDRSTRLEN];
      in_addr m{};
      std::memcpy(&m, b + 12, 4);
      return inet_ntop(AF_INET, &m, mapped, sizeof mapped) ? reach_of(mapped) : Reach::local;
    }
    if ((b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) || IN6_IS_ADDR_UNSPECIFIED(&v6))
      return Reach::local;
    return Reach::public_net;
  }
  return Reach::local;
}

// What a response head may hold in all; a larger one is refused before it fills memory.
constexpr size_t kMaxHeadBytes = 64 * 1024;

struct Exchange {
  std::string body;
  size_t head_bytes = 0;
  bool head_too_large = false;
  // The reach of the first hop's address, and whether this hop's address lies further in.
  std::optional<Reach> first_reach;
  bool redirect_inward = false;
  bool too_large = false;
  bool head_done = false;
  bool body_timed_out = false;
  bool stopped = false;
  std::chrono::steady_clock::time_point head_at;
  std::chrono::milliseconds body_timeout{};
  std::stop_token stop;
  std::optional<std::string> etag, last_modified;
  bool etag_seen = false, last_modified_seen = false;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const size_t bytes = size * n;
  if (x->body.size() + bytes >= kMaxFeedBytes) {
    x->too_large = true;
    return 0;
  }
  x->body.append(data, bytes);
  return bytes;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  x->head_bytes += line.size();
  if (x->head_bytes > kMaxHeadBytes) {
    x->head_too_large = true;
    return 0;
  }
  if (line.starts_with("HTTP/")) {  // a new response (after a 1xx)
    Exchange fresh;
    fresh.body_timeout = x->body_timeout;
    fresh.stop = x->stop;
    fresh.first_reach = x->first_reach;
    fresh.head_bytes = line.size();
    *x = std::move(fresh);
    return size * n;
  }
  if (line == "\r\n" || line == "\n") {
    x->head_done = true;
    x->head_at = std::chrono::steady_clock::now();
    return size * n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string name = ascii_upper(trim_ics(line.substr(0, colon)));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
  if (name == "ETAG" && !x->etag_seen) {
    x->etag_seen = true;
    x->etag = header_value(value);
  } else if (name == "LAST-MODIFIED" && !x->last_modified_seen) {
    x->last_modified_seen = true;
    x->last_modified = header_value(value);
  }
  return size * n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* x = static_cast<Exchange*>(user);
  if (x->stop.stop_requested()) {
    x->stopped = true;
    return 1;
  }
  if (x->head_done && std::chrono::steady_clock::now() - x->head_at > x->body_timeout) {
    x->body_timed_out = true;
    return 1;
  }
  return 0;
}

// Called once a connection stands and before the request is sent: the first hop's address sets
// how far in the later hops may go.
int on_connected(void* user, char* primary_ip, char*, int, int) {
  auto* x = static_cast<Exchange*>(user);
  const Reach reach = reach_of(primary_ip ? primary_ip : "");
  if (!x->first_reach) {
    x->first_reach = reach;
  } else if (static_cast<int>(reach) < static_cast<int>(*x->first_reach)) {
    x->redirect_inward = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};

// Never shows more of an address than its scheme and host.
std::string scrub(std::string text, std::string_view address) {
  if (!address.empty()) {
    const std::string shown = redact_feed_url(address);
    for (size_t at; (at = text.find(address)) != std::string::npos;) {
      text.replace(at, address.size(), shown);
    }
  }
  return text;
}

}  // namespace

std::expected<std::string, FeedError> normalize_feed_url(std::string_view address) {
  address = trim_ics(address);
  if (address.starts_with("webcal://")) return "https://" + std::string(address.substr(9));
  if (address.starts_with("https://")) return std::string(address);
  return std::unexpected(FeedError::bad_address());
}

std::string redact_feed_url(std::string_view address) {
  size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return "(address hidden)";
  std::string_view rest = address.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return std::string(address.substr(0, scheme_end + 3)) + std::string(rest);
}

std::expected<FetchOutcome, FeedError> fetch_feed(std::string_view address,
                                                  const std::optional<FeedValidators>& validators,
                                                  const FetchOptions& options) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(FeedError::fetch("the HTTP client could not be made"));
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  if (validators) {
    curl_slist* list = nullptr;
    if (validators->etag) list = curl_slist_append(list, ("If-None-Match: " + *validators->etag).c_str());
    if (validators->last_modified) {
      list = curl_slist_append(list, ("If-Modified-Since: " + *validators->last_modified).c_str());
    }
    headers.reset(list);
  }

  const auto deadline = std::chrono::steady_clock::now() + options.total_timeout;
  std::string url(address);
  Exchange x;
  x.body_timeout = options.body_timeout;
  x.stop = options.stop;
  char errbuf[CURL_ERROR_SIZE];
  for (int hop = 0;; ++hop) {
    if (!url.starts_with("https://")) {
      return std::unexpected(FeedError::fetch("configured for https only: " + redact_feed_url(url)));
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(FeedError::fetch("timeout: the whole fetch"));
    CURL* c = curl.get();
    curl_easy_reset(c);
    errbuf[0] = 0;
    const auto first_reach = x.first_reach;
    x = Exchange();
    x.body_timeout = options.body_timeout;
    x.stop = options.stop;
    x.first_reach = first_reach;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, on_connected);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, &x);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "kivo/0.1.0");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);
    if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK) {
      if (x.too_large) return std::unexpected(FeedError::too_large());
      // A header line longer than the HTTP client itself takes is refused by it as out of memory
      // before our own count sees it.
      if (x.head_too_large || (rc == CURLE_OUT_OF_MEMORY && !x.head_done))
        return std::unexpected(FeedError::fetch("the response header is larger than 64 KB"));
      if (x.stopped) return std::unexpected(FeedError::fetch("the read was stopped"));
      if (x.redirect_inward) {
        return std::unexpected(
            FeedError::fetch("a redirect to a private or loopback address was refused: " + redact_feed_url(url)));
      }
      if (x.body_timed_out) return std::unexpected(FeedError::fetch("timeout: receive body"));
      if (rc == CURLE_HTTP_RETURNED_ERROR) {
        return std::unexpected(FeedError::fetch("http status: " + std::to_string(status)));
      }
      if (rc == CURLE_OPERATION_TIMEDOUT) {
        if (!x.head_done && status == 0) {
          double connect = 0;
          curl_easy_getinfo(c, CURLINFO_CONNECT_TIME, &connect);
          if (connect == 0) return std::unexpected(FeedError::fetch("timeout: connect"));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
          return std::unexpected(FeedError::fetch("timeout: the whole fetch"));
        }
        return std::unexpected(FeedError::fetch("timeout: receive response"));
      }
      std::string why = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
      return std::unexpected(FeedError::fetch(scrub(std::move(why), url)));
    }
    if (status >= 300 && status < 400 && status != 304) {
      char* location = nullptr;
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
      if (!location || !*location) {
        return std::unexpected(FeedError::fetch("redirect without a location: http status: " + std::to_string(status)));
      }
      if (hop >= options.max_redirects) return std::unexpected(FeedError::fetch("too many redirects"));
      url = location;
      continue;
    }
    if (status == 304) return NotModified{};
    if (!valid_utf8(x.body)) {
      return std::unexpected(FeedError::fetch("io: stream did not contain valid UTF-8"));
    }
    return Fetched{std::move(x.body), std::move(x.etag), std::move(x.last_modified)};
  }
}

std::expected<std::string, FeedError> fetch_feed_unconditional(std::string_view address, const FetchOptions& options) {
  auto outcome = fetch_feed(address, std::nullopt, options);
  if (!outcome) return std::unexpected(outcome.error());
  if (std::holds_alternative<NotModified>(*outcome)) {
    return std::unexpected(FeedError::fetch("the server said not modified to an unconditional request"));
  }
  return std::move(std::get<Fetched>(*outcome).text);
}

std::expected<std::vector<CalendarEvent>, FeedError> load_calendar_feed_events(std::string_view address, int64_t now,
                                                                               const FetchOptions& options,
                                                                               const ZoneContext& zones) {
  auto text = fetch_feed_unconditional(address, options);
  if (!text) return std::unexpected(text.error());
  return parse_calendar_events(*text, now - 86400, now + 604800, zones);
}

}  // namespace kivo::calendar
