/*
 * Answers requests for a meeting's or dictation's media files by name, with byte ranges, from a
 * small pool of worker threads. A request enters through `handle`, waits in a bounded queue and is
 * turned by `serve_media` into a status, headers and a body. That body is either text or an open
 * descriptor with an offset and a remaining length, which the streaming functions read piece by
 * piece. Name checks come before the file is opened, and the length and kind are taken from the
 * opened descriptor, so later steps do not go back to the path.
 */
#include "kivo/meeting/media.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kivo/core/log.hpp"
#include "kivo/core/thread.hpp"
#include "kivo/core/utf8.hpp"
#include "kivo/store/paths.hpp"

namespace kivo::meeting {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "kivo_desktop_lib::meeting";

bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The exact names that may be asked for. In `dictations` a name is a plain decimal number without
// leading zeros: "0.wav" and "17.wav" pass, "007.wav" does not. Elsewhere it is one of the fixed
// names or a part with exactly five digits, such as "part-00012.mp4" (5 + 5 + 4 = 14 characters).
bool served_name(std::string_view folder, std::string_view name) {
  if (folder == "dictations") {
    if (!name.ends_with(".wav")) return false;
    const auto d = name.substr(0, name.size() - 4);
    return digits(d) && (d == "0" || d.front() != '0');
  }
  if (name == "recording.wav" || name == "mic.wav" || name == "system.wav" || name == "review.mp4" ||
      name == "poster.jpg")
    return true;
  return name.size() == 14 && name.starts_with("part-") && name.ends_with(".mp4") && digits(name.substr(5, 5));
}

// "+"? digits, fitting in 64 bits.
std::optional<std::uint64_t> range_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (!digits(s)) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A value past 64 bits, such as 18446744073709551616, is reported through `ec` and makes the
  // whole range header ignored rather than wrapped.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The headers common to the 200, 206 and 416 replies. The empty string body is what a HEAD or 416
// reply keeps; callers add the lengths and, where wanted, the file.
MediaResponse file_headers(int status, std::string_view type) {
  MediaResponse r;
  r.status = status;
  r.headers = {{"content-type", std::string(type)}, {"accept-ranges", "bytes"}, {"cache-control", "no-store"}};
  r.body = std::string();
  return r;
}

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

}  // namespace

std::string_view MediaPathError::message() const {
  return kind_ == Kind::refused ? "not a media path this app serves" : "no such media file";
}

std::optional<std::string_view> media_mime_type(std::string_view name) {
  if (name.ends_with(".mp4")) return "video/mp4";
  if (name.ends_with(".wav")) return "audio/wav";
  if (name.ends_with(".jpg")) return "image/jpeg";
  return std::nullopt;
}

std::expected<fs::path, MediaPathError> resolve_media_path(const fs::path& data_dir, std::string_view relative) {
  // A backslash is an ordinary character in a POSIX path, so it would not split components here.
  if (relative.find('\\') != std::string_view::npos) return std::unexpected(MediaPathError::refused());
  auto joined = store::resolve_stored_path(data_dir, relative);
  if (!joined) return std::unexpected(MediaPathError::refused());
  const fs::path rel(relative);
  // An empty path has no first component, and the dereference below needs one.
  if (rel.begin() == rel.end()) return std::unexpected(MediaPathError::refused());
  const std::string first = rel.begin()->string();
  if (first != "dictations" && first != "meetings") return std::unexpected(MediaPathError::refused());
  const std::string name = joined->filename().string();
  if (!served_name(first, name) || !media_mime_type(name)) return std::unexpected(MediaPathError::refused());
  std::error_code ec;
  const auto root = fs::canonical(data_dir, ec);
  if (ec) return std::unexpected(MediaPathError::not_found());
  const auto served = root / first;
  const auto full = fs::canonical(*joined, ec);
  if (ec) return std::unexpected(MediaPathError::not_found());
  auto f = full.begin();
  // Compared component by component, both sides with links resolved: a text prefix test would take
  // "meetings-old" for something inside "meetings".
  for (auto s = served.begin(); s != served.end(); ++s, ++f)
    if (f == full.end() || *f != *s) return std::unexpected(MediaPathError::refused());
  if (f == full.end()) return std::unexpected(MediaPathError::refused());  // the folder itself
  if (!fs::is_regular_file(full, ec)) return std::unexpected(MediaPathError::not_found());
  return full;
}

