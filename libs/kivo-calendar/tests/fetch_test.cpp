/*
 * Runs the feed fetcher against a real HTTPS server on loopback and checks its results and exact
 * error texts. The suite makes one certificate authority and server certificate with the openssl
 * command, and each test then gets its own server, port and listening thread. Handlers run on the
 * server's threads, so the stalling route and the tests share two flags under one mutex and
 * condition variable. TearDown has to release that route before it stops the server.
 */
#include "kivo/calendar/fetch.hpp"

#include "kivo/testing/fresh_dir.hpp"

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace kivo::calendar {
namespace {

namespace fs = std::filesystem;

// One event starting at 2024-01-10 09:00 UTC, which is 1704877200 in Unix time, the moment the
// loading tests pass in.
const char* kFeed =
    "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:1\r\nDTSTART:20240110T090000Z\r\nSUMMARY:Sync\r\n"
    "END:VEVENT\r\nEND:VCALENDAR\r\n";

// A loopback HTTPS server with a certificate authority made for this test run only.
class FeedServer : public ::testing::Test {
 protected:
  // Runs once before the first test, since making keys for each test would be slow. The outside
  // address has to be known before the certificate is made, because it goes into the certificate's
  // list of names.
  static void SetUpTestSuite() {
    dir_ = new fs::path(kivo::testing::test_root() / "cal-tls");
    fs::create_directories(*dir_);
    const std::string d = dir_->string();
    outer_ = new std::string(outer_address());
    // The tests serve from this machine's own outside address too: reached directly, as loopback is,
    // whatever proxy the test run names for the rest of the network.
    if (!outer_->empty()) {
      const char* listed = std::getenv("no_proxy");
      const std::string direct = listed && *listed ? std::string(listed) + "," + *outer_ : *outer_;
      ::setenv("no_proxy", direct.c_str(), 1);
    }
    // The tests connect by IP address, so the address must stand in the certificate's
    // subjectAltName for host verification to pass. The temporary stream closes at the end of this
    // statement, so the file is complete before openssl reads it.
    std::ofstream(d + "/san.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost"
                                  << (outer_->empty() ? "" : ",IP:" + *outer_) << "\n";
    // The steps are joined with &&, so the first one that fails ends the chain and gives the
    // nonzero status that the assertion below catches.
    const std::string cmd =
        "cd " + d +
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key"
        " -out ca.pem -days 2 -subj /CN=kivo-test-ca"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout srv.key"
        " -out srv.csr -subj /CN=127.0.0.1"
        " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem"
        " -days 2 -extfile san.cnf";
    ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
    delete outer_;
  }

  // An address of this machine outside the loopback and private ranges (on this machine the
  // documentation range 192.0.2.0/24), or empty.
  static std::string outer_address() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::string found;
    // The loop ends at the first address that qualifies. The list belongs to this function until
    // freeifaddrs, so the text is copied into found before then.
    for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
      // An interface without an address has a null ifa_addr, so that test must come before the
      // family is read.
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
      // Converted to host order so that the shifts below see the first octet in the top bits.
      const uint32_t a = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
      // Each shift leaves just the network prefix to compare. An address starting 0xAC14 shifted
      // by 20 gives 0xAC1 and counts as inner, while one starting 0xAC20 gives 0xAC2 and does not.
      const bool inner = (a >> 24) == 127 || (a >> 24) == 10 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8 ||
                         (a >> 16) == 0xA9FE || (a >> 22) == (0x64400000u >> 22);
      if (inner) continue;
      char text[INET_ADDRSTRLEN];
      if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text)) found = text;
    }
    freeifaddrs(list);
    return found;
  }

  // GoogleTest builds a new fixture object for each test, so the flags start out false and the
  // server has no state from an earlier test.
  void SetUp() override {
    const std::string d = dir_->string();
    server_ = std::make_unique<httplib::SSLServer>((d + "/srv.pem").c_str(), (d + "/srv.key").c_str());
    ASSERT_TRUE(server_->is_valid());
    auto& s = *server_;
    // Either validator alone is enough for a 304, which lets a test send only the date and still
    // see whether it arrived.
    s.Get("/feed", [](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("If-None-Match") == "\"v1\"" ||
          req.get_header_value("If-Modified-Since") == "Wed, 10 Jan 2024 09:00:00 GMT") {
        res.status = 304;
        return;
      }
      res.set_header("ETag", "\"v1\"");
      res.set_header("Last-Modified", "Wed, 10 Jan 2024 09:00:00 GMT");
      res.set_content(kFeed, "text/calendar");
    });
    // The body reports what the client sent: it is "had etag" if If-None-Match came with the
    // request and empty if not.
    s.Get("/plain", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("ETag", "\"caf\xc3\xa9\"");
      res.set_content(req.has_header("If-None-Match") ? "had etag" : "", "text/calendar");
    });
    s.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    // A lone 0xE9 byte is an accented letter in Latin-1 but an incomplete sequence in UTF-8.
    s.Get("/latin1",
          [](const httplib::Request&, httplib::Response& res) { res.set_content("caf\xe9", "text/calendar"); });
    // The number in the path is the body's length, so a test can land exactly on either side of
    // the size limit.
    s.Get(R"(/size/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.matches[1]), 'a'), "text/calendar");
    });
    // Counts down one redirect at a time, so /hop/10 takes ten redirects to reach the feed and
    // /hop/11 takes eleven. The port is read through this when a request comes, as it is not yet
    // known when the handler is registered.
    s.Get(R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      if (n == 0) {
        res.set_content(kFeed, "text/calendar");
      } else {
        res.set_redirect("https://127.0.0.1:" + std::to_string(port_) + "/hop/" + std::to_string(n - 1));
      }
    });
    // 200 headers of 1000 characters pass 64 KB only in sum, so this reaches the limit on the
    // whole head with no single long line.
    s.Get("/big-head", [](const httplib::Request&, httplib::Response& res) {
      for (int i = 0; i < 200; ++i) res.set_header("X-Filler-" + std::to_string(i), std::string(1000, 'x'));
      res.set_content(kFeed, "text/calendar");
    });
    s.Get("/one-big-header", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Filler", std::string(200'000, 'x'));
      res.set_content(kFeed, "text/calendar");
    });
    s.Get("/no-location", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_content(kFeed, "text/calendar");
    });
    s.Get("/html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!DOCTYPE html>\n<html><body><form>Sign in</form></body></html>\n", "text/html");
    });
    // The target carries a path and a query so that the test can tell that the error text leaves
    // both out.
    s.Get("/to-http", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.1:" + std::to_string(port_) + "/secret/token?key=abc");
    });
    s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      // Promises 100 bytes but delivers 5. The first call, at offset 0, sends them; the next call
      // blocks, so the client has its headers and a started body when the silence begins.
      res.set_content_provider(100, "text/calendar", [this](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset == 0) {
          sink.write("BEGIN", 5);
          return true;
        }
        std::unique_lock lock(mu_);
        // Set under the mutex and announced, so a test can wait until the answer is truly stuck
        // instead of sleeping for a guessed time.
        stalled_ = true;
        cv_.notify_all();
        // The wait gives up the mutex, so TearDown can take it to set released_. The predicate
        // also covers a release that came before this point. Returning false then ends the
        // unfinished answer.
        cv_.wait(lock, [this] { return released_; });
        return false;
      });
    });
    // Binding happens before the thread starts, so the port is known when the first URL or
    // redirect is built.
    port_ = s.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // The socket is bound and listening already: connections queue until the loop accepts them.
    options_.ca_file = d + "/ca.pem";
  }

  // The order matters: stopping the server does not wake a handler blocked in /stall, and the
  // listening thread waits for its workers before it returns. Without the release first, the join
  // would hang.
  void TearDown() override {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    // Everyone is woken because several stalled handlers can wait at once, as after the two reads
    // in TimeLimits.
    cv_.notify_all();
    server_->stop();
    thread_.join();
  }

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  // Static because the suite's setup has no fixture object. The suite's setup creates both strings
  // and its teardown deletes them.
  static fs::path* dir_;
  static std::string* outer_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  // Trusts the test authority once SetUp has run. Tests that need other limits change a copy.
  FetchOptions options_;
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_, as is stalled_. Both share cv_, so each waiter checks its own flag on waking.
  bool released_ = false;
  bool stalled_ = false;  // the stalling answer has sent its first bytes
};

