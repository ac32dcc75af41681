// The download routine against a real HTTP server on loopback.
#include "kivo/stt/download.hpp"

#include <atomic>
#include <fstream>

#include "kivo/core/thread.hpp"
#include "kivo/testing/eventually.hpp"
#include "kivo/testing/threads.hpp"

#include "http_support.hpp"
#include "test_support.hpp"

using namespace kivo::stt;
using namespace kivo::stt::testing;
using kivo::CancelFlag;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    models_ = fresh_dir("download") / "models";
    body_ = random_bytes(700'000, 7);
    spec_ = {"test-model", server_.url("test-model.tar.bz2"), sha256_hex(body_), body_.size()};
    part_ = partial_download_path(models_, spec_.id);
  }
  ModelResult<void> run(const CancelFlag& cancel = CancelFlag()) {
    events_.clear();
    return download_model_archive(
        models_, spec_, part_, cancel, [this](const InstallPhase& p) { events_.push_back(p); }, options_);
  }
  std::vector<InstallPhase> downloading() const {
    std::vector<InstallPhase> d;
    for (const auto& e : events_)
      if (e.kind == InstallPhaseKind::downloading) d.push_back(e);
    return d;
  }

  ModelServer server_;
  fs::path models_, part_;
  std::string body_;
  DownloadSpec spec_;
  DownloadOptions options_;
  std::vector<InstallPhase> events_;
};

}  // namespace

TEST_F(DownloadTest, FullDownloadWithProgressAndVerification) {
  LogCapture logs;
  server_.serve("test-model.tar.bz2", {body_});
  ASSERT_TRUE(run());
  EXPECT_EQ(read_file(part_), body_);
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].user_agent, "kivo/0.1.0");
  EXPECT_EQ(seen[0].range, "");
  auto d = downloading();
  ASSERT_GE(d.size(), 3u);
  EXPECT_EQ(d.front(), InstallPhase::downloading(0, body_.size()));
  EXPECT_EQ(d.back(), InstallPhase::downloading(body_.size(), body_.size()));
  int at_total = 0;
  for (std::size_t i = 1; i < d.size(); ++i) {
    EXPECT_GT(d[i].received, d[i - 1].received);
    if (d[i].received != body_.size()) {
      EXPECT_GE(d[i].received - d[i - 1].received, kDownloadChunkBytes);
    }
    at_total += d[i].received == body_.size();
  }
  EXPECT_EQ(at_total, 1);
  EXPECT_EQ(events_.back(), InstallPhase::verifying());
  auto done = logs.with("model downloaded");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["resumed_from"], 0);
  EXPECT_EQ(done[0]["target"], "kivo_stt::model");
  EXPECT_EQ(done[0]["model"], "test-model");
}

TEST_F(DownloadTest, ResumesWithARangeRequest) {
  LogCapture logs;
  server_.serve("test-model.tar.bz2", {body_});
  touch(part_, body_.substr(0, 1000));
  ASSERT_TRUE(run());
  EXPECT_EQ(read_file(part_), body_);
  ASSERT_EQ(server_.requests().size(), 1u);  // no retry: the appended file verified
  EXPECT_EQ(server_.requests()[0].range, "bytes=1000-");
  EXPECT_EQ(downloading().front(), InstallPhase::downloading(1000, body_.size()));
  EXPECT_EQ(logs.with("model downloaded")[0]["resumed_from"], 1000);
}

TEST_F(DownloadTest, ServerThatIgnoresRangeRestartsFromZero) {
  LogCapture logs;
  ModelServer::Served s{body_};
  s.honour_range = false;
  server_.serve("test-model.tar.bz2", s);
  touch(part_, "garbage that must not stay at the front");
  ASSERT_TRUE(run());
  EXPECT_EQ(read_file(part_), body_);
  auto info = logs.with("server did not honour Range; downloading from the start");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0]["status"], 200);
  EXPECT_EQ(logs.with("model downloaded")[0]["resumed_from"], 0);
  EXPECT_EQ(downloading().front().received, 0u);
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(DownloadTest, DigestMismatchDiscardsAndRetriesOnce) {
  LogCapture logs;
  server_.serve("test-model.tar.bz2", {body_});
  spec_.sha256 = std::string(64, 'a');
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ModelError::checksum(spec_.sha256, sha256_hex(body_)));
  EXPECT_EQ(r.error().message(),
            "model checksum verification failed: expected sha256 " + spec_.sha256 + ", computed " + sha256_hex(body_));
  EXPECT_EQ(server_.requests().size(), 2u);
  auto warn = logs.with("model archive failed verification; discarding it");
  ASSERT_EQ(warn.size(), 2u);
  EXPECT_EQ(warn[0]["attempt"], 1);
  EXPECT_EQ(warn[1]["attempt"], 2);
  EXPECT_EQ(warn[1]["actual"], sha256_hex(body_));
  EXPECT_FALSE(fs::exists(part_));
}