// For a file of 1000 bytes, "bytes=200-" gives 200 to 999, "bytes=200-5000" is cut to 200 to 999,
// and "bytes=-300" gives the final 300 bytes, 700 to 999. A header that is malformed or not
// supported is ignored, which leads to the whole file; a well-formed one that selects no byte is
// unsatisfiable, which leads to 416.
RangeOutcome parse_media_range(std::string_view header, std::uint64_t length) {
  auto t = trim_ascii_space(header);
  if (t.size() < 6) return RangeIgnored{};
  for (std::size_t i = 0; i < 6; ++i)
    if (static_cast<char>(std::tolower(static_cast<unsigned char>(t[i]))) != "bytes="[i]) return RangeIgnored{};
  t.remove_prefix(6);
  // Several ranges in one header are not supported; the request is answered as if it had none.
  if (t.find(',') != std::string_view::npos) return RangeIgnored{};
  const auto dash = t.find('-');
  if (dash == std::string_view::npos) return RangeIgnored{};
  const auto a = trim_ascii_space(t.substr(0, dash)), b = trim_ascii_space(t.substr(dash + 1));
  std::optional<std::uint64_t> first, last;
  // An absent number and a malformed one differ: the first leaves the optional empty and goes on,
  // the second drops the header.
  if (!a.empty() && !(first = range_number(a))) return RangeIgnored{};
  if (!b.empty() && !(last = range_number(b))) return RangeIgnored{};
  if (first) {
    // Without the zero case the subtraction would wrap to the largest 64-bit value.
    std::uint64_t end = length == 0 ? 0 : length - 1;
    if (last) {
      // Tested before the file's length, so "bytes=5000-10" is ignored even where 5000 lies past
      // the end.
      if (*last < *first) return RangeIgnored{};
      end = std::min(*last, end);
    }
    if (*first >= length) return RangeUnsatisfiable{};
    return ByteRange{*first, end};
  }
  if (!last) return RangeIgnored{};
  if (*last == 0 || length == 0) return RangeUnsatisfiable{};
  // A suffix longer than the file means all of it: "bytes=-5000" of 1000 bytes gives 0 to 999.
  return ByteRange{*last > length ? 0 : length - *last, length - 1};
}

// The comparison is case-sensitive, so ask in lower case, as the names are written here. The
// pointer lasts only as long as the header list is unchanged.
const std::string* MediaResponse::header(std::string_view name) const {
  for (auto& [k, v] : headers)
    if (k == name) return &v;
  return nullptr;
}

MediaResponse media_text_response(int status, std::string_view text) {
  MediaResponse r;
  r.status = status;
  r.headers = {{"content-type", "text/plain; charset=utf-8"}};
  r.body = std::string(text);
  return r;
}

// A negative descriptor, the result of a failed open, becomes the empty state. Otherwise copies
// share one descriptor, closed when the last copy goes.
OpenFile::OpenFile(int fd)
    : fd_(fd < 0 ? nullptr : std::shared_ptr<const int>(new int(fd), [](const int* p) {
        ::close(*p);
        delete p;
      })) {}

namespace {

// Why opening one component failed, as the refusals of the protocol see it: a link is refused,
// anything missing (or not of the kind expected) is not found.
MediaPathError open_error(int e) {
  return e == ELOOP || e == EMLINK ? MediaPathError::refused() : MediaPathError::not_found();
}

}  // namespace