fs::path* FeedServer::dir_ = nullptr;
std::string* FeedServer::outer_ = nullptr;

// A success gives a fixed text rather than touching an error that is not there, so a comparison
// with an expected message fails readably.
std::string cause_of(const std::expected<FetchOutcome, FeedError>& r) {
  return r ? std::string("(no error)") : r.error().message();
}

TEST(FeedAddress, Normalisation) {
  EXPECT_EQ(normalize_feed_url("  webcal://cal.example.com/a/b.ics \t"), "https://cal.example.com/a/b.ics");
  // An address with no host passes here and is turned down only by the fetch, as the end of
  // Failures shows.
  EXPECT_EQ(normalize_feed_url("https://"), "https://");
  // The scheme is matched by case, so the upper-case forms are refused along with plain http.
  // Blanks alone count as empty once trimmed.
  for (const char* bad : {"WEBCAL://x/y", "HTTPS://x/y", "http://x/y", "ftp://x", "", "   "}) {
    EXPECT_EQ(normalize_feed_url(bad), std::unexpected(FeedError::bad_address())) << bad;
  }
  // User name, password, path and query can all carry secrets, so only scheme, host and port
  // remain.
  EXPECT_EQ(redact_feed_url("https://user:pw@cal.example.com:8443/private/abc?token=1"),
            "https://cal.example.com:8443");
  EXPECT_EQ(redact_feed_url("nonsense"), "(address hidden)");
}

