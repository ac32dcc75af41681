#pragma once
// The packaged asset table: every file of the web front end, carried in the program as a brotli
// stream under its absolute key, with the SHA-256 hash of every script for the pages' policy.
// Nothing is decoded until asked for, and every request decodes afresh.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::desktop {

struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> data;  // one brotli stream
};

enum class HashKind { script, style };
struct HashExpression {
  HashKind kind = HashKind::script;
  std::string_view text;  // "'sha256-<base64>'"
};

// A small descriptor over the constant data; copies refer to the same data.
class PackagedAssetTable {
 public:
  // The table compiled into the program.
  static PackagedAssetTable packaged();

  // The decoded bytes of the entry with exactly this key (no case folding, no path
  // normalisation), or nothing.
  std::optional<std::string> find_asset(std::string_view key) const;
  // Every entry as stored, in table order.
  std::vector<AssetEntry> list_assets() const;
  // The global hashes (one per script, by file name without regard to case), then the page's own
  // (none for any page today). A key that is not a page yields the global hashes alone.
  std::vector<HashExpression> policy_hashes_for(std::string_view page_key) const;
  std::vector<std::string_view> page_keys() const;

 private:
  PackagedAssetTable() = default;
};

// Decodes one brotli stream through 4 KiB working buffers; nothing when the stream is damaged.
std::optional<std::string> brotli_decode(std::span<const std::uint8_t> stream);

}  // namespace kivo::desktop
