// The media server of the shipped `kivo` on a display (a private Xvfb): the server its own windows'
// audio and video elements play from, reached over real HTTP on loopback as GStreamer reaches it.
// Ranges are the media route's alone, every connection ends with its answer (libsoup's own
// refusals included), and large files stream in pieces with the process's memory flat.
#include <algorithm>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kivo/testing/servers.hpp"

#include "command_fixture.hpp"
#include "http_probe.hpp"
#include "program_run.hpp"

namespace kivo::desktop::testing {
namespace {

// The media token the program made at start-up. It leaves the program only inside the script its
// windows are given; the test, the program's parent, reads it from the program's memory as a
// debugger would (the program writes it nowhere). What the memory holds after the script's opening
// is not always the token: a buffer the script was built in and then freed keeps the opening with
// whatever earlier bytes follow it, so every whole script found is a candidate, in the order found.
std::vector<std::string> media_tokens(pid_t pid, const std::string& origin) {
  const std::string needle = "{origin: \"" + origin + "\", token: \"";
  constexpr std::size_t kToken = 64, kChunk = std::size_t(8) << 20;
  // The writable mappings, the heap first; the reservations of gigabytes a JavaScript engine makes
  // hold no script text and would take long to read.
  struct Span {
    std::uint64_t from, to;
  };
  std::vector<Span> spans;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream maps(proc + "/maps");
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string span, perms;
    fields >> span >> perms;
    if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
    const auto dash = span.find('-');
    const Span s{std::stoull(span.substr(0, dash), nullptr, 16), std::stoull(span.substr(dash + 1), nullptr, 16)};
    if (s.to - s.from > (std::uint64_t(1) << 30)) continue;
    if (line.ends_with("[heap]"))
      spans.insert(spans.begin(), s);
    else
      spans.push_back(s);
  }
  const int mem = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return {};
  constexpr std::string_view kClose = "\"})});";
  std::vector<std::string> out;
  std::vector<char> buf(kChunk + needle.size() + kToken + kClose.size());
  for (const auto& s : spans) {
    for (std::uint64_t at = s.from; at < s.to; at += kChunk) {
      const std::size_t want = std::size_t(std::min<std::uint64_t>(buf.size(), s.to - at));
      const ssize_t n = ::pread(mem, buf.data(), want, off_t(at));
      if (n <= 0) break;
      const std::string_view text(buf.data(), std::size_t(n));
      for (auto hit = text.find(needle); hit != std::string_view::npos; hit = text.find(needle, hit + 1)) {
        const auto token = text.substr(hit + needle.size(), kToken);
        const bool whole = text.substr(hit + needle.size() + token.size()).starts_with(kClose);
        if (whole && token.size() == kToken && token.find_first_not_of("0123456789abcdef") == std::string_view::npos &&
            std::find(out.begin(), out.end(), token) == out.end())
          out.emplace_back(token);
      }
    }
  }
  ::close(mem);
  return out;
}

// One run of the program for the whole suite: its start on a display takes a while.
class ShippedMediaServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!kivo::testing::XvfbServer::missing().empty()) return;
    root_ = fresh_dir("shipped-media-server");
    fs::create_directories(root_ / "home");
    x_ = std::make_unique<kivo::testing::XvfbServer>();
    if (x_->display().empty()) return;
    kivo_ = std::make_unique<Kivo>(data(), root_ / "home", x_->display());
    const std::string served = "media served to the pages on the loopback interface";
    if (!wait_for_log(data(), served)) return;
    const std::string origin = with(data(), served).front().value("origin", "");
    port_ = std::uint16_t(std::stoul(origin.substr(origin.rfind(':') + 1)));
    // The token is the candidate the server takes: with it, a request for a scheme the program does
    // not have is not refused (403) but not found (404).
    kivo::testing::eventually(
        [&] {
          for (auto& t : media_tokens(kivo_->pid(), origin))
            if (http_get(port_, "/no-such-scheme/x?token=" + t).status == 404) {
              token_ = t;
              return true;
            }
          return false;
        },
        60s);
  }
  static void TearDownTestSuite() {
    if (kivo_) {
      kivo_->signal(SIGTERM);
      kivo_->wait();
    }
    kivo_.reset();
    x_.reset();
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  void SetUp() override {
    if (auto missing = kivo::testing::XvfbServer::missing(); !missing.empty()) GTEST_SKIP() << missing;
    ASSERT_TRUE(kivo_) << "no display for the program";
    ASSERT_NE(port_, 0) << "the program did not serve its media: " << kivo_->err();
    ASSERT_TRUE(token_) << "the program's windows were given no media token";
    ASSERT_TRUE(kivo_->running()) << kivo_->err();
  }

  static fs::path data() { return root_ / "data"; }
  static std::string pid() { return std::to_string(kivo_->pid()); }
  static std::string url(std::string_view rel) { return "/kivo-media/" + std::string(rel) + "?token=" + *token_; }

  static inline fs::path root_;
  static inline std::unique_ptr<kivo::testing::XvfbServer> x_;
  static inline std::unique_ptr<Kivo> kivo_;
  static inline std::uint16_t port_ = 0;
  static inline std::optional<std::string> token_;
};

