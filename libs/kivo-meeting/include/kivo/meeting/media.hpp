#pragma once
// The media protocol behind the `kivo-media` scheme: a request (method, path, range header) becomes a
// response, with files served only from `dictations` and `meetings` of the data folder, byte ranges
// of at most 8 MiB, and caching forbidden. A file answer carries the open file to stream rather than
// its bytes; `MediaServer` answers requests on a bounded set of threads.
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "kivo/core/guarded.hpp"

namespace kivo::meeting {

inline constexpr std::uint64_t kMediaWindowBytes = 8'388'608;

// Why a media path is not served: refused ("not a media path this app serves") or not found ("no such
// media file").
class MediaPathError {
 public:
  enum class Kind : std::uint8_t { refused, not_found };
  static MediaPathError refused() { return MediaPathError(Kind::refused); }
  static MediaPathError not_found() { return MediaPathError(Kind::not_found); }

  Kind kind() const { return kind_; }
  // The display text.
  std::string_view message() const;

  friend bool operator==(const MediaPathError&, const MediaPathError&) = default;

 private:
  explicit MediaPathError(Kind k) : kind_(k) {}
  Kind kind_;
};

// The canonical path of a served file named by a stored relative path.
std::expected<std::filesystem::path, MediaPathError> resolve_media_path(const std::filesystem::path& data_dir,
                                                                        std::string_view relative);
std::optional<std::string_view> media_mime_type(std::string_view file_name);

// The outcome of a range header for a file of `length` bytes.
struct ByteRange {
  std::uint64_t first = 0, last = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};
struct RangeIgnored {
  friend bool operator==(const RangeIgnored&, const RangeIgnored&) = default;
};
struct RangeUnsatisfiable {
  friend bool operator==(const RangeUnsatisfiable&, const RangeUnsatisfiable&) = default;
};
using RangeOutcome = std::variant<RangeIgnored, RangeUnsatisfiable, ByteRange>;
RangeOutcome parse_media_range(std::string_view header, std::uint64_t length);

struct MediaRequest {
  std::string method;
  std::string path;                  // the URI's path, without the query; "/" when empty
  std::optional<std::string> range;  // the "range" header
};

// An open file, shared by the answer that streams it; closed when the last copy goes.
class OpenFile {
 public:
  OpenFile() = default;
  explicit OpenFile(int fd);
  int fd() const { return fd_ ? *fd_ : -1; }
  explicit operator bool() const { return fd_ != nullptr; }

 private:
  std::shared_ptr<const int> fd_;
};

// Opens a served file once, by its stored relative path, checking the file that was opened rather
// than its name: every component is opened below the data folder without following links, and the
// file must be a regular file with a single link on the device of its served folder. The answer
// streams from this descriptor, so swapping the name afterwards changes nothing.
struct OpenedMedia {
  OpenFile file;
  std::uint64_t length = 0;
  std::string name;  // the file name, for its type
};
std::expected<OpenedMedia, MediaPathError> open_media_file(const std::filesystem::path& data_dir,
                                                           std::string_view relative);

// The bytes to stream as the body of an answer: `length` bytes of `file` from `offset`.
struct FileBody {
  OpenFile file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};
// Reads the next piece of a file body (at most `piece_bytes`) into `piece`, advancing `body`; false
// at the end or on a failure (logged).
bool read_file_piece(FileBody& body, std::string& piece, std::size_t piece_bytes);

struct MediaResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // lower-case names, in order
  std::variant<std::string, FileBody> body;                  // bytes, or a file streamed by the transport
  const std::string* header(std::string_view name) const;
};

MediaResponse media_text_response(int status, std::string_view text);
MediaResponse serve_media(const std::filesystem::path& data_dir, const MediaRequest& request);

// Writes a response body to `sink` in pieces (a file body is read piece by piece, never whole).
bool stream_media_body(const MediaResponse& r, const std::function<bool(std::string_view)>& sink);

// Answers media requests on at most `threads` threads; requests beyond `queue` waiting ones are
// answered 503 at once.
class MediaServer {
 public:
  using Responder = std::function<void(MediaResponse)>;
  MediaServer(std::filesystem::path data_dir, std::size_t threads = 4, std::size_t queue = 64);
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;
  void handle(MediaRequest request, Responder respond);

 private:
  void work();
  std::filesystem::path data_dir_;
  std::size_t queue_cap_;
  struct Queue {
    std::deque<std::pair<MediaRequest, Responder>> jobs;
    bool stopping = false;
  };
  Guarded<Queue> queue_;
  std::vector<std::jthread> workers_;  // made by the constructor, then only joined
};

}  // namespace kivo::meeting
