// The bounded GGUF reader and the checks of a model file's header, metadata and tensor table.
// Every read is checked against the file's size and every count against a limit before anything is
// allocated for it; no tensor data is read.
#include "kivo/llm/model_check.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <expected>
#include <fstream>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <ggml.h>

namespace kivo::llm {
namespace {

namespace fs = std::filesystem;

// Limits: far above any real model, far below what would exhaust memory or time.
constexpr std::uint64_t kMaxTensors = 65536;
constexpr std::uint64_t kMaxMetadata = 65536;
constexpr std::uint64_t kMaxKeyBytes = 65535;
// 16 MiB, the limit for one text in the metadata; read_text rejects a longer one from its length
// field, before any of its bytes are read.
constexpr std::uint64_t kMaxTextBytes = 16u << 20;
constexpr std::uint64_t kMaxArrayValues = 1u << 24;
constexpr std::uint64_t kKeptArrayValues = 1u << 16;  // integer arrays longer than this keep only their range
constexpr std::size_t kKeptTextBytes = 4096;          // longer texts are only measured
// One less than GGML_MAX_NAME, which counts the terminating zero of ggml's fixed name buffer.
constexpr std::uint64_t kMaxTensorNameBytes = GGML_MAX_NAME - 1;
constexpr std::uint32_t kMaxDims = 4;
constexpr std::int64_t kMaxDim = std::int64_t(1) << 40;
constexpr std::uint64_t kMaxLayers = 512;    // llama.cpp's per-layer tables
constexpr std::uint64_t kMaxExperts = 1024;  // and its expert limit
constexpr std::uint64_t kMaxEmbedding = 1u << 16;
constexpr std::uint64_t kMaxContext = 1u << 24;
constexpr std::uint64_t kMaxFeedForward = 1u << 20;
constexpr std::uint64_t kMaxHeads = 1024;
constexpr std::uint64_t kMaxHeadSize = 1u << 16;
constexpr std::uint64_t kMaxVocab = 1u << 22;
// llama.cpp's grammar matches a token's text one character per level of recursion, so a long token
// overflows the stack of the thread that samples; real tokens are a few dozen bytes.
constexpr std::uint64_t kMaxTokenBytes = 1024;

// The numbers are the type tags as they stand in the file, so they must keep these values;
// is_integer_type also relies on 0 to 5 being integers.
enum GgufType : std::uint32_t {
  t_u8 = 0,
  t_i8 = 1,
  t_u16 = 2,
  t_i16 = 3,
  t_u32 = 4,
  t_i32 = 5,
  t_f32 = 6,
  t_bool = 7,
  t_string = 8,
  t_array = 9,
  t_u64 = 10,
  t_i64 = 11,
  t_f64 = 12,
};

// Bytes one value takes in the file. Texts, arrays and unknown tags give 0, which read_value uses
// to refuse an array whose element type has no fixed width.
std::uint64_t fixed_size(std::uint32_t type) {
  switch (type) {
    case t_u8:
    case t_i8:
    case t_bool:
      return 1;
    case t_u16:
    case t_i16:
      return 2;
    case t_u32:
    case t_i32:
    case t_f32:
      return 4;
    case t_u64:
    case t_i64:
    case t_f64:
      return 8;
    default:
      return 0;
  }
}

// Tags 0 to 5 are the integers of up to 32 bits; the 64-bit ones came later in the numbering and
// are named one by one. t_bool is left out, so a boolean does not pass where a whole number is
// asked for.
bool is_integer_type(std::uint32_t t) { return t <= t_i32 || t == t_u64 || t == t_i64; }
bool is_float_type(std::uint32_t t) { return t == t_f32 || t == t_f64; }

template <class T>
using Checked = std::expected<T, std::string>;
using Fault = std::unexpected<std::string>;

template <class... A>
Fault fault(fmt::format_string<A...> f, A&&... a) {
  return Fault(fmt::format(f, std::forward<A>(a)...));
}

// One metadata value. `type` decides which fields mean anything: a scalar leaves the array fields
// at their defaults, and an array leaves the scalar ones. Code that looks at a field has to test
// the type first.
struct Value {
  std::uint32_t type = 0;
  // Scalars.
  bool negative = false;      // an integer below 0 (`integer` then holds its magnitude's bits)
  std::uint64_t integer = 0;  // integer types, bool
  double real = 0;            // float types
  std::string text;           // strings up to kKeptTextBytes
  std::uint64_t text_bytes = 0;
  // Arrays.
  std::uint32_t element_type = 0;
  std::uint64_t count = 0;
  std::uint64_t longest_text = 0;      // text arrays: the length of their longest text
  std::vector<std::int64_t> integers;  // integer arrays up to kKeptArrayValues
  std::int64_t lowest = 0;             // integer arrays of any length: their range (0 and 0 when empty)
  std::int64_t highest = 0;
  bool all_finite = true;  // float arrays
};

// One row of the tensor table. `ne` has the row length first, `offset` counts from the start of
// the tensor data and not of the file, and `bytes` is worked out by read_gguf from the shape and
// type, since the table does not store it.
struct TensorInfo {
  std::string name;
  std::vector<std::int64_t> ne;
  std::uint32_t type = 0;
  std::uint64_t offset = 0;
  std::uint64_t bytes = 0;
};

// A forward-only reader that keeps its own position. pos_ never passes size_, so `size_ - pos_`
// cannot wrap below zero; anything added here that moves the stream must move pos_ by the same
// amount.
class Reader {
 public:
  Reader(const fs::path& path, std::uint64_t size) : in_(path, std::ios::binary), size_(size) {}
  bool ok() const { return static_cast<bool>(in_); }
  std::uint64_t pos() const { return pos_; }
  std::uint64_t size() const { return size_; }

