#pragma once
// Hash keys of the reasoner's working state.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kivo::graph::detail {

inline std::size_t mix(std::size_t h, std::int64_t v) {
  // boost-style combine over a 64-bit multiplicative hash of the value
  const auto x = static_cast<std::uint64_t>(v) * 0x9E3779B97F4A7C15ull;
  return h ^ (static_cast<std::size_t>(x ^ (x >> 29)) + 0x9E3779B9u + (h << 6) + (h >> 2));
}

struct Pair {
  std::int64_t a = 0;
  std::int64_t b = 0;
  friend bool operator==(const Pair&, const Pair&) = default;
};

struct Triple {
  std::int64_t p = 0;
  std::int64_t s = 0;
  std::int64_t o = 0;
  friend bool operator==(const Triple&, const Triple&) = default;
  friend auto operator<=>(const Triple&, const Triple&) = default;
};

struct PairHash {
  std::size_t operator()(const Pair& k) const { return mix(mix(0, k.a), k.b); }
};
struct TripleHash {
  std::size_t operator()(const Triple& k) const { return mix(mix(mix(0, k.p), k.s), k.o); }
};

// Spreads a hash over all its bits (the finaliser of MurmurHash3), as masking keeps only the low ones.
inline std::size_t spread(std::size_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

// A set of keys in one array, probed linearly (the reasoner's sets only grow): no allocation per key,
// and a lookup reads neighbouring slots instead of following a list.
template <class Key, class Hash>
class FlatSet {
 public:
  void reserve(std::size_t n) {
    std::size_t want = 16;
    while (want < 2 * n) want *= 2;
    if (want > slots_.size()) rehash(want);
  }
  bool contains(const Key& k) const {
    if (slots_.empty()) return false;
    for (std::size_t i = spread(Hash{}(k)) & mask_;; i = (i + 1) & mask_) {
      if (!used_[i]) return false;
      if (slots_[i] == k) return true;
    }
  }
  // The slot index of the key, added if absent; `added` tells which.
  std::size_t insert(const Key& k, bool& added) {
    if (2 * (size_ + 1) > slots_.size()) rehash(slots_.empty() ? 16 : 2 * slots_.size());
    for (std::size_t i = spread(Hash{}(k)) & mask_;; i = (i + 1) & mask_) {
      if (!used_[i]) {
        used_[i] = 1;
        slots_[i] = k;
        ++size_;
        added = true;
        return i;
      }
      if (slots_[i] == k) {
        added = false;
        return i;
      }
    }
  }
  bool insert(const Key& k) {
    bool added = false;
    insert(k, added);
    return added;
  }
  std::size_t size() const { return size_; }

 private:
  void rehash(std::size_t capacity) {
    std::vector<Key> old_slots(capacity);
    std::vector<std::uint8_t> old_used(capacity, 0);
    old_slots.swap(slots_);
    old_used.swap(used_);
    mask_ = capacity - 1;
    size_ = 0;
    for (std::size_t i = 0; i < old_slots.size(); ++i)
      if (old_used[i]) insert(old_slots[i]);
  }
  std::vector<Key> slots_;
  std::vector<std::uint8_t> used_;
  std::size_t size_ = 0;
  std::size_t mask_ = 0;
};

inline constexpr std::uint32_t kNoList = 0xFFFFFFFFu;

// Keys numbered 0, 1, 2, ... in the order they were first added; the number of a key never changes
// as the map grows. Each slot holds its key beside its number, so a probe reads one place.
template <class Key, class Hash>
class FlatIds {
 public:
  static constexpr std::uint32_t kNone = kNoList;
  void reserve(std::size_t n) {
    std::size_t want = 16;
    while (want < 2 * n) want *= 2;
    if (want > slots_.size()) rehash(want);
  }
  std::uint32_t find(const Key& k) const {
    if (slots_.empty()) return kNone;
    for (std::size_t i = spread(Hash{}(k)) & mask_;; i = (i + 1) & mask_) {
      if (slots_[i].id == kNone) return kNone;
      if (slots_[i].key == k) return slots_[i].id;
    }
  }
  // The number of the key, the next free number if it was not there.
  std::uint32_t id_of(const Key& k) {
    if (2 * (size_ + 1) > slots_.size()) rehash(slots_.empty() ? 16 : 2 * slots_.size());
    for (std::size_t i = spread(Hash{}(k)) & mask_;; i = (i + 1) & mask_) {
      if (slots_[i].id == kNone) {
        slots_[i] = {k, static_cast<std::uint32_t>(size_)};
        return static_cast<std::uint32_t>(size_++);
      }
      if (slots_[i].key == k) return slots_[i].id;
    }
  }
  std::size_t size() const { return size_; }

 private:
  struct Slot {
    Key key{};
    std::uint32_t id = kNone;
  };
  void rehash(std::size_t capacity) {
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    mask_ = capacity - 1;
    for (const auto& slot : old) {
      if (slot.id == kNone) continue;
      std::size_t j = spread(Hash{}(slot.key)) & mask_;
      while (slots_[j].id != kNone) j = (j + 1) & mask_;
      slots_[j] = slot;
    }
  }
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  std::size_t mask_ = 0;
};

// Lists of values by key, each list named by its key's number in a FlatIds. A list is read as
// lists[number], never through a reference kept across an insertion.
template <class Key, class Hash, class Value>
class FlatLists {
 public:
  static constexpr std::uint32_t kNone = kNoList;
  void reserve(std::size_t n) {
    ids_.reserve(n);
    lists_.reserve(n);
  }
  std::uint32_t find(const Key& k) const { return ids_.find(k); }
  // The number of the key's list, an empty list added if there was none.
  std::uint32_t id_of(const Key& k) {
    const auto id = ids_.id_of(k);
    if (id == lists_.size()) lists_.emplace_back();
    return id;
  }
  std::vector<Value>& operator[](const Key& k) { return lists_[id_of(k)]; }
  const std::vector<Value>& list(std::uint32_t id) const { return lists_[id]; }
  std::vector<Value>& list(std::uint32_t id) { return lists_[id]; }

 private:
  FlatIds<Key, Hash> ids_;
  std::vector<std::vector<Value>> lists_;
};

}  // namespace kivo::graph::detail