// Walks down one folder at a time, each opened relative to the descriptor of the one before. A
// folder renamed or replaced during the walk therefore cannot redirect the steps already taken.
std::expected<OpenedMedia, MediaPathError> open_media_file(const fs::path& data_dir, std::string_view relative) {
  if (relative.find('\\') != std::string_view::npos) return std::unexpected(MediaPathError::refused());
  auto joined = store::resolve_stored_path(data_dir, relative);
  if (!joined) return std::unexpected(MediaPathError::refused());
  std::vector<std::string> parts;
  for (const auto& c : fs::path(relative)) {
    const std::string part = c.string();
    if (part.empty() || part == "." || part == "/") continue;
    if (part == "..") return std::unexpected(MediaPathError::refused());
    parts.push_back(part);
  }
  // A served folder and a file name are both needed; with one component, `front` and `back` would
  // be the same string.
  if (parts.size() < 2) return std::unexpected(MediaPathError::refused());
  const std::string& first = parts.front();
  if (first != "dictations" && first != "meetings") return std::unexpected(MediaPathError::refused());
  const std::string& name = parts.back();
  if (!served_name(first, name) || !media_mime_type(name)) return std::unexpected(MediaPathError::refused());

  // The data folder itself may be reached through a link; nothing below it may.
  std::error_code ec;
  const auto root = fs::canonical(data_dir, ec);
  if (ec) return std::unexpected(MediaPathError::not_found());
  OpenFile dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(MediaPathError::not_found());
  dev_t served_device = 0;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    OpenFile next(::openat(dir.fd(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      // A link to a folder is refused like any link (the kernel names it "not a folder").
      const int e = errno;
      struct stat link {};
      // `errno` was copied first because this call may overwrite it.
      if (::fstatat(dir.fd(), parts[i].c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode))
        return std::unexpected(MediaPathError::refused());
      return std::unexpected(open_error(e));
    }
    // The device is taken from the served folder, not from the data folder, so "meetings" may
    // itself be a mount point while a file on another device below it is refused.
    if (i == 0) {
      struct stat st {};
      if (::fstat(next.fd(), &st) != 0) return std::unexpected(MediaPathError::not_found());
      served_device = st.st_dev;
    }
    // Replaces the parent's descriptor, which closes it; `next` had to be opened from it first.
    dir = std::move(next);
  }
  // Non-blocking so that a pipe of the served name cannot hold the responder; it is refused below.
  OpenFile file(::openat(dir.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return std::unexpected(open_error(errno));
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(MediaPathError::not_found());
  // A second name of the same file may lie anywhere on the device; another device is another tree.
  if (st.st_nlink != 1 || st.st_dev != served_device) return std::unexpected(MediaPathError::refused());
  // The flag was only needed for the open itself. It goes once the file is known to be a regular
  // one.
  const int flags = ::fcntl(file.fd(), F_GETFL);
  if (flags >= 0) ::fcntl(file.fd(), F_SETFL, flags & ~O_NONBLOCK);
  // The length is fixed here. Bytes appended later are not served, and a file that shrinks is
  // noticed by `read_file_piece`.
  return OpenedMedia{std::move(file), static_cast<std::uint64_t>(st.st_size), name};
}

// HEAD takes the same path as GET, so status and headers agree; only the body stays empty.
MediaResponse serve_media(const fs::path& data_dir, const MediaRequest& req) {
  if (req.method != "GET" && req.method != "HEAD") {
    MediaResponse r;
    r.status = 405;
    r.headers = {{"allow", "GET, HEAD"}};
    r.body = std::string();
    return r;
  }
  std::string_view rel = req.path;
  while (rel.starts_with('/')) rel.remove_prefix(1);
  // Opened once; what was opened is what is checked and served.
  auto opened = open_media_file(data_dir, rel);
  if (!opened) {
    const auto text = opened.error().message();
    log::warn("refused a media request", {{"reason", text}}, kTarget);
    return media_text_response(opened.error().kind() == MediaPathError::Kind::refused ? 403 : 404, text);
  }
  const auto type = media_mime_type(opened->name).value_or("application/octet-stream");
  const std::uint64_t length = opened->length;

  // A header with anything but tab and visible ASCII counts as absent.
  std::optional<std::string_view> range;
  if (req.range && std::all_of(req.range->begin(), req.range->end(), [](char c) {
        return c == '\t' || (static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) <= 126);
      }))
    range = *req.range;
  const RangeOutcome outcome = range ? parse_media_range(*range, length) : RangeOutcome(RangeIgnored{});
  const bool head = req.method == "HEAD";

  if (std::holds_alternative<RangeUnsatisfiable>(outcome)) {
    auto r = file_headers(416, type);
    r.headers.emplace_back("content-range", "bytes */" + std::to_string(length));
    return r;
  }
  if (auto* br = std::get_if<ByteRange>(&outcome)) {
    // One range reply carries at most `kMediaWindowBytes`, even for an open "bytes=0-". The
    // reply's `content-range` shows where it stopped, and the client asks for the rest from there.
    const std::uint64_t first = br->first, last = std::min(br->last, first + kMediaWindowBytes - 1);
    const std::uint64_t count = last - first + 1;
    auto r = file_headers(206, type);
    r.headers.emplace_back(
        "content-range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(length));
    r.headers.emplace_back("content-length", std::to_string(count));
    if (!head) r.body = FileBody{std::move(opened->file), first, count};
    return r;
  }
  auto r = file_headers(200, type);
  r.headers.emplace_back("content-length", std::to_string(length));
  if (!head) r.body = FileBody{std::move(opened->file), 0, length};  // streamed in pieces, never read whole
  return r;
}

// Returns false at the end of the body and on failure alike, with `piece` empty and the remaining
// length 0. A caller that must tell them apart looks at `body.length` before the call, as
// `stream_media_body` does. Reading at an explicit offset leaves the shared file position alone,
// so copies of a body do not disturb each other.
bool read_file_piece(FileBody& body, std::string& piece, std::size_t piece_bytes) {
  piece.clear();
  if (body.length == 0) return false;
  piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(body.length, piece_bytes)));
  for (;;) {
    const auto n = ::pread(body.file.fd(), piece.data(), piece.size(), static_cast<off_t>(body.offset));
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes while some are still due means the file is now shorter than when it was opened.
    if (n <= 0) {
      log::warn("could not read a media file",
                {{"error", n < 0 ? errno_text(errno) : std::string("the file ended early")}}, kTarget);
      piece.clear();
      body.length = 0;
      return false;
    }
    // A read may return less than asked: with 100 bytes due and 60 read, the next call starts 60
    // further on with 40 due.
    piece.resize(static_cast<std::size_t>(n));
    body.offset += static_cast<std::uint64_t>(n);
    body.length -= static_cast<std::uint64_t>(n);
    return true;
  }
}

// False means that the sink declined or the file could not be read to its promised length; pieces
// already passed on stay delivered. An empty text body succeeds without calling the sink.
bool stream_media_body(const MediaResponse& r, const std::function<bool(std::string_view)>& sink) {
  if (auto* bytes = std::get_if<std::string>(&r.body)) return bytes->empty() || sink(*bytes);
  // A copy, since reading advances the offset and length; the response keeps its own values and
  // shares the descriptor.
  FileBody f = std::get<FileBody>(r.body);
  std::string piece;
  while (f.length > 0) {
    if (!read_file_piece(f, piece, 64 * 1024)) return false;
    if (!sink(piece)) return false;
  }
  return true;
}

// ---- MediaServer

MediaServer::MediaServer(fs::path data_dir, std::size_t threads, std::size_t queue)
    : data_dir_(std::move(data_dir)), queue_cap_(queue) {
  // At least one thread is tried even when 0 is asked for, and a thread that fails to start is
  // left out.
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    auto t = spawn("kivo-media", [this] { work(); });
    if (t) workers_.push_back(std::move(*t));
  }
  if (workers_.empty()) log::warn("no media responder thread could be started; media requests get 503", {}, kTarget);
}