  bool bytes(void* dst, std::uint64_t n) {
    // Written as a subtraction because `pos_ + n` could wrap for a huge n taken from the file.
    // With size 100 and pos 90, n = 10 passes and n = 11 fails.
    if (n > size_ - pos_) return false;
    in_.read(static_cast<char*>(dst), static_cast<std::streamsize>(n));
    if (!in_) return false;
    pos_ += n;
    return true;
  }
  bool skip(std::uint64_t n) {
    // Seeking beyond the end of a file does not fail by itself, so this test is what catches a
    // skip that is too long.
    if (n > size_ - pos_) return false;
    in_.seekg(static_cast<std::streamoff>(n), std::ios::cur);
    if (!in_) return false;
    pos_ += n;
    return true;
  }
  // Copies the bytes straight into `out`, so numbers are taken in the byte order of the machine.
  template <class T>
  bool scalar(T& out) {
    return bytes(&out, sizeof(T));
  }

 private:
  std::ifstream in_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
};

const char* kEnds = "the file ends inside its metadata";

// A GGUF string: its 64-bit length, then the bytes (kept up to `keep` bytes).
Checked<std::string> read_text(Reader& r, std::uint64_t limit, std::size_t keep, std::uint64_t* length = nullptr) {
  std::uint64_t n = 0;
  if (!r.scalar(n)) return Fault(kEnds);
  if (n > limit) return fault("a text of {} bytes is over the limit of {}", n, limit);
  // Comes before the resize below, so a length field can only make us allocate as much as the file
  // really still holds.
  if (n > r.size() - r.pos()) return Fault(kEnds);
  if (length) *length = n;
  std::string out;
  // The rest is skipped, not read, yet the position still ends up after the whole text. With keep
  // = 0 nothing is stored and only the length is learned, as read_value does for arrays of texts.
  const std::uint64_t kept = std::min<std::uint64_t>(n, keep);
  out.resize(static_cast<std::size_t>(kept));
  if (!r.bytes(out.data(), kept) || !r.skip(n - kept)) return Fault(kEnds);
  return out;
}

// Reads one number or boolean into `v`. It sets `negative` only for signed types and never clears
// the other fields, so callers hand in a fresh Value. Texts and arrays fall to the default case
// and are refused as unknown.
Checked<void> read_number(Reader& r, std::uint32_t type, Value& v) {
  switch (type) {
    case t_u8: {
      std::uint8_t x;
      if (!r.scalar(x)) return Fault(kEnds);
      v.integer = x;
      return {};
    }
    case t_bool: {
      std::uint8_t x;
      if (!r.scalar(x)) return Fault(kEnds);
      if (x > 1) return Fault("not a boolean");
      v.integer = x;
      return {};
    }
    case t_i8: {
      std::int8_t x;
      if (!r.scalar(x)) return Fault(kEnds);
      v.negative = x < 0;
      // Widened to 64 bits before the minus sign, so the lowest value has a magnitude too: -128
      // becomes 128 with `negative` set.
      v.integer = static_cast<std::uint64_t>(x < 0 ? -std::int64_t(x) : x);
      return {};
    }
    case t_u16: {
      std::uint16_t x;
      if (!r.scalar(x)) return Fault(kEnds);
      v.integer = x;
      return {};
    }
    case t_i16: {
      std::int16_t x;
      if (!r.scalar(x)) return Fault(kEnds);
      v.negative = x < 0;
      v.integer = static_cast<std::uint64_t>(x < 0 ? -std::int64_t(x) : x);
      return {};
    }
    case t_u32: {
      std::uint32_t x;
      if (!r.scalar(x)) return Fault(kEnds);
      v.integer = x;
      return {};
    }
    case t_i32: {
      std::int32_t x;
      if (!r.scalar(x)) return Fault(kEnds);
      v.negative = x < 0;
      v.integer = static_cast<std::uint64_t>(x < 0 ? -std::int64_t(x) : x);
      return {};
    }
    case t_u64: {
      std::uint64_t x;
      if (!r.scalar(x)) return Fault(kEnds);
      v.integer = x;
      return {};
    }
    case t_i64: {
      std::int64_t x;
      if (!r.scalar(x)) return Fault(kEnds);
      v.negative = x < 0;
      // The two's complement is taken in unsigned arithmetic because negating the lowest 64-bit
      // value as signed would overflow. -5 gives 5, and the lowest value gives 2^63.
      v.integer = x < 0 ? (~static_cast<std::uint64_t>(x) + 1) : static_cast<std::uint64_t>(x);
      return {};
    }
    case t_f32: {
      float x;
      if (!r.scalar(x)) return Fault(kEnds);
      v.real = x;
      return {};
    }
    case t_f64: {
      double x;
      if (!r.scalar(x)) return Fault(kEnds);
      v.real = x;
      return {};
    }
    default:
      return fault("unknown type {}", type);
  }
}

// Reads the value that follows a type tag, leaving the reader at the start of the next entry.
// There is no recursion, since an array of arrays is refused.
Checked<Value> read_value(Reader& r, std::uint32_t type) {
  Value v;
  v.type = type;
  if (type == t_string) {
    // A text of 10000 bytes leaves its first 4096 in `text` and 10000 in `text_bytes`; compare the
    // two to know whether the text is whole.
    v.text = KIVO_TRY(read_text(r, kMaxTextBytes, kKeptTextBytes, &v.text_bytes));
    return v;
  }
  if (type != t_array) {
    KIVO_TRY(read_number(r, type, v));
    return v;
  }
  if (!r.scalar(v.element_type) || !r.scalar(v.count)) return Fault(kEnds);
  if (v.element_type == t_array) return Fault("an array of arrays");
  if (v.count > kMaxArrayValues)
    return fault("an array of {} values is over the limit of {}", v.count, kMaxArrayValues);
  // Texts differ in length, so the bytes needed cannot be worked out from the count. Each text is
  // checked against the end of the file as it comes, which ends the loop early when the count is
  // too large for the file.
  if (v.element_type == t_string) {
    for (std::uint64_t i = 0; i < v.count; ++i) {
      std::uint64_t length = 0;
      KIVO_TRY(read_text(r, kMaxTextBytes, 0, &length));
      v.longest_text = std::max(v.longest_text, length);
    }
    return v;
  }
  const std::uint64_t width = fixed_size(v.element_type);
  if (width == 0) return fault("an array of unknown type {}", v.element_type);
  // Dividing avoids the overflow that `count * width` could have. With 100 bytes left and a width
  // of 4, 25 values pass and 26 fail before the loop starts.
  if (v.count > (r.size() - r.pos()) / width) return Fault(kEnds);
  // Every value is read: integers for their range (and kept when the array is short), numbers for
  // being finite, booleans for being 0 or 1.
  const bool integers = is_integer_type(v.element_type);
  const bool keep = integers && v.count <= kKeptArrayValues;
  const bool floats = is_float_type(v.element_type);
  for (std::uint64_t i = 0; i < v.count; ++i) {
    // A new Value for each element, because read_number would leave `negative` set from the one
    // before.
    Value e;
    KIVO_TRY(read_number(r, v.element_type, e));
    if (floats && !std::isfinite(e.real)) v.all_finite = false;
    if (!integers) continue;
    // Magnitudes above INT64_MAX are clamped to it, so a huge unsigned value stays large and
    // positive in the range instead of turning negative, and a limit check on `highest` still
    // catches it.
    const std::int64_t x = e.negative ? -static_cast<std::int64_t>(std::min<std::uint64_t>(e.integer, INT64_MAX))
                                      : static_cast<std::int64_t>(std::min<std::uint64_t>(e.integer, INT64_MAX));
    // The first element sets both ends. Starting from the default 0 would report 0..7 for the
    // values 5 and 7.
    v.lowest = i == 0 ? x : std::min(v.lowest, x);
    v.highest = i == 0 ? x : std::max(v.highest, x);
    if (keep) v.integers.push_back(x);
  }
  return v;
}

// std::less<> lets the map be searched with a string_view or a literal without building a
// std::string for each lookup.
struct Gguf {
  std::map<std::string, Value, std::less<>> meta;
  std::vector<TensorInfo> tensors;
};

// Reads the parts in file order: header, metadata, tensor table. The order is fixed, because the
// alignment comes from the metadata and the start of the tensor data is known only once the table
// has been read to its end.
Checked<Gguf> read_gguf(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return fault("the file cannot be read: {}", ec.message());
  Reader r(path, size);
  if (!r.ok()) return Fault("the file cannot be opened");
  // 24 is the fixed header: 4 bytes of magic, 4 of version, and two counts of 8.
  if (size < 24) return fault("the file is {} bytes long, too short for a GGUF model", size);
  char magic[4];
  std::uint32_t version = 0;
  std::uint64_t n_tensors = 0, n_meta = 0;
  if (!r.bytes(magic, 4) || !r.scalar(version) || !r.scalar(n_tensors) || !r.scalar(n_meta))
    return Fault("the file cannot be read");
  if (std::memcmp(magic, "GGUF", 4) != 0) return Fault("not a GGUF file (its first four bytes are not \"GGUF\")");
  if (version != 2 && version != 3) return fault("GGUF version {} is not supported (2 or 3)", version);
  // Both counts drive the loops below, so they are bounded before either loop starts.
  if (n_tensors > kMaxTensors) return fault("{} tensors are over the limit of {}", n_tensors, kMaxTensors);
  if (n_meta > kMaxMetadata) return fault("{} metadata entries are over the limit of {}", n_meta, kMaxMetadata);

  Gguf g;
  for (std::uint64_t i = 0; i < n_meta; ++i) {
    std::uint64_t key_bytes = 0;
    auto key = read_text(r, kMaxKeyBytes, kMaxKeyBytes, &key_bytes);
    // The key is not known yet, so this message can only give the entry's index; later ones name
    // the key.
    if (!key) return fault("metadata entry {}: {}", i, key.error());
    if (key->empty()) return fault("metadata entry {} has an empty key", i);
    std::uint32_t type = 0;
    if (!r.scalar(type)) return Fault(kEnds);
    auto value = read_value(r, type);
    if (!value) return fault("metadata {}: {}", *key, value.error());
    if (!g.meta.emplace(*key, std::move(*value)).second) return fault("metadata {} appears twice", *key);
  }

  // The alignment GGUF prescribes when the file does not give one.
  std::uint64_t alignment = 32;
  if (auto it = g.meta.find("general.alignment"); it != g.meta.end()) {
    const Value& a = it->second;
    // Only the 32-bit unsigned form is accepted. That keeps the alignment at 2^31 or less, so
    // rounding up the data start cannot overflow, and ruling out 0 keeps the remainder and
    // division below defined.
    if (a.type != t_u32 || a.integer == 0 || !std::has_single_bit(a.integer))
      return Fault("general.alignment is not a power of two");
    alignment = a.integer;
  }

  std::unordered_set<std::string> names;
  for (std::uint64_t i = 0; i < n_tensors; ++i) {
    TensorInfo t;
    // One byte more than allowed is kept, so a name that is too long shows a size above the limit
    // and is refused rather than silently shortened to a name that fits.
    auto name = read_text(r, kMaxKeyBytes, kMaxTensorNameBytes + 1);
    if (!name)
      return fault("tensor {}: {}", i, name.error() == kEnds ? "the file ends inside its tensor table" : name.error());
    if (name->empty() || name->size() > kMaxTensorNameBytes)
      return fault("tensor {} has a name of {} bytes (1..{})", i, name->size(), kMaxTensorNameBytes);
    t.name = std::move(*name);
    if (!names.insert(t.name).second) return fault("tensor {} appears twice", t.name);
    std::uint32_t dims = 0;
    if (!r.scalar(dims)) return Fault("the file ends inside its tensor table");
    if (dims == 0 || dims > kMaxDims) return fault("tensor {} has {} dimensions (1..{})", t.name, dims, kMaxDims);
    std::int64_t elements = 1;
    for (std::uint32_t d = 0; d < dims; ++d) {
      std::int64_t n = 0;
      if (!r.scalar(n)) return Fault("the file ends inside its tensor table");
      if (n < 1 || n > kMaxDim) return fault("tensor {} has a dimension of {}", t.name, n);
      // Tested before multiplying, since signed overflow is undefined. Two dimensions of 2^40 each
      // pass the limit above but fail here: INT64_MAX / 2^40 is 2^23 - 1.
      if (elements > INT64_MAX / n) return fault("tensor {} has too many elements", t.name);
      elements *= n;
      t.ne.push_back(n);
    }
    if (!r.scalar(t.type) || !r.scalar(t.offset)) return Fault("the file ends inside its tensor table");
    const auto type = static_cast<ggml_type>(t.type);
    // The range test must stay first: ggml looks the type up in a table, and || stops before an
    // out-of-range number reaches it. The size tests turn away tags that have no layout, and they
    // guard the divisions by the block size that follow.
    if (t.type >= GGML_TYPE_COUNT || ggml_blck_size(type) <= 0 || ggml_type_size(type) == 0)
      return fault("tensor {} has the unknown type {}", t.name, t.type);
    if (t.ne[0] % ggml_blck_size(type) != 0)
      return fault("tensor {}: a row of {} values does not fit blocks of {}", t.name, t.ne[0], ggml_blck_size(type));
    if (t.offset % alignment != 0) return fault("tensor {} is not aligned to {} bytes", t.name, alignment);
    // Quantized types store whole blocks. A Q4_0 row of 4096 values is 128 blocks of 32 values at
    // 18 bytes, so 2304 bytes.
    const std::uint64_t row = static_cast<std::uint64_t>(t.ne[0] / ggml_blck_size(type)) * ggml_type_size(type);
    // The product of all dimensions but the first. A [4096, 32000] tensor has 32000 rows, and in
    // Q4_0 takes 2304 * 32000 = 73728000 bytes.
    const std::uint64_t rows = static_cast<std::uint64_t>(elements / t.ne[0]);
    if (rows != 0 && row > UINT64_MAX / rows) return fault("tensor {} has too many elements", t.name);
    t.bytes = row * rows;
    g.tensors.push_back(std::move(t));
  }

  // Rounds the end of the table up to the alignment: position 1000 with alignment 32 gives 1024,
  // and 1024 stays 1024.
  const std::uint64_t data_start = (r.pos() + alignment - 1) / alignment * alignment;
  if (data_start > size && n_tensors > 0) return Fault("the file ends before its tensor data");
  // A file without tensors may end before the rounded position; the subtraction would wrap there,
  // so it counts as having no data.
  const std::uint64_t data_bytes = data_start <= size ? size - data_start : 0;
  // The pointers go into g.tensors, which must not grow from here on.
  std::vector<const TensorInfo*> by_offset;
  for (const auto& t : g.tensors) {
    // The offset is tested first so that `data_bytes - t.offset` cannot wrap.
    if (t.offset > data_bytes || t.bytes > data_bytes - t.offset)
      return fault("tensor {} lies past the end of the file", t.name);
    by_offset.push_back(&t);
  }
  std::sort(by_offset.begin(), by_offset.end(), [](auto* a, auto* b) { return a->offset < b->offset; });
  // Once sorted by offset, comparing neighbours is enough to find an overlap. The sums cannot
  // overflow, as each was shown above to end within the data. Gaps between tensors are allowed.
  for (std::size_t i = 1; i < by_offset.size(); ++i)
    if (by_offset[i - 1]->offset + by_offset[i - 1]->bytes > by_offset[i]->offset)
      return fault("tensors {} and {} overlap", by_offset[i - 1]->name, by_offset[i]->name);
  return g;
}

// ---- the metadata an architecture needs ----

class Meta {
 public:
  // Holds `g` by reference, so the Gguf must outlive this object. `prefix` is the architecture
  // name that key() puts before a suffix.
  Meta(const Gguf& g, std::string prefix) : g_(g), prefix_(std::move(prefix)) {}

