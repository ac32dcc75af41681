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
#include "http_probe.hpp"

namespace kivo::desktop::testing {
namespace {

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
  for (const auto& c : ten_byte_range_cases()) {
    SCOPED_TRACE(c.range);
    auto r = get("meetings/1/audio/recording.wav", c.range.empty() ? "" : "Range: " + c.range + "\r\n");
    EXPECT_EQ(r.status, c.status) << r.head;
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(reply_header(r, "content-range"), c.content_range);
    EXPECT_EQ(r.head.find("multipart"), std::string::npos);
  }
  for (const char* rel : {"meetings/2/audio/recording.wav", "meetings/3/audio/recording.wav"}) {
    auto r = get(rel);
    EXPECT_EQ(r.status, 403) << rel;
    EXPECT_EQ(r.body, "not a media path this app serves") << rel;
  }
}

// What libsoup refuses itself, before any handler (a path it will not decode), ends its connection
// like every other answer, on the media route and beside it.
TEST_F(MediaOverTransport, RefusalsLibsoupWritesItselfEndTheirConnection) {
  for (const std::string& target : {"/kivo-media/dictations/1%00.wav?token=" + token,
                                    "/kivo-media/..%2F..%2Fconfig.toml?token=" + token, std::string("/a%00b")}) {
    SCOPED_TRACE(target);
    auto r = http_get(transport->port(), target, "", HttpConnection::keep_alive_until_server_closes);
    EXPECT_EQ(r.status, 400) << r.head;
    EXPECT_EQ(reply_header(r, "connection"), "close");
    EXPECT_TRUE(r.closed_by_server);
  }
  EXPECT_TRUE(kivo::testing::eventually([&] { return close_wait_sockets(transport->port()) == 0; }));
}

TEST_F(MediaOverTransport, TwelveLargeFilesStreamAtOnceWithFlatMemory) {
#if defined(__SANITIZE_ADDRESS__)
  // Each streamed piece, once freed, waits in the sanitizer's quarantine (256 MiB by default) before
  // its memory is used again, so the high-water mark measures the quarantine, not the streaming.
  GTEST_SKIP() << "AddressSanitizer keeps freed blocks in quarantine, so resident memory is no measure here";
#endif
  constexpr std::uint64_t kFileBytes = std::uint64_t(64) << 20;
  constexpr int kStreams = 12;
  std::vector<std::string> targets;
  for (int i = 0; i < kStreams; ++i) {
    const std::string rel = "meetings/" + std::to_string(i + 1) + "/screen/review.mp4";
    ASSERT_TRUE(sparse_file(dir / rel, kFileBytes));
    targets.push_back(url(rel));
  }
  std::vector<Reply> replies;
  const auto memory = memory_rise("self", [&] { replies = http_get_all(transport->port(), targets); });
  for (const auto& r : replies) {
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body_bytes, kFileBytes);
  }
  // Held whole, even once, the twelve answers would need 768 MiB; streamed, a few pieces each.
  std::printf("memory: %llu MiB before, peak %llu MiB while 12 x 64 MiB streamed (grew %llu MiB; bound 64)\n",
              static_cast<unsigned long long>(memory.before_kib / 1024),
              static_cast<unsigned long long>(memory.peak_kib / 1024),
              static_cast<unsigned long long>(memory.grown_mib()));
  EXPECT_LT(memory.grown_mib(), 64u);
}

}  // namespace
}  // namespace kivo::desktop::testing