TEST_F(DownloadTest, CompletePartialFile) {
  server_.serve("test-model.tar.bz2", {body_});
  // Right digest: verified without a request.
  touch(part_, body_);
  ASSERT_TRUE(run());
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(events_, (std::vector<InstallPhase>{InstallPhase::verifying()}));
  // Wrong bytes of the right length: discarded, then one full download without Range.
  std::string wrong = body_;
  wrong[5] ^= 1;
  touch(part_, wrong);
  ASSERT_TRUE(run());
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].range, "");
  EXPECT_EQ(read_file(part_), body_);
}

TEST_F(DownloadTest, PartialLargerThanTheArchiveRestarts) {
  LogCapture logs;
  server_.serve("test-model.tar.bz2", {body_});
  touch(part_, body_ + "extra");
  ASSERT_TRUE(run());
  EXPECT_EQ(server_.requests()[0].range, "");
  EXPECT_EQ(logs.count("partial download is larger than the pinned archive; restarting"), 1u);
}

TEST_F(DownloadTest, UppercasePinnedDigestMatches) {
  server_.serve("test-model.tar.bz2", {body_});
  for (auto& c : spec_.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(run());
}

TEST_F(DownloadTest, HttpErrorsLeaveThePartialFileAlone) {
  touch(part_, body_.substr(0, 1000));
  struct Case {
    int status;
    const char* code;
  };
  for (const Case c : {Case{404, "404"}, Case{416, "416"}}) {
    ModelServer::Served s{body_};
    s.status = c.status;
    server_.serve("test-model.tar.bz2", s);
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ModelErrorKind::download);
    EXPECT_NE(r.error().text().find(c.code), std::string::npos) << r.error().text();
    EXPECT_EQ(read_file(part_), body_.substr(0, 1000));
    EXPECT_TRUE(downloading().empty());
  }
  // Nothing listening at all.
  spec_.url = "http://127.0.0.1:1/none";
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ModelErrorKind::download);
  EXPECT_TRUE(r.error().message().starts_with("model download failed: "));
}

// Answers the client refuses say why in words: a redirect loop ends after ten hops, and a header
// longer than the client takes is named as such, not as the client's own "out of memory".
TEST_F(DownloadTest, RedirectLoopsAndHugeHeadersAreRefusedInWords) {
  ModelServer::Served to_b{body_}, to_a{body_};
  to_b.redirect_to = "b";
  to_a.redirect_to = "test-model.tar.bz2";
  server_.serve("test-model.tar.bz2", to_b);
  server_.serve("b", to_a);
  auto looped = run();
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().kind(), ModelErrorKind::download);
  EXPECT_NE(looped.error().text().find("redirect"), std::string::npos) << looped.error().text();
  EXPECT_LE(server_.requests().size(), 11u);

  ModelServer::Served headed{body_};
  headed.header_bytes = 200'000;
  server_.serve("test-model.tar.bz2", headed);
  auto big = run();
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "the server's response header is larger than the client takes");
}

TEST_F(DownloadTest, SizesFromTheResponse) {
  LogCapture logs;
  // No Content-Length: the total is the pinned size, no warning.
  ModelServer::Served chunked{body_};
  chunked.chunked = true;
  server_.serve("test-model.tar.bz2", chunked);
  ASSERT_TRUE(run());
  EXPECT_EQ(downloading().front().total, body_.size());
  EXPECT_EQ(logs.count("served size does not match the pinned size"), 0u);
  // A served length that differs from the pinned one: one warning, and its total in the events.
  fs::remove(part_);
  server_.serve("test-model.tar.bz2", {body_});
  spec_.size = body_.size() + 10;
  ASSERT_TRUE(run());
  auto w = logs.with("served size does not match the pinned size");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0]["served"], body_.size());
  EXPECT_EQ(w[0]["pinned"], body_.size() + 10);
  EXPECT_EQ(downloading().back(), InstallPhase::downloading(body_.size(), body_.size()));
}

TEST_F(DownloadTest, StalledServerHitsTheStallLimit) {
  ModelServer::Served s{body_};
  s.stall_after = 300'000;
  server_.serve("test-model.tar.bz2", s);
  // The limit also counts from the transfer's start until its first bytes: long enough for a slow
  // machine to deliver the first 300,000, so that the stall it ends is the server's.
  options_.stall_timeout = std::chrono::seconds(5);
  auto r = run();
  server_.release();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ModelErrorKind::download);
  EXPECT_EQ(r.error().text(), "the connection stopped delivering: no data arrived for 5 s");
  // Every byte received is kept for the resume.
  EXPECT_EQ(read_file(part_), body_.substr(0, 300'000));
}

TEST_F(DownloadTest, ACancelEndsATransferThatReceivesNothing) {
  // The server sends one chunk, then nothing more: the cancel neither waits for data nor for the
  // stall limit (30 s), after which the transfer would end as a failure.
  ModelServer::Served s{body_};
  s.stall_after = kDownloadChunkBytes;
  server_.serve("test-model.tar.bz2", s);
  CancelFlag cancel;
  std::atomic<bool> all_in{false};
  ModelResult<void> r;
  constexpr std::string_view kName = "kivo-test-download";
  auto downloader = kivo::spawn(std::string(kName), [&] {
    r = download_model_archive(
        models_, spec_, part_, cancel,
        [&](const InstallPhase& p) {
          if (p.kind == InstallPhaseKind::downloading && p.received == kDownloadChunkBytes) all_in = true;
        },
        options_);
  });
  ASSERT_TRUE(downloader) << downloader.error().message();
  // Everything the server sends has arrived and the transfer waits for more.
  ASSERT_TRUE(kivo::testing::eventually([&] { return all_in.load() && kivo::testing::none_running(kName); },
                                        std::chrono::seconds(30)));
  cancel.cancel();
  downloader->join();
  server_.release();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ModelError::cancelled());
  EXPECT_EQ(read_file(part_), body_.substr(0, kDownloadChunkBytes));  // kept for the resume
}