// Walks through a first read, a repeat with both validators, one with the date alone, and one
// whose ETag cannot be used. The two loading helpers are then checked against the same feed.
TEST_F(FeedServer, ConditionalRequests) {
  auto first = fetch_feed(url("/feed"), std::nullopt, options_);
  ASSERT_TRUE(first) << cause_of(first);
  auto& got = std::get<Fetched>(*first);
  EXPECT_EQ(got.text, kFeed);
  EXPECT_EQ(got.etag, "\"v1\"");
  EXPECT_EQ(got.last_modified, "Wed, 10 Jan 2024 09:00:00 GMT");

  // Passes back just what the first answer gave, as a caller that stores validators between reads
  // would.
  auto again = fetch_feed(url("/feed"), FeedValidators{got.etag, got.last_modified}, options_);
  ASSERT_TRUE(again) << cause_of(again);
  EXPECT_TRUE(std::holds_alternative<NotModified>(*again));
  auto by_date = fetch_feed(url("/feed"), FeedValidators{std::nullopt, got.last_modified}, options_);
  ASSERT_TRUE(by_date);
  EXPECT_TRUE(std::holds_alternative<NotModified>(*by_date));

  // Only the validators that are there are sent; an etag with a byte above 126 counts as absent.
  auto plain = fetch_feed(url("/plain"), FeedValidators{std::nullopt, "x"}, options_);
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::get<Fetched>(*plain).text, "");
  EXPECT_EQ(std::get<Fetched>(*plain).etag, std::nullopt);

  auto unconditional = fetch_feed_unconditional(url("/feed"), options_);
  EXPECT_EQ(unconditional, std::string(kFeed));
  auto events = load_calendar_feed_events(url("/feed"), 1704877200, options_);
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0].title, "Sync");
  // 200,000,000 seconds later, more than six years, the event is far outside the window. That is
  // an empty list and not an error.
  auto none = load_calendar_feed_events(url("/feed"), 1904877200, options_);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// Pairs each refusal with its full message and then checks the nearest case that must still