  // Takes the full key, such as tokenizer.ggml.tokens; for an architecture's own key pass the
  // result of key(). The pointer belongs to the Gguf.
  const Value* find(std::string_view key) const {
    auto it = g_.meta.find(key);
    return it == g_.meta.end() ? nullptr : &it->second;
  }
  // With the prefix "llama", "block_count" becomes "llama.block_count".
  std::string key(std::string_view suffix) const { return prefix_ + "." + std::string(suffix); }

  // A whole number in [lo, hi]; none when absent and not required.
  Checked<std::optional<std::uint64_t>> whole(std::string_view suffix, std::uint64_t lo, std::uint64_t hi,
                                              bool required) const {
    const std::string k = key(suffix);
    const Value* v = find(k);
    if (!v) {
      if (required) return fault("{} is missing", k);
      return std::optional<std::uint64_t>();
    }
    if (!is_integer_type(v->type)) return fault("{} is not a whole number", k);
    // `integer` holds a magnitude, so the sign needs its own test: without it, -3 would pass as 3
    // for a range of 1..512.
    if (v->negative || v->integer < lo || v->integer > hi)
      return fault("{} is {}{}, not {}..{}", k, v->negative ? "-" : "", v->integer, lo, hi);
    return std::optional<std::uint64_t>(v->integer);
  }

