#pragma once
// The constant data of the packaged asset table, generated from the built front end by
// web/tools/pack-assets.mjs: the entries sorted by key, the script hashes, the page keys.
#include <cstddef>
#include <string_view>

namespace kivo::desktop::packaged {

struct StoredEntry {
  std::string_view key;
  const unsigned char* data;
  std::size_t size;
};

extern const StoredEntry kEntries[];
extern const std::size_t kEntryCount;
extern const std::string_view kScriptHashes[];
extern const std::size_t kScriptHashCount;
extern const std::string_view kPageKeys[];
extern const std::size_t kPageCount;

}  // namespace kivo::desktop::packaged
