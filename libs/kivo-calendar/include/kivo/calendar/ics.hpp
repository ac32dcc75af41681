#pragma once
// The ICS reader: unfolded lines, properties with quoted parameters, nested components, text unescaping.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/calendar/error.hpp"

namespace kivo::calendar {

struct IcsParam {
  std::string name;   // upper case, may be empty
  std::string value;  // trimmed, surrounding quotes stripped, nothing unescaped
  bool operator==(const IcsParam&) const = default;
};

struct IcsProperty {
  std::string name;  // upper case, never empty
  std::vector<IcsParam> params;
  std::string value;  // exactly as written after the first unquoted colon

  // First parameter of the given (upper-case) name, or null.
  const IcsParam* param(std::string_view name) const;
};

// One component of the tree. Move-only: the tree may nest millions of levels deep, so it is released
// without recursion and never copied.
struct IcsComponent {
  std::string name;  // upper case; empty for the root
  std::vector<IcsProperty> properties;
  std::vector<IcsComponent> children;

  IcsComponent() = default;
  explicit IcsComponent(std::string n) : name(std::move(n)) {}
  IcsComponent(IcsComponent&&) noexcept = default;
  IcsComponent& operator=(IcsComponent&& other) noexcept;
  IcsComponent(const IcsComponent&) = delete;
  IcsComponent& operator=(const IcsComponent&) = delete;
  ~IcsComponent();

  // First property of the given (upper-case) name, or null; later ones are never consulted.
  const IcsProperty* property(std::string_view name) const;
};

// Reads a whole feed. Lenient: only broken BEGIN/END nesting fails.
std::expected<IcsComponent, FeedError> parse_ics(std::string_view text);

std::string unescape_ics_text(std::string_view value);
std::optional<IcsParam> parse_ics_param(std::string_view piece);

// Unicode White_Space trimming of UTF-8 text.
std::string_view trim_ics(std::string_view text);
std::string ascii_upper(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// Lazy pre-order walk over every descendant (never the start) named `name`, at any depth.
class DescendantsNamed {
 public:
  DescendantsNamed(const IcsComponent& root, std::string_view name);
  // The next match, or null when the walk is over.
  const IcsComponent* next();

  class iterator {
   public:
    iterator() = default;
    explicit iterator(DescendantsNamed* walk) : walk_(walk), current_(walk->next()) {}
    const IcsComponent& operator*() const { return *current_; }
    const IcsComponent* operator->() const { return current_; }
    iterator& operator++() {
      current_ = walk_->next();
      return *this;
    }
    bool operator==(const iterator& other) const { return current_ == other.current_; }

   private:
    DescendantsNamed* walk_ = nullptr;
    const IcsComponent* current_ = nullptr;
  };
  iterator begin() { return iterator(this); }
  iterator end() { return iterator(); }

 private:
  std::string name_;
  std::vector<std::pair<const IcsComponent*, size_t>> stack_;
};

inline DescendantsNamed descendants_named(const IcsComponent& root, std::string_view name) {
  return DescendantsNamed(root, name);
}

}  // namespace kivo::calendar
