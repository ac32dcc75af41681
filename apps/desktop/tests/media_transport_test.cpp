// The media route as the browser tests' pages reach it: the program's own media handler behind the
// test transport, over real HTTP on loopback. Ranges are answered by the route alone (libsoup adds
// none of its own), links and second names of outside files are refused, and whole files stream
// in pieces: twelve large ones at once leave the process's memory flat.
#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kivo/shell/test_transport.hpp"

#include "command_fixture.hpp"

namespace kivo::desktop::testing {
namespace {

struct Reply {
  int status = 0;
  std::string head;  // lower-cased
  std::uint64_t body_bytes = 0;
  std::string body;  // kept when small
};

// One request on a fresh connection, read to its end.
Reply http_get(std::uint16_t port, const std::string& path, const std::string& extra = "") {
  Reply out;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return out;
  }
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra +
                              "Connection: close\r\n\r\n";
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += std::size_t(n);
  }
  std::string head;
  std::vector<char> buf(64 * 1024);
  bool in_body = false;
  for (ssize_t n; (n = ::recv(fd, buf.data(), buf.size(), 0)) > 0;) {
    if (in_body) {
      out.body_bytes += std::uint64_t(n);
      if (out.body.size() < 4096) out.body.append(buf.data(), std::size_t(std::min<ssize_t>(n, 4096)));
      continue;
    }
    head.append(buf.data(), std::size_t(n));
    if (const auto split = head.find("\r\n\r\n"); split != std::string::npos) {
      in_body = true;
      out.body = head.substr(split + 4);
      out.body_bytes = out.body.size();
      head.resize(split);
    }
  }
  ::close(fd);
  for (auto& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
  out.head = head;
  if (head.size() > 12) out.status = std::stoi(head.substr(9, 3));
  return out;
}

std::uint64_t status_kib(std::string_view field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.starts_with(field)) return std::stoull(line.substr(field.size()));
  return 0;
}

struct MediaOverTransport : ::testing::Test {
  fs::path dir = fresh_dir("media-transport");
  std::unique_ptr<shell::App> app;
  std::shared_ptr<shell::TestTransport> transport;
  std::string token;

  void SetUp() override {
    const auto folders = store::create_data_folders(dir);
    EXPECT_TRUE(folders) << folders.error().message();
    auto state = make_app_state(dir, open_store(dir), default_settings());
    shell::Builder b(generate_context());
    b.manage<AppState>(state);
    b.call_handler(command_call_handler());
    b.register_async_uri_scheme_protocol("kivo-media", handle_media_request);
    app = std::move(*b.build());
    auto t = shell::start_test_transport(app->handle(), {.token_file = dir / "transport.json"});
    ASSERT_TRUE(t) << t.error().text;
    transport = *t;
    token = transport->tokens().at("hud");
  }
  void TearDown() override {
    if (transport) transport->stop();
    transport.reset();
    app.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string url(std::string_view rel) const { return "/kivo-media/" + std::string(rel) + "?token=" + token; }
  Reply get(std::string_view rel, const std::string& extra = "") {
    return http_get(transport->port(), url(rel), extra);
  }
};

TEST_F(MediaOverTransport, RangesAreTheRoutesOwnAndOutsideFilesAreRefused) {
  write_file(dir / "meetings/1/audio/recording.wav", "0123456789");
  write_file(dir / "elsewhere.wav", "secret");
  fs::create_directories(dir / "meetings/2/audio");
  fs::create_hard_link(dir / "elsewhere.wav", dir / "meetings/2/audio/recording.wav");
  fs::create_directories(dir / "meetings/3/audio");
  fs::create_symlink(dir / "elsewhere.wav", dir / "meetings/3/audio/recording.wav");
  const struct Case {
    std::string rel, range;
    int status;
    std::string body, content_range;
  } cases[] = {
      {"meetings/1/audio/recording.wav", "", 200, "0123456789", ""},
      {"meetings/1/audio/recording.wav", "bytes=2-4", 206, "234", "bytes 2-4/10"},
      // A list of ranges and an overflowing number are ignored by the route: the whole file, not
      // libsoup's own multi-part or empty answer.
      {"meetings/1/audio/recording.wav", "bytes=0-1,4-5", 200, "0123456789", ""},
      {"meetings/1/audio/recording.wav", "bytes=18446744073709551616-", 200, "0123456789", ""},
      {"meetings/1/audio/recording.wav", "bytes=0-99999999999999999999", 200, "0123456789", ""},
      {"meetings/1/audio/recording.wav", "bytes=10-", 416, "", "bytes */10"},
      {"meetings/2/audio/recording.wav", "", 403, "not a media path this app serves", ""},
      {"meetings/3/audio/recording.wav", "", 403, "not a media path this app serves", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel + " " + c.range);
    auto r = get(c.rel, c.range.empty() ? "" : "Range: " + c.range + "\r\n");
    EXPECT_EQ(r.status, c.status) << r.head;
    EXPECT_EQ(r.body, c.body);
    const auto at = r.head.find("content-range: ");
    EXPECT_EQ(at == std::string::npos ? std::string() : r.head.substr(at + 15, r.head.find("\r\n", at) - at - 15),
              c.content_range);
    EXPECT_EQ(r.head.find("multipart"), std::string::npos);
  }
}

TEST_F(MediaOverTransport, TwelveLargeFilesStreamAtOnceWithFlatMemory) {
#if defined(__SANITIZE_ADDRESS__)
  // Each streamed piece, once freed, waits in the sanitizer's quarantine (256 MiB by default) before
  // its memory is used again, so the high-water mark measures the quarantine, not the streaming.
  GTEST_SKIP() << "AddressSanitizer keeps freed blocks in quarantine, so resident memory is no measure here";
#endif
  constexpr std::uint64_t kFileBytes = std::uint64_t(64) << 20;
  constexpr int kStreams = 12;
  for (int i = 0; i < kStreams; ++i) {
    const fs::path f = dir / ("meetings/" + std::to_string(i + 1) + "/screen/review.mp4");
    fs::create_directories(f.parent_path());
    // Sparse: the bytes read back are zeros, and the disk holds almost nothing.
    const int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(kFileBytes)), 0);
    ::close(fd);
  }
  // The peak from here on: the process's high-water mark is reset to what it holds now.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const std::uint64_t before = status_kib("VmRSS:");
  std::vector<Reply> replies(kStreams);
  {
    std::vector<std::jthread> readers;
    for (int i = 0; i < kStreams; ++i)
      readers.emplace_back([&, i] { replies[i] = get("meetings/" + std::to_string(i + 1) + "/screen/review.mp4"); });
  }
  const std::uint64_t peak = status_kib("VmHWM:");
  for (const auto& r : replies) {
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body_bytes, kFileBytes);
  }
  // Held whole, even once, the twelve answers would need 768 MiB; streamed, a few pieces each.
  const std::uint64_t grown_mib = peak > before ? (peak - before) / 1024 : 0;
  std::printf("memory: %llu MiB before, peak %llu MiB while 12 x 64 MiB streamed (grew %llu MiB; bound 64)\n",
              static_cast<unsigned long long>(before / 1024), static_cast<unsigned long long>(peak / 1024),
              static_cast<unsigned long long>(grown_mib));
  EXPECT_LT(grown_mib, 64u);
}

}  // namespace
}  // namespace kivo::desktop::testing
