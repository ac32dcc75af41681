/*
 * Adds up the sizes of the regular files directly inside a folder, without descending into
 * subfolders; one function reports a folder that cannot be opened, the other turns that into zero.
 */
#include "kivo/core/sizes.hpp"

namespace kivo {

std::int64_t sum_folder_bytes(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return 0;
  return listed_folder_bytes(*folder).value_or(0);
}

std::expected<std::int64_t, std::error_code> listed_folder_bytes(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  // A missing folder counts as an empty one; other failures to open it go to the caller.
  if (ec == std::errc::no_such_file_or_directory) return 0;
  if (ec) return std::unexpected(ec);
  constexpr std::uint64_t kCap = std::uint64_t(std::numeric_limits<std::int64_t>::max());
  std::int64_t total = 0;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    // The entry itself, links not followed: a link or a folder adds nothing.
    auto status = it->symlink_status(ec);
    if (ec || !std::filesystem::is_regular_file(status)) {
      ec.clear();
      continue;
    }
    std::uint64_t size = it->file_size(ec);
    if (ec) {
      ec.clear();
      continue;
    }
    // Clamped before the cast, since a size above the signed maximum would turn negative.
    total = saturating_add(total, static_cast<std::int64_t>(size > kCap ? kCap : size));
  }
  return total;
}

}  // namespace kivo
