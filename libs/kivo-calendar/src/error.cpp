#include "kivo/calendar/error.hpp"

namespace kivo::calendar {

std::string FeedError::message() const {
  switch (kind) {
    case FeedError::Kind::BadAddress:
      return "the feed address must start with https://";
    case FeedError::Kind::Fetch:
      return "the feed could not be fetched: " + cause;
    case FeedError::Kind::TooLarge:
      return "the feed is larger than 32 MB";
    case FeedError::Kind::Unreadable:
      return "the feed could not be read: " + cause;
  }
  return {};
}

}  // namespace kivo::calendar