TEST_F(DownloadTest, NothingPastThePinnedSizeIsWritten) {
  // A server that sends far more than the pinned size, with or without announcing it.
  const std::string huge = random_bytes(3 * body_.size(), 8);
  for (bool chunked : {false, true}) {
    fs::remove(part_);
    ModelServer::Served s{huge};
    s.chunked = chunked;
    server_.serve("test-model.tar.bz2", s);
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              ModelError::download(fmt::format("the server sent more than the pinned {} bytes", spec_.size)));
    EXPECT_LE(fs::file_size(part_), spec_.size) << chunked;
  }
}

TEST_F(DownloadTest, AServerBelowTheRateFloorIsLeft) {
  // One byte every 50 ms never trips the stall limit; the average stays far below the floor.
  ModelServer::Served s{body_};
  s.drip_ms = 50;
  server_.serve("test-model.tar.bz2", s);
  options_.min_rate_window = std::chrono::milliseconds(1000);
  auto r = run();
  server_.release();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "the connection stopped delivering: data arrived at less than 1024 bytes per second for 1 s");
  EXPECT_GT(fs::file_size(part_), 0u);  // what arrived is kept for a resume
}

TEST_F(DownloadTest, CancelStopsWithinOneChunkAndKeepsThePartial) {
  LogCapture logs;
  server_.serve("test-model.tar.bz2", {body_});
  CancelFlag cancel;
  events_.clear();
  auto r = download_model_archive(
      models_, spec_, part_, cancel,
      [&](const InstallPhase& p) {
        events_.push_back(p);
        if (p.kind == InstallPhaseKind::downloading && p.received > 0) cancel.cancel();
      },
      options_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ModelError::cancelled());
  auto log = logs.with("download cancelled; the partial download is flushed and resumable");
  ASSERT_EQ(log.size(), 1u);
  const auto kept = fs::file_size(part_);
  EXPECT_EQ(log[0]["bytes"], kept);
  EXPECT_LE(kept, 2 * kDownloadChunkBytes);
  EXPECT_EQ(read_file(part_), body_.substr(0, kept));
  // The next run resumes from there.
  ASSERT_TRUE(run());
  EXPECT_EQ(server_.requests().back().range, fmt::format("bytes={}-", kept));
  EXPECT_EQ(read_file(part_), body_);
}

TEST_F(DownloadTest, PartialThatIsALinkIsRemovedNotWrittenThrough) {
  server_.serve("test-model.tar.bz2", {body_});
  const auto victim = fresh_dir("victim") / "precious.txt";
  touch(victim, "keep me");
  fs::create_directories(models_);
  fs::create_symlink(victim, part_);
  ASSERT_TRUE(run());
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(part_));
  EXPECT_EQ(read_file(part_), body_);
}

TEST_F(DownloadTest, UnpinnedSpecIsRefused) {
  LogCapture logs;
  spec_.sha256 = "  ";
  auto r = require_pinned_sha256(spec_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ModelError::checksum("", "<refused: model has no pinned sha256>"));
  EXPECT_EQ(logs.count("refusing to download a model with no pinned sha256"), 1u);
}

namespace {
long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}
}  // namespace

TEST_F(DownloadTest, MemoryStaysFlatOnALargeBody) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed blocks in quarantine, so resident memory is no measure here";
#endif
  // Twice the growth allowed below: a body held in memory cannot pass, and the file stays small
  // enough for the disk of a busy test machine.
  const std::size_t n = 96u << 20;
  // The digest of the generated body, computed the same way the server makes it.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::string chunk(1 << 20, '\0');
  for (std::size_t at = 0; at < n; at += chunk.size()) {
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = ModelServer::generated_byte(at + i);
    EVP_DigestUpdate(ctx.get(), chunk.data(), chunk.size());
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);

  ModelServer::Served s;
  s.generated = n;
  server_.serve("big.bin", s);
  spec_ = {"big", server_.url("big.bin"), hex, n};
  part_ = partial_download_path(models_, spec_.id);
  const long before = rss_kib();
  long peak = before;
  auto r = download_model_archive(models_, spec_, part_, CancelFlag(),
                                  [&](const InstallPhase&) { peak = std::max(peak, rss_kib()); });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(fs::file_size(part_), n);
  EXPECT_LT(peak - before, 48 * 1024) << "resident memory grew by " << (peak - before) << " KiB";
  fs::remove(part_);
}