TEST_F(ShippedMediaServer, RangesAreTheRoutesOwn) {
  write_file(data() / "meetings/ranges/audio/recording.wav", "0123456789");
  for (const auto& c : ten_byte_range_cases()) {
    SCOPED_TRACE(c.range);
    auto r = http_get(port_, url("meetings/ranges/audio/recording.wav"),
                      c.range.empty() ? "" : "Range: " + c.range + "\r\n");
    EXPECT_EQ(r.status, c.status) << r.head;
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(reply_header(r, "content-range"), c.content_range);
    EXPECT_EQ(r.head.find("multipart"), std::string::npos);
  }
}

// A meeting's poster, the review video's first picture, is served beside its review video, as an
// image; a poster of another name, or one that lies outside the meetings folder, is not.
TEST_F(ShippedMediaServer, TheReviewVideosPosterIsServedFromTheMeetingsFolderOnly) {
  write_file(data() / "meetings/poster/screen/poster.jpg", "\xff\xd8 first picture");
  write_file(data() / "meetings/poster/screen/poster.tmp.jpg", "half");
  write_file(data() / "outside/poster.jpg", "not a meeting's");
  fs::create_directories(data() / "meetings/linked");
  fs::create_directory_symlink(data() / "outside", data() / "meetings/linked/screen");
  auto r = http_get(port_, url("meetings/poster/screen/poster.jpg"));
  EXPECT_EQ(r.status, 200) << r.head;
  EXPECT_EQ(reply_header(r, "content-type"), "image/jpeg");
  EXPECT_EQ(r.body, "\xff\xd8 first picture");
  for (const std::string rel : {"meetings/linked/screen/poster.jpg", "outside/poster.jpg", "dictations/poster.jpg",
                                "meetings/poster/screen/poster.tmp.jpg", "meetings/poster/screen/poster.png"}) {
    auto refused = http_get(port_, url(rel));
    EXPECT_EQ(refused.status, 403) << rel << "\n" << refused.head;
    EXPECT_EQ(refused.body.find("meeting's"), std::string::npos) << rel;
  }
  EXPECT_EQ(http_get(port_, url("meetings/none/screen/poster.jpg")).status, 404);
}

// A player makes a request per seek on a keep-alive connection and hangs up when it has what it
// wanted: each such connection is closed here too, with or without the token, not kept open.
TEST_F(ShippedMediaServer, EveryConnectionEndsWithItsAnswer) {
  write_file(data() / "meetings/seek/audio/recording.wav", "0123456789");
  for (const std::string& target : {url("meetings/seek/audio/recording.wav"),
                                    std::string("/kivo-media/meetings/seek/audio/recording.wav?token=wrong")}) {
    auto r = http_get(port_, target, "Range: bytes=1-2\r\n", HttpConnection::keep_alive_until_server_closes);
    EXPECT_NE(r.status, 0) << target;
    EXPECT_EQ(reply_header(r, "connection"), "close") << target;
    EXPECT_TRUE(r.closed_by_server) << target;
  }
  const std::size_t before = open_descriptors(pid());
  constexpr int kRequests = 400;
  int answered = 0, refused = 0;
  for (int i = 0; i < kRequests; ++i) {
    const bool with_token = i % 2 == 0;
    auto r = http_get(port_, with_token ? url("meetings/seek/audio/recording.wav") : "/kivo-media/x?token=wrong",
                      with_token ? "Range: bytes=" + std::to_string(i % 10) + "-\r\n" : "", HttpConnection::keep_alive);
    answered += r.status == 206;
    refused += r.status == 403;
  }
  EXPECT_EQ(answered, kRequests / 2);
  EXPECT_EQ(refused, kRequests / 2);
  // The program opens and closes descriptors of its own meanwhile: a few either way.
  std::size_t now = 0;
  EXPECT_TRUE(kivo::testing::eventually([&] {
    now = open_descriptors(pid());
    return now <= before + 16 && close_wait_sockets(port_) == 0;
  })) << before
      << " descriptors before " << kRequests << " requests, " << now << " after; " << close_wait_sockets(port_)
      << " connections in CLOSE_WAIT";
}

