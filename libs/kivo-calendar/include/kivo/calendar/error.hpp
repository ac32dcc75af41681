#pragma once

#include <string>

namespace kivo::calendar {

// Every failure of reading a calendar feed, from the address check to the ICS structure.
struct FeedError {
  enum class Kind { BadAddress, Fetch, TooLarge, Unreadable };
  Kind kind = Kind::Unreadable;
  std::string cause;  // Fetch and Unreadable only

  static FeedError bad_address() { return {Kind::BadAddress, {}}; }
  static FeedError fetch(std::string cause) { return {Kind::Fetch, std::move(cause)}; }
  static FeedError too_large() { return {Kind::TooLarge, {}}; }
  static FeedError unreadable(std::string cause) { return {Kind::Unreadable, std::move(cause)}; }

  // The display text.
  std::string message() const;
  bool operator==(const FeedError&) const = default;
};

}  // namespace kivo::calendar
