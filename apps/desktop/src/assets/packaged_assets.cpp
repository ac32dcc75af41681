#include "assets/packaged_assets.hpp"

#include <algorithm>

#include <brotli/decode.h>

#include "assets/packaged_assets_data.hpp"

namespace kivo::desktop {

namespace {
constexpr std::size_t kWorkBuffer = 4096;

const packaged::StoredEntry* find_entry(std::string_view key) {
  const auto* begin = packaged::kEntries;
  const auto* end = packaged::kEntries + packaged::kEntryCount;
  const auto* it =
      std::lower_bound(begin, end, key, [](const packaged::StoredEntry& e, std::string_view k) { return e.key < k; });
  if (it == end || it->key != key) return nullptr;
  return it;
}
}  // namespace

std::optional<std::string> brotli_decode(std::span<const std::uint8_t> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  out.reserve(stream.size());
  std::uint8_t buffer[kWorkBuffer];
  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = 0;
  std::size_t fed = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  for (;;) {
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      if (fed == stream.size()) break;  // the stream ended early
      const std::size_t n = std::min(kWorkBuffer, stream.size() - fed);
      next_in = stream.data() + fed;
      avail_in = n;
      fed += n;
    }
    std::uint8_t* next_out = buffer;
    std::size_t avail_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS || result == BROTLI_DECODER_RESULT_ERROR) break;
  }
  const bool ok = result == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0 && fed == stream.size();
  BrotliDecoderDestroyInstance(state);
  if (!ok) return std::nullopt;
  return out;
}

PackagedAssetTable PackagedAssetTable::packaged() { return PackagedAssetTable(); }

std::optional<std::string> PackagedAssetTable::find_asset(std::string_view key) const {
  const auto* e = find_entry(key);
  if (!e) return std::nullopt;
  return brotli_decode({e->data, e->size});
}

std::vector<AssetEntry> PackagedAssetTable::list_assets() const {
  std::vector<AssetEntry> out;
  out.reserve(packaged::kEntryCount);
  for (std::size_t i = 0; i < packaged::kEntryCount; ++i)
    out.push_back({packaged::kEntries[i].key, {packaged::kEntries[i].data, packaged::kEntries[i].size}});
  return out;
}

std::vector<HashExpression> PackagedAssetTable::policy_hashes_for(std::string_view) const {
  // No page carries hashes of its own: every page gets the global ones.
  std::vector<HashExpression> out;
  for (std::size_t i = 0; i < packaged::kScriptHashCount; ++i)
    out.push_back({HashKind::script, packaged::kScriptHashes[i]});
  return out;
}

std::vector<std::string_view> PackagedAssetTable::page_keys() const {
  return {packaged::kPageKeys, packaged::kPageKeys + packaged::kPageCount};
}

}  // namespace kivo::desktop