  // A per-layer whole number: one value, or an array of one value per layer. The scalar form must lie
  // in [1, hi]; the array entries in [0, hi] with at least one above 0. Returns the largest value.
  Checked<std::uint64_t> per_layer(std::string_view suffix, std::uint64_t layers, std::uint64_t hi,
                                   bool required) const {
    const std::string k = key(suffix);
    const Value* v = find(k);
    if (!v) {
      if (required) return fault("{} is missing", k);
      return 0;
    }
    if (v->type != t_array) return KIVO_TRY(whole(suffix, 1, hi, true)).value_or(0);
    // The sizes differ when an array is longer than kKeptArrayValues, because read_value then
    // drops the entries; such a list is refused here instead of being taken as empty.
    if (!is_integer_type(v->element_type) || v->integers.size() != v->count)
      return fault("{} is not a list of whole numbers", k);
    if (v->count != layers) return fault("{} lists {} values for {} blocks", k, v->count, layers);
    // Single zeros are fine, so a list of 8, 0, 8 for three blocks gives 8. A list of only zeros
    // is refused below, which means a present key never returns 0 and callers may divide by the
    // result.
    std::int64_t top = 0;
    for (const auto x : v->integers) {
      if (x < 0 || static_cast<std::uint64_t>(x) > hi) return fault("{} holds {}, not 0..{}", k, x, hi);
      top = std::max(top, x);
    }
    if (top == 0) return fault("{} is 0 for every block", k);
    return static_cast<std::uint64_t>(top);
  }