// succeed: one byte less for the size limit, one redirect less for the hop limit.
TEST_F(FeedServer, Failures) {
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"/missing", "the feed could not be fetched: http status: 404"},
      {"/latin1", "the feed could not be fetched: io: stream did not contain valid UTF-8"},
      {"/size/" + std::to_string(kMaxFeedBytes), "the feed is larger than 32 MB"},
      {"/hop/11", "the feed could not be fetched: too many redirects"},
      // The refused address shows its scheme and host only.
      {"/to-http",
       "the feed could not be fetched: configured for https only: http://127.0.0.1:" + std::to_string(port_)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cause_of(fetch_feed(url(c.path), std::nullopt, options_)), c.error) << c.path;
  }
  // The limit itself is already refused above, so the largest accepted body is kMaxFeedBytes - 1.
  auto big = fetch_feed(url("/size/" + std::to_string(kMaxFeedBytes - 1)), std::nullopt, options_);
  ASSERT_TRUE(big) << cause_of(big);
  EXPECT_EQ(std::get<Fetched>(*big).text.size(), kMaxFeedBytes - 1);
  auto ten = fetch_feed(url("/hop/10"), std::nullopt, options_);
  ASSERT_TRUE(ten) << cause_of(ten);
  auto empty = fetch_feed(url("/empty"), std::nullopt, options_);
  ASSERT_TRUE(empty);
  EXPECT_EQ(std::get<Fetched>(*empty).text, "");

  // Without the test authority the server is not trusted; the error names no path.
  auto untrusted = fetch_feed(url("/feed?token=secret"), std::nullopt, FetchOptions{});
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, FeedError::Kind::fetch);
  // The token stands in the query of the requested address, so finding it here would mean the
  // message leaks the address.
  EXPECT_EQ(untrusted.error().message().find("secret"), std::string::npos);
  // rfind with position 0 can match only at the start, so a result of 0 means the message begins
  // with this text. The rest of the message is left open.
  EXPECT_EQ(cause_of(fetch_feed("https://", std::nullopt, options_)).rfind("the feed could not be fetched: ", 0), 0u);
}

