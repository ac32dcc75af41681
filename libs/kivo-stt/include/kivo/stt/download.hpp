#pragma once
// The one download routine for model files: resumable with a range request, verified against the
// pinned SHA-256, cancellable between chunks, with progress events.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "kivo/core/cancel.hpp"
#include "kivo/stt/model_error.hpp"

namespace kivo::stt {

struct DownloadSpec {
  std::string id;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
};

// Client settings; the defaults are the program's. Tests shorten the stall limit.
struct DownloadOptions {
  std::chrono::seconds connect_timeout{30};
  std::chrono::seconds stall_timeout{30};  // no body data for this long ends the transfer
  // A transfer whose average rate over a whole window stays below the floor ends too (a server that
  // drips a byte at a time never trips the stall limit).
  std::uint64_t min_bytes_per_second = 1024;
  std::chrono::milliseconds min_rate_window{60'000};
};

inline constexpr std::string_view kUserAgent = "kivo/0.1.0";
inline constexpr std::size_t kDownloadChunkBytes = 262'144;
inline constexpr std::size_t kHashChunkBytes = 1'048'576;

// <models>/<id>.part
std::filesystem::path partial_download_path(const std::filesystem::path& models, std::string_view id);

// Refuses a spec with no pinned digest (Checksum with empty expected and "<refused: ...>").
ModelResult<void> require_pinned_sha256(const DownloadSpec& spec);

// Downloads into `part` (a prefix of it may already be there) and verifies it. On success `part`
// holds the complete, verified file. Never more than the pinned size is written: a server that sends
// more is cut off there.
ModelResult<void> download_model_archive(const std::filesystem::path& models, const DownloadSpec& spec,
                                         const std::filesystem::path& part, const CancelFlag& cancel,
                                         const InstallProgress& progress, const DownloadOptions& options = {});

// SHA-256 of a whole file as 64 lower-case hex digits.
ModelResult<std::string> sha256_file(const std::filesystem::path& file);

// Equal length and equal when ASCII letters are compared without regard to case.
bool digest_matches(std::string_view a, std::string_view b);

}  // namespace kivo::stt