 private:
  const Gguf& g_;
  std::string prefix_;
};

const TensorInfo* tensor(const Gguf& g, std::string_view name) {
  for (const auto& t : g.tensors)
    if (t.name == name) return &t;
  return nullptr;
}

// The block number of a "blk.N." tensor name.
std::optional<std::uint64_t> block_of(std::string_view name) {
  if (!name.starts_with("blk.")) return std::nullopt;
  name.remove_prefix(4);
  std::uint64_t n = 0;
  std::size_t i = 0;
  // Stops after nine digits, so `n` stays below 10^9. "blk.12.attn_norm.weight" gives 12; a number
  // of ten digits leaves a digit where the dot should be, and "blk.12" has no dot at all, so both
  // give no block.
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && i < 9; ++i) n = n * 10 + (name[i] - '0');
  if (i == 0 || i >= name.size() || name[i] != '.') return std::nullopt;
  return n;
}

std::string shape_text(const std::vector<std::int64_t>& ne) { return fmt::format("[{}]", fmt::join(ne, ", ")); }

// Checks the metadata first and the tensors last, because the shapes are compared with the
// embedding length, layer count, expert count and vocabulary found on the way. The first fault
// ends the check.
Checked<void> check_architecture_keys(const Gguf& g, const std::string& arch) {
  const Meta m(g, arch);
  // Dereferencing is allowed because a required key yields either a value or a fault, never an
  // empty optional.
  const std::uint64_t layers = *KIVO_TRY(m.whole("block_count", 1, kMaxLayers, true));
  const std::uint64_t embd = *KIVO_TRY(m.whole("embedding_length", 1, kMaxEmbedding, true));
  KIVO_TRY(m.whole("context_length", 1, kMaxContext, true));
  KIVO_TRY(m.per_layer("feed_forward_length", layers, kMaxFeedForward, true));
  const std::uint64_t heads = KIVO_TRY(m.per_layer("attention.head_count", layers, kMaxHeads, true));
  const Value* head_value = m.find(m.key("attention.head_count"));
  // With a list of head counts, `heads` is only the largest entry, so the divisibility checks
  // below apply only when one count holds for all blocks.
  const bool uniform_heads = head_value && head_value->type != t_array;
  if (const Value* kv = m.find(m.key("attention.head_count_kv"))) {
    if (kv->type != t_array && uniform_heads) {
      // `heads` is the upper limit here, as key-value heads are shared among the attention heads.
      // With 32 heads, 8 passes as groups of 4, while 5 fails the division below.
      const auto n = *KIVO_TRY(m.whole("attention.head_count_kv", 1, heads, true));
      if (heads % n != 0)
        return fault("{} {} does not divide {} {}", m.key("attention.head_count_kv"), n, m.key("attention.head_count"),
                     heads);
    } else {
      KIVO_TRY(m.per_layer("attention.head_count_kv", layers, kMaxHeads, true));
    }
  }
  const auto key_length = KIVO_TRY(m.whole("attention.key_length", 1, kMaxHeadSize, false));
  KIVO_TRY(m.whole("attention.value_length", 1, kMaxHeadSize, false));
  // Without an explicit key length the head size is the embedding length divided by the heads, for
  // example 4096 / 32 = 128, and that must come out whole.
  if (!key_length && uniform_heads && embd % heads != 0)
    return fault("{} {} is not a multiple of {} {}", m.key("embedding_length"), embd, m.key("attention.head_count"),
                 heads);

  const auto experts = KIVO_TRY(m.whole("expert_count", 0, kMaxExperts, false)).value_or(0);
  const auto used = KIVO_TRY(m.whole("expert_used_count", 0, kMaxExperts, false)).value_or(0);
  // After these three tests either both counts are 0, or 1 <= used <= experts.
  if (used > 0 && experts == 0) return fault("{} is {} but the model has no experts", m.key("expert_used_count"), used);
  if (used > experts)
    return fault("{} {} is above {} {}", m.key("expert_used_count"), used, m.key("expert_count"), experts);
  if (experts > 0 && used == 0)
    return fault("{} is {} but {} is missing or 0", m.key("expert_count"), experts, m.key("expert_used_count"));

  if (const Value* rope = m.find(m.key("rope.scaling.type"))) {
    static const std::unordered_set<std::string> known{"none", "linear", "yarn", "longrope"};
    // `text` is empty for a value that is not a string, so the type is tested as well.
    if (rope->type != t_string || !known.contains(rope->text))
      return fault("{} `{}` is not none, linear, yarn or longrope", m.key("rope.scaling.type"), rope->text);
  }
  // The numbers the forward pass is built from are finite; the norm epsilons and the rope base are
  // not negative. (Saved models also carry numbers of features they do not use, some infinite.)
  for (const char* suffix :
       {"rope.freq_base", "rope.freq_scale", "rope.scaling.factor", "attention.layer_norm_rms_epsilon",
        "attention.layer_norm_epsilon", "attention.scale", "logit_scale", "residual_scale", "embedding_scale"}) {
    const std::string k = m.key(suffix);
    const Value* v = m.find(k);
    if (!v) continue;
    if (!is_float_type(v->type)) return fault("{} is not a number", k);
    if (!std::isfinite(v->real)) return fault("{} is not a finite number", k);
    const std::string_view name = suffix;
    // `name` is the suffix without the architecture, which is why the rope base can be compared
    // whole.
    if (v->real < 0 && (name.ends_with("epsilon") || name == "rope.freq_base"))
      return fault("{} is {}, below 0", k, v->real);
  }

  // The vocabulary.
  const Value* tokens = m.find("tokenizer.ggml.tokens");
  if (!tokens) return Fault("tokenizer.ggml.tokens is missing");
  if (tokens->type != t_array || tokens->element_type != t_string)
    return Fault("tokenizer.ggml.tokens is not a list of texts");
  // The length of the token list is the reference size: the declared vocab_size, the scores, the
  // token types, the special token ids and the embedding rows are all held against it.
  const std::uint64_t vocab = tokens->count;
  if (vocab == 0 || vocab > kMaxVocab)
    return fault("tokenizer.ggml.tokens holds {} tokens, not 1..{}", vocab, kMaxVocab);
  if (tokens->longest_text > kMaxTokenBytes)
    return fault("tokenizer.ggml.tokens holds a token of {} bytes, over the limit of {}", tokens->longest_text,
                 kMaxTokenBytes);
  // The key may be missing; only a size that is given has to agree.
  if (const auto declared = KIVO_TRY(m.whole("vocab_size", 1, kMaxVocab, false)); declared && *declared != vocab)
    return fault("{} {} disagrees with the {} tokens", m.key("vocab_size"), *declared, vocab);
  for (const char* k : {"tokenizer.ggml.scores", "tokenizer.ggml.token_type"})
    if (const Value* v = m.find(k); v && (v->type != t_array || v->count != vocab))
      return fault("{} has {} values for {} tokens", k, v->type == t_array ? v->count : 1, vocab);
  // llama.cpp knows seven token types (undefined, normal, unknown, control, user-defined, unused,
  // byte); it reads any other as undefined, and such tokens end its grammar sampling in an abort.
  if (const Value* v = m.find("tokenizer.ggml.token_type")) {
    constexpr std::int64_t kLastTokenType = 6;
    if (!is_integer_type(v->element_type)) return Fault("tokenizer.ggml.token_type is not a list of whole numbers");
    // The range is used rather than `integers`, which is empty for a vocabulary above 65536
    // tokens.
    if (v->lowest < 0) return fault("tokenizer.ggml.token_type holds {}, not 0..{}", v->lowest, kLastTokenType);
    if (v->highest > kLastTokenType)
      return fault("tokenizer.ggml.token_type holds {}, not 0..{}", v->highest, kLastTokenType);
  }
  for (const char* k :
       {"tokenizer.ggml.bos_token_id", "tokenizer.ggml.eos_token_id", "tokenizer.ggml.eot_token_id",
        "tokenizer.ggml.eom_token_id", "tokenizer.ggml.unknown_token_id", "tokenizer.ggml.seperator_token_id",
        "tokenizer.ggml.padding_token_id", "tokenizer.ggml.mask_token_id"}) {
    const Value* v = m.find(k);
    // A negative id is passed over as no token, like the unsigned form of -1 below.
    if (!v || v->negative) continue;
    if (!is_integer_type(v->type)) return fault("{} is not a whole number", k);
    if (v->integer == 0xFFFFFFFFu) continue;  // no such token (-1 written unsigned)
    if (v->integer >= vocab) return fault("{} {} is not one of the {} tokens", k, v->integer, vocab);
  }

  // The tensors against the metadata.
  const TensorInfo* embd_tensor = tensor(g, "token_embd.weight");
  if (!embd_tensor) return Fault("tensor token_embd.weight is missing");
  // tensor() gives null when output.weight is missing, and such a file passes.
  for (const TensorInfo* t : {embd_tensor, tensor(g, "output.weight")}) {
    if (!t) continue;
    // ggml puts the row length first, so the embedding length is ne[0] and the token count is
    // ne[1].
    if (t->ne.size() != 2 || static_cast<std::uint64_t>(t->ne[0]) != embd ||
        static_cast<std::uint64_t>(t->ne[1]) != vocab)
      return fault("tensor {} is {}, the metadata gives [{}, {}]", t->name, shape_text(t->ne), embd, vocab);
  }
  std::vector<bool> seen(layers, false);
  for (const auto& t : g.tensors) {
    const std::string_view name = t.name;
    if (name == "output_norm.weight" && static_cast<std::uint64_t>(t.ne[0]) != embd)
      return fault("tensor {} is {} wide, the metadata gives {}", t.name, t.ne[0], embd);
    const auto block = block_of(name);
    if (!block) continue;
    // Must come before the use of `seen`, which has just `layers` entries.
    if (*block >= layers) return fault("tensor {} belongs to block {} of a {}-block model", t.name, *block, layers);
    seen[*block] = true;
    if ((name.ends_with(".attn_norm.weight") || name.ends_with(".ffn_norm.weight")) &&
        static_cast<std::uint64_t>(t.ne[0]) != embd)
      return fault("tensor {} is {} wide, the metadata gives {}", t.name, t.ne[0], embd);
    // Tensors with "_exps." in their name hold all experts of a block stacked along the third
    // dimension. The number of dimensions is tested first so that ne[2] exists.
    if (name.find("_exps.") != std::string_view::npos &&
        (t.ne.size() < 3 || static_cast<std::uint64_t>(t.ne[2]) != experts))
      return fault("tensor {} holds {} experts, the metadata gives {}", t.name, t.ne.size() < 3 ? 1 : t.ne[2], experts);
  }
  // A truncated or partly converted model shows here: with 32 layers and tensors only for blocks 0
  // to 30, block 31 is reported.
  for (std::uint64_t i = 0; i < layers; ++i)
    if (!seen[i]) return fault("block {} of {} has no tensors", i, layers);
  return {};
}

}  // namespace

std::optional<std::string> find_model_file_fault(const fs::path& path, const std::string& architecture) {
  auto g = read_gguf(path);
  if (!g) return g.error();
  std::string actual;
  if (auto it = g->meta.find("general.architecture"); it != g->meta.end() && it->second.type == t_string)
    actual = it->second.text;
  // vet_model_file recognizes this fault by its opening words, "expected a ", so the two must
  // change together.
  if (actual != architecture) return "expected a " + architecture + " model, the file declares `" + actual + "`";
  if (auto ok = check_architecture_keys(*g, architecture); !ok) return ok.error();
  return std::nullopt;
}

}  // namespace kivo::llm