MediaServer::~MediaServer() {
  // Workers leave their loop only after this is set, so it must come before the join.
  queue_.with([](Queue& q) { q.stopping = true; });
  workers_.clear();  // joins; jobs still queued are answered first
}

// Each request is answered once: by a worker on its thread, or at once on the caller's thread with
// 503 when the queue is full, stopping or has no workers.
void MediaServer::handle(MediaRequest request, Responder respond) {
  const bool queued = !workers_.empty() && queue_.with([&](Queue& q) {
    if (q.stopping || q.jobs.size() >= queue_cap_) return false;
    // The moves happen only when the job is accepted; a turned-away request leaves `respond`
    // intact for the 503 below.
    q.jobs.emplace_back(std::move(request), std::move(respond));
    return true;
  });
  if (!queued) respond(media_text_response(503, "the media server is busy"));
}

void MediaServer::work() {
  for (;;) {
    auto job = queue_.wait([](const Queue& q) { return q.stopping || !q.jobs.empty(); },
                           [](Queue& q) -> std::optional<std::pair<MediaRequest, Responder>> {
                             // Reached with no jobs only when stopping. Testing the jobs rather
                             // than the flag is what lets the queue drain before a worker ends.
                             if (q.jobs.empty()) return std::nullopt;
                             auto next = std::move(q.jobs.front());
                             q.jobs.pop_front();
                             return next;
                           });
    if (!job) return;
    job->second(serve_media(data_dir_, job->first));
  }
}

}  // namespace kivo::meeting