// Answers that are not a calendar say so: an oversized head, a redirect with nowhere to go, a web
// page; a redirect from an outside address into this machine is refused, one that stays outside or
// stays on this machine is followed.
TEST_F(FeedServer, PoorAnswers) {
  EXPECT_EQ(cause_of(fetch_feed(url("/big-head"), std::nullopt, options_)),
            "the feed could not be fetched: the response header is larger than 64 KB");
  // One header line longer than the HTTP client takes at all.
  EXPECT_EQ(cause_of(fetch_feed(url("/one-big-header"), std::nullopt, options_)),
            "the feed could not be fetched: the response header is larger than 64 KB");
  EXPECT_EQ(cause_of(fetch_feed(url("/no-location"), std::nullopt, options_)),
            "the feed could not be fetched: redirect without a location: http status: 302");
  auto page = load_calendar_feed_events(url("/html"), 1704877200, options_);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message(), "the feed could not be read: the address gave a web page, not a calendar");
  EXPECT_EQ(parse_calendar_events("just some text\n", 0, 1).error().message(),
            "the feed could not be read: the answer is not a calendar");
  auto empty = load_calendar_feed_events(url("/empty"), 1704877200, options_);
  ASSERT_TRUE(empty);  // an empty answer is an empty calendar
  EXPECT_TRUE(empty->empty());

  // The skip returns from the test here, after the checks above have run. What follows needs an
  // address that the fetcher does not count as private or loopback.
  if (outer_->empty()) GTEST_SKIP() << "no address outside the loopback and private ranges on this machine";
  // A second server is needed because the fixture's own listens on loopback only. It can use the
  // same certificate, which names the outside address as well.
  httplib::SSLServer outside((dir_->string() + "/srv.pem").c_str(), (dir_->string() + "/srv.key").c_str());
  ASSERT_TRUE(outside.is_valid());
  int outside_port = 0;
  outside.Get("/to-loopback", [this](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("https://127.0.0.1:" + std::to_string(port_) + "/feed");
  });
  // Captures outside_port by reference, since it is still 0 here and gets its value from the bind
  // below, before any request is served.
  outside.Get("/to-outside", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("https://" + *outer_ + ":" + std::to_string(outside_port) + "/feed");
  });
  outside.Get("/feed",
              [](const httplib::Request&, httplib::Response& res) { res.set_content(kFeed, "text/calendar"); });
  outside_port = outside.bind_to_any_port(*outer_);
  ASSERT_GT(outside_port, 0);
  std::thread serving([&] { outside.listen_after_bind(); });
  const std::string base = "https://" + *outer_ + ":" + std::to_string(outside_port);
  // The refused target was /feed on the fixture's server, yet the message stops at the port: the
  // path is left out here too.
  EXPECT_EQ(cause_of(fetch_feed(base + "/to-loopback", std::nullopt, options_)),
            "the feed could not be fetched: a redirect to a private or loopback address was refused: "
            "https://127.0.0.1:" +
                std::to_string(port_));
  auto along = fetch_feed(base + "/to-outside", std::nullopt, options_);
  // Checked with EXPECT so that a failure still goes on to stop and join. Leaving the test with
  // the thread joinable would end the whole program.
  EXPECT_TRUE(along) << cause_of(along);
  outside.stop();
  serving.join();
}

// Tests the two limits apart on the same stalled answer: the first read shortens only the wait for
// the body, the second only the time for the whole fetch.
TEST_F(FeedServer, TimeLimits) {
  FetchOptions quick = options_;
  quick.body_timeout = std::chrono::milliseconds(200);
  EXPECT_EQ(cause_of(fetch_feed(url("/stall"), std::nullopt, quick)),
            "the feed could not be fetched: timeout: receive body");
  FetchOptions overall = options_;
  overall.total_timeout = std::chrono::milliseconds(300);
  auto r = fetch_feed(url("/stall"), std::nullopt, overall);
  ASSERT_FALSE(r);
  // Only the start of the message is compared, so the test does not depend on which phase the
  // overall limit is reported for.
  EXPECT_EQ(r.error().message().rfind("the feed could not be fetched: timeout", 0), 0u) << r.error().message();
}

// A stop asked for ends a read that a slow server holds, long before its time limits.
TEST_F(FeedServer, AStopEndsAStalledRead) {
  std::stop_source stop;
  FetchOptions options = options_;
  options.stop = stop.get_token();
  // Starts as an unrelated error, so the comparison at the end can pass only if the reader thread
  // stored its own result.
  std::expected<FetchOutcome, FeedError> got = std::unexpected(FeedError::bad_address());
  std::thread reader([&] { got = fetch_feed(url("/stall"), std::nullopt, options); });
  {
    std::unique_lock lock(mu_);
    // Waits until the first bytes are out and the server is holding the rest, so the stop arrives
    // in the middle of a read and not before it. The 20 seconds only bound a failing run.
    ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(20), [this] { return stalled_; }));
  }
  stop.request_stop();
  // The reader writes got without a lock, so it may be looked at only after the join.
  reader.join();
  EXPECT_EQ(cause_of(got), "the feed could not be fetched: the read was stopped");
  // Asked for before it starts, it fetches nothing.
  EXPECT_EQ(cause_of(fetch_feed(url("/feed"), std::nullopt, options)),
            "the feed could not be fetched: the read was stopped");
}

}  // namespace
}  // namespace kivo::calendar