// A peer that connects and never finishes its request (nothing sent, or a head cut short) holds a
// descriptor of the program's: such connections are closed once their time is up, no more than the
// server's cap are held meanwhile, and a whole request is still answered while they wait.
TEST_F(ShippedMediaServer, ConnectionsThatNeverFinishTheirRequestAreClosed) {
  write_file(data() / "meetings/idle/audio/recording.wav", "0123456789");
  const std::size_t before = open_descriptors(pid());
  constexpr int kIdle = 300;
  constexpr std::size_t kCap = 128;  // the server's most open connections
  std::vector<int> fds;
  for (int i = 0; i < kIdle; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << i;
    fds.push_back(fd);
    if (i % 2 == 0) continue;
    const std::string cut = "GET " + url("meetings/idle/audio/recording.wav") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    ASSERT_EQ(::send(fd, cut.data(), cut.size(), MSG_NOSIGNAL), ssize_t(cut.size()));
  }
  std::size_t now = 0;
  EXPECT_TRUE(kivo::testing::eventually([&] {
    now = open_descriptors(pid());
    return now <= before + kCap + 16;
  })) << before
      << " descriptors before " << kIdle << " idle connections, " << now << " with them";
  EXPECT_EQ(http_get(port_, url("meetings/idle/audio/recording.wav")).body, "0123456789");

  std::vector<bool> ended(fds.size(), false);
  std::size_t count = 0;
  EXPECT_TRUE(kivo::testing::eventually([&] {
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (ended[i]) continue;
      char c;
      const ssize_t n = ::recv(fds[i], &c, 1, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) ended[i] = true, ++count;
    }
    return count == fds.size();
  })) << count
      << " of " << kIdle << " idle connections closed by the program";
  for (int fd : fds) ::close(fd);
  EXPECT_TRUE(kivo::testing::eventually([&] { return open_descriptors(pid()) <= before + 16; }));
}

// What libsoup refuses itself, before any handler runs (a path it will not decode), ends its
// connection like every other answer.
TEST_F(ShippedMediaServer, RefusalsLibsoupWritesItselfEndTheirConnection) {
  for (const std::string& target :
       {url("dictations/1%00.wav"), url("..%2F..%2Fconfig.toml"), std::string("/kivo-media/a%00b")}) {
    SCOPED_TRACE(target);
    auto r = http_get(port_, target, "", HttpConnection::keep_alive_until_server_closes);
    EXPECT_EQ(r.status, 400) << r.head;
    EXPECT_EQ(reply_header(r, "connection"), "close");
    EXPECT_TRUE(r.closed_by_server);
  }
  EXPECT_TRUE(kivo::testing::eventually([&] { return close_wait_sockets(port_) == 0; }));
}

TEST_F(ShippedMediaServer, TwelveRequestsForALargeFileStreamAtOnceWithFlatMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed blocks in quarantine, so resident memory is no measure here";
#endif
  constexpr std::uint64_t kFileBytes = std::uint64_t(100) << 20;
  constexpr int kStreams = 12;
  ASSERT_TRUE(sparse_file(data() / "meetings/large/screen/review.mp4", kFileBytes));
  std::vector<Reply> replies;
  const auto memory = memory_rise(pid(), [&] {
    replies = http_get_all(port_, std::vector<std::string>(kStreams, url("meetings/large/screen/review.mp4")));
  });
  for (const auto& r : replies) {
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body_bytes, kFileBytes);
  }
  // Held whole, the twelve answers need 1,200 MiB; streamed, a few pieces each.
  std::printf("memory of kivo: %llu MiB before, peak %llu MiB while 12 x 100 MiB streamed (grew %llu MiB; bound 96)\n",
              static_cast<unsigned long long>(memory.before_kib / 1024),
              static_cast<unsigned long long>(memory.peak_kib / 1024),
              static_cast<unsigned long long>(memory.grown_mib()));
  EXPECT_LT(memory.grown_mib(), 96u);
}

}  // namespace
}  // namespace kivo::desktop::testing
