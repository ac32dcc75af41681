#pragma once
// FeedError: why a calendar feed could not be fetched or read, with its display text.

#include <string>

namespace kivo::calendar {

// Every failure of reading a calendar feed, from the address check to the ICS structure.
struct FeedError {
  enum class Kind { bad_address, fetch, too_large, unreadable };
  Kind kind = Kind::unreadable;
  std::string cause;  // fetch and unreadable only

  static FeedError bad_address() { return {Kind::bad_address, {}}; }
  static FeedError fetch(std::string cause) { return {Kind::fetch, std::move(cause)}; }
  static FeedError too_large() { return {Kind::too_large, {}}; }
  static FeedError unreadable(std::string cause) { return {Kind::unreadable, std::move(cause)}; }

  // The display text.
  std::string message() const;
  bool operator==(const FeedError&) const = default;
};

}  // namespace kivo::calendar
