/*
 * Downloads a model archive into a partial file and accepts it only when its SHA-256 matches the
 * pinned digest. download_model_archive measures what is already on disk, has transfer fetch the
 * rest through libcurl, then hashes the whole file, with one restart from zero after a mismatch.
 * During a transfer libcurl calls back into one Transfer object, which opens the file on the first
 * body bytes, buffers the writes and records why it stopped. transfer reads those flags afterwards
 * to choose the error. A cancelled or broken transfer keeps its bytes for a later resume, whereas
 * a storage error removes them.
 */
#include "kivo/stt/download.hpp"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kivo/core/log.hpp"
#include "kivo/core/sizes.hpp"

#include "text.hpp"

namespace kivo::stt {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "kivo_stt::model";

std::string os_error(int err) { return std::error_code(err, std::generic_category()).message(); }

// write may take fewer bytes than asked, so the loop moves on by what was taken: 10 bytes with 4
// written leaves 6 for the next round. A signal's EINTR is retried; on any other error errno is
// left for the caller to read.
bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const auto w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Length of the partial file when it is a regular file; anything else at that path (a link, a
// device, an empty folder) is removed so it is never written through.
std::uint64_t measure_partial(const fs::path& part, std::string_view id) {
  std::error_code ec;
  const auto st = fs::symlink_status(part, ec);
  if (ec || !fs::exists(st)) return 0;
  if (fs::is_regular_file(st)) {
    const auto n = fs::file_size(part, ec);
    return ec ? 0 : n;
  }
  log::warn("the partial download is not a regular file; removing it", {{"model", id}, {"part", part}}, kTarget);
  fs::remove(part, ec);
  return 0;
}

void remove_partial(const fs::path& part) {
  std::error_code ec;
  fs::remove(part, ec);
}

// Gives a length only when the whole value is one decimal number that fits 64 bits: " 1200" gives
// 1200, while "12ab", an empty value and an overflow give nothing. from_chars takes no plus sign,
// so one is stripped first.
std::optional<std::uint64_t> parse_length(std::string_view v) {
  v = trim_ascii_space(v);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

// State of one transfer, shared by the libcurl callbacks and the function that started it. The
// references are not owned, so the spec, path, cancel flag and progress callback must outlive it.
struct Transfer {
  Transfer(const DownloadSpec& s, const fs::path& p, const CancelFlag& c, const InstallProgress& pr)
      : spec(s), part(p), cancel(c), progress(pr) {}
  const DownloadSpec& spec;
  const fs::path& part;
  const CancelFlag& cancel;
  const InstallProgress& progress;
  CURL* curl = nullptr;
  std::uint64_t offset = 0;
  bool started = false;
  bool cancelled = false;
  std::optional<ModelError> error;
  std::optional<std::uint64_t> content_length;
  int fd = -1;
  std::vector<char> wbuf;
  std::size_t wlen = 0;
  // Includes the bytes that were on disk before the transfer, so it compares directly with the
  // pinned size.
  std::uint64_t received = 0;
  std::uint64_t last_reported = 0;
  std::uint64_t total = 0;
  // Stall watch: the time the last body bytes arrived (or the transfer started).
  std::chrono::steady_clock::duration stall_limit{};
  std::chrono::steady_clock::time_point last_data = std::chrono::steady_clock::now();
  curl_off_t last_dlnow = 0;
  bool stalled = false;
  // Rate floor: the bytes that arrived since the window began.
  std::uint64_t min_rate = 0;
  std::chrono::steady_clock::duration rate_window{};
  std::chrono::steady_clock::time_point window_start = std::chrono::steady_clock::now();
  curl_off_t window_bytes = 0;
  bool too_slow = false;

  // libcurl calls this regularly, also while nothing arrives; false aborts the transfer, and the
  // flag set just before tells transfer the reason.
  bool on_progress(curl_off_t dlnow) {
    // A cancel ends the transfer while no data arrives as well (a stalled or slow server), not only
    // with the next piece of the body.
    if (cancel.is_cancelled()) {
      cancelled = true;
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    // The rate is judged once per full window, then the window restarts. With a floor of 1000
    // bytes per second and a 10 s window, 9000 new bytes after 10 s fall short of 10000 and end
    // the transfer. A zero floor or a zero window turns the check off.
    if (min_rate > 0 && rate_window.count() > 0 && now - window_start >= rate_window) {
      const double secs = std::chrono::duration<double>(now - window_start).count();
      if (static_cast<double>(dlnow - window_bytes) < static_cast<double>(min_rate) * secs) {
        too_slow = true;
        return false;
      }
      window_start = now;
      window_bytes = dlnow;
    }
    if (dlnow != last_dlnow) {
      last_dlnow = dlnow;
      last_data = now;
      return true;
    }
    if (now - last_data >= stall_limit) {
      stalled = true;
      return false;
    }
    return true;
  }

  bool flush() {
    if (wlen == 0) return true;
    const bool ok = write_all(fd, wbuf.data(), wlen);
    // Emptied even when the write failed, so a later flush during cleanup does not write the same
    // bytes again.
    wlen = 0;
    return ok;
  }

  // The response is in: check the status, work out the total and open the file.
  bool begin() {
    started = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // 206 is the status of a partial response. A plain 200 carries the body from byte 0, and
    // appending that to the old bytes would corrupt the file, so an offset of 0 makes the open
    // below truncate.
    if (offset != 0 && status != 206) {
      log::info("server did not honour Range; downloading from the start", {{"model", spec.id}, {"status", status}},
                kTarget);
      offset = 0;
    }
    // Checked before the file is opened, so an error response leaves an existing partial file as
    // it was.
    if (status < 200 || status > 299) {
      error = ModelError::download(fmt::format("unexpected HTTP status {} fetching the model", status));
      return false;
    }
    // A resumed response states just the length of the rest: offset 400 with a length of 600 gives
    // a total of 1000. Without a length the pinned size serves as the total.
    if (content_length) {
      total = saturating_add(offset, *content_length);
      if (total != spec.size)
        log::warn("served size does not match the pinned size",
                  {{"model", spec.id}, {"served", total}, {"pinned", spec.size}}, kTarget);
    } else {
      total = spec.size;
    }
    // O_NOFOLLOW makes the open fail if the path has become a link since it was measured. O_APPEND
    // continues after the bytes on disk; O_TRUNC drops them for a fresh start.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (offset != 0 ? O_APPEND : O_TRUNC);
    fd = ::open(part.c_str(), flags, 0644);
    if (fd < 0) {
      error = ModelError::storage(os_error(errno));
      return false;
    }
    wbuf.resize(kDownloadChunkBytes);
    received = last_reported = offset;
    if (progress) progress(InstallPhase::downloading(received, total));
    return true;
  }

  std::size_t on_body(const char* data, std::size_t n) {
    // Returning anything but n makes libcurl stop with a write error, so each failure below
    // records its cause first.
    if (!started && !begin()) return 0;
    // The first test keeps the unsigned subtraction from wrapping. With a pinned size of 1000 and
    // 900 received, a piece of 200 exceeds the 100 left and is refused whole.
    if (received > spec.size || n > spec.size - received) {
      // Never past the pinned size: what was written stays for the digest check to judge.
      error = ModelError::download(fmt::format("the server sent more than the pinned {} bytes", spec.size));
      flush();
      return 0;
    }
    // Write through the buffer.
    std::size_t done = 0;
    while (done < n) {
      const std::size_t room = wbuf.size() - wlen;
      const std::size_t take = std::min(room, n - done);
      std::memcpy(wbuf.data() + wlen, data + done, take);
      wlen += take;
      done += take;
      if (wlen == wbuf.size() && !flush()) {
        error = ModelError::storage(os_error(errno));
        return 0;
      }
    }
    received = saturating_add(received, n);
    // Reports after at least one chunk of new bytes, or on reaching the total, and flushes at the
    // same points so the file on disk keeps up with the reported figure.
    if (received > last_reported && (received - last_reported >= kDownloadChunkBytes || received >= total)) {
      if (progress) progress(InstallPhase::downloading(received, total));
      if (!flush()) {
        error = ModelError::storage(os_error(errno));
        return 0;
      }
      last_reported = received;
    }
    // Tested after the piece has been buffered and counted, so a cancel loses none of the bytes
    // already delivered.
    if (cancel.is_cancelled()) {
      cancelled = true;
      return 0;
    }
    return n;
  }

  void on_header(std::string_view line) {
    if (line.starts_with("HTTP/")) {
      content_length.reset();  // a new response (after a redirect) starts
      return;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string name(trim_ascii_space(line.substr(0, colon)));
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "content-length") content_length = parse_length(line.substr(colon + 1));
  }
};

std::size_t write_cb(char* data, std::size_t size, std::size_t nmemb, void* user) {
  return static_cast<Transfer*>(user)->on_body(data, size * nmemb);
}
// A non-zero return tells libcurl to abort.
int progress_cb(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->on_progress(dlnow) ? 0 : 1;
}
std::size_t header_cb(char* data, std::size_t size, std::size_t nmemb, void* user) {
  static_cast<Transfer*>(user)->on_header(std::string_view(data, size * nmemb));
  return size * nmemb;
}

void global_init() {
  static std::once_flag once;
  // curl_global_init has to run before the first handle is made; call_once keeps two threads from
  // running it together or twice.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One transfer into `part` from `offset`. Returns the resume offset actually used.
ModelResult<std::uint64_t> transfer(const DownloadSpec& spec, const fs::path& part, std::uint64_t offset,
                                    const CancelFlag& cancel, const InstallProgress& progress,
                                    const DownloadOptions& options) {
  global_init();
  Transfer t(spec, part, cancel, progress);
  t.offset = offset;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected(ModelError::download("could not start an HTTP client"));
  t.curl = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  const std::string user_agent(kUserAgent);
  const std::string range = fmt::format("{}-", offset);
  curl_easy_setopt(t.curl, CURLOPT_URL, spec.url.c_str());
  curl_easy_setopt(t.curl, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(t.curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
  // The body time-out: no data for `stall_timeout` ends the transfer, however long it has run.
  t.stall_limit = options.stall_timeout;
  t.min_rate = options.min_bytes_per_second;
  t.rate_window = options.min_rate_window;
  // libcurl calls the progress function only with NOPROGRESS set to 0; without it, the stall, rate
  // and cancel checks would not run while no data arrives.
  curl_easy_setopt(t.curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(t.curl, CURLOPT_XFERINFOFUNCTION, &progress_cb);
  curl_easy_setopt(t.curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(t.curl, CURLOPT_MAXREDIRS, 10L);  // as the calendar's fetch; a loop ends there
  // Makes a status of 400 or above fail the transfer before its body reaches write_cb.
  curl_easy_setopt(t.curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(t.curl, CURLOPT_BUFFERSIZE, static_cast<long>(kDownloadChunkBytes));
  curl_easy_setopt(t.curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(t.curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, &write_cb);
  curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(t.curl, CURLOPT_HEADERFUNCTION, &header_cb);
  curl_easy_setopt(t.curl, CURLOPT_HEADERDATA, &t);
  if (offset != 0) curl_easy_setopt(t.curl, CURLOPT_RANGE, range.c_str());

  const CURLcode rc = curl_easy_perform(t.curl);
  auto client_text = [&] {
    if (t.stalled) return fmt::format("no data arrived for {} s", options.stall_timeout.count());
    if (t.too_slow)
      return fmt::format("data arrived at less than {} bytes per second for {} s", options.min_bytes_per_second,
                         std::chrono::duration<double>(options.min_rate_window).count());
    // The client refuses a header line longer than it takes as "out of memory".
    if (rc == CURLE_OUT_OF_MEMORY && !t.started)
      return std::string("the server's response header is larger than the client takes");
    return errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  };
  auto close_quietly = [&] {
    if (t.fd >= 0) {
      t.flush();
      ::close(t.fd);
      t.fd = -1;
    }
  };
  // The recorded error comes first: rc would just say that a callback refused the data.
  if (t.error) {
    close_quietly();
    return std::unexpected(*t.error);
  }
  // A cancel also ends with a failing rc, so it is left out here and goes on to the flush and
  // fsync below, which keep the partial file for a resume.
  if (!t.cancelled && rc != CURLE_OK) {
    close_quietly();
    if (t.started) return std::unexpected(ModelError::download("the connection stopped delivering: " + client_text()));
    return std::unexpected(ModelError::download(client_text()));
  }
  if (t.cancelled && !t.started) return std::unexpected(ModelError::cancelled());  // before any response
  // A successful response with an empty body never reaches on_body, so the status check and the
  // file creation happen here.
  if (!t.started && !t.begin()) {
    close_quietly();
    return std::unexpected(*t.error);
  }
  // End of the transfer: everything to disk.
  if (!t.flush()) {
    // close may overwrite errno, so it is saved first.
    const int err = errno;
    ::close(t.fd);
    return std::unexpected(ModelError::storage(os_error(err)));
  }
  if (::fsync(t.fd) != 0) {
    const int err = errno;
    ::close(t.fd);
    return std::unexpected(ModelError::storage(os_error(err)));
  }
  if (::close(t.fd) != 0) return std::unexpected(ModelError::storage(os_error(errno)));
  if (t.cancelled) {
    log::info("download cancelled; the partial download is flushed and resumable",
              {{"model", spec.id}, {"bytes", t.received}, {"expected", spec.size}}, kTarget);
    return std::unexpected(ModelError::cancelled());
  }
  log::info("model downloaded", {{"model", spec.id}, {"bytes", t.received}, {"resumed_from", t.offset}}, kTarget);
  return t.offset;
}

}  // namespace

std::string ModelError::message() const {
  switch (kind_) {
    case ModelErrorKind::download:
      return "model download failed: " + text_;
    case ModelErrorKind::storage:
      return "model storage failed: " + text_;
    case ModelErrorKind::checksum:
      return "model checksum verification failed: expected sha256 " + text_ + ", computed " + computed_;
    case ModelErrorKind::unpack:
      return "model archive could not be unpacked: " + text_;
    case ModelErrorKind::cancelled:
      return "model download was cancelled; the partial download was kept for a retry";
    case ModelErrorKind::rejected:
      return "the downloaded model file is not usable: " + text_;
  }
  return text_;
}

fs::path partial_download_path(const fs::path& models, std::string_view id) {
  // The suffix is appended, not swapped for an extension: id "v1.2" gives "v1.2.part".
  return models / (std::string(id) + ".part");
}

ModelResult<void> require_pinned_sha256(const DownloadSpec& spec) {
  if (!trim_ascii_space(spec.sha256).empty()) return {};
  log::error("refusing to download a model with no pinned sha256", {{"model", spec.id}}, kTarget);
  return std::unexpected(ModelError::checksum("", "<refused: model has no pinned sha256>"));
}

bool digest_matches(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

ModelResult<std::string> sha256_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(ModelError::storage(os_error(errno)));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> buf(kHashChunkBytes);
  for (;;) {
    const auto n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(ModelError::storage(os_error(err)));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  std::string hex;
  hex.reserve(len * 2);
  // Two digits per byte with a leading zero, so 0x0a becomes "0a" and a SHA-256 digest has 64
  // characters.
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

ModelResult<void> download_model_archive(const fs::path& models, const DownloadSpec& spec, const fs::path& part,
                                         const CancelFlag& cancel, const InstallProgress& progress,
                                         const DownloadOptions& options) {
  {
    std::error_code ec;
    fs::create_directories(models, ec);
    if (ec) return std::unexpected(ModelError::storage(ec.message()));
  }
  std::optional<ModelError> mismatch;
  // The second round is entered only after a digest mismatch, since every other outcome returns. A
  // resumed file can mismatch when its old bytes belong to a different archive, so round two
  // starts without them.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::uint64_t len = measure_partial(part, spec.id);
    bool complete = false;
    std::uint64_t offset = 0;
    // Bytes still present here mean that the removal after the mismatch did not work. It is tried
    // again, and offset stays 0 so that transfer truncates the file anyway.
    if (len != 0 && attempt == 1) {
      remove_partial(part);
    } else if (len > spec.size) {
      log::warn("partial download is larger than the pinned archive; restarting",
                {{"model", spec.id}, {"on_disk", len}, {"expected", spec.size}}, kTarget);
      remove_partial(part);
    } else if (len == spec.size) {
      log::info("partial download is already complete", {{"model", spec.id}, {"bytes", len}}, kTarget);
      // A file of full length needs no request, only the digest check; a shorter one resumes at
      // its length.
      complete = true;
    } else {
      offset = len;
    }
    if (!complete) {
      auto r = transfer(spec, part, offset, cancel, progress, options);
      if (!r && r.error().kind() == ModelErrorKind::storage) {
        // A write the disk refused (full, most often): what was written would only keep it full.
        log::warn("the partial download could not be written; removing it",
                  {{"model", spec.id}, {"error", r.error().message()}}, kTarget);
        remove_partial(part);
      }
      if (!r) return std::unexpected(r.error());
    }
    // Catches a cancel that came after the last byte, or with no transfer at all, before the
    // hashing starts.
    if (cancel.is_cancelled()) return std::unexpected(ModelError::cancelled());
    if (progress) progress(InstallPhase::verifying());
    auto digest = sha256_file(part);
    if (!digest) return std::unexpected(digest.error());
    if (digest_matches(*digest, spec.sha256)) return {};
    log::warn("model archive failed verification; discarding it",
              {{"model", spec.id}, {"attempt", attempt + 1}, {"expected", spec.sha256}, {"actual", *digest}}, kTarget);
    remove_partial(part);
    mismatch = ModelError::checksum(spec.sha256, *digest);
  }
  return std::unexpected(*mismatch);
}

}  // namespace kivo::stt
