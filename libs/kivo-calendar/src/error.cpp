#include "kivo/calendar/error.hpp"

namespace kivo::calendar {

std::string display_feed_error(const FeedError& error) {
  switch (error.kind) {
    case FeedError::Kind::BadAddress:
      return "the feed address must start with https://";
    case FeedError::Kind::Fetch:
      return "the feed could not be fetched: " + error.cause;
    case FeedError::Kind::TooLarge:
      return "the feed is larger than 32 MB";
    case FeedError::Kind::Unreadable:
      return "the feed could not be read: " + error.cause;
  }
  return {};
}

std::string FeedError::message() const { return display_feed_error(*this); }

}  // namespace kivo::calendar
