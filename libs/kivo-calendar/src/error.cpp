#include "kivo/calendar/error.hpp"

namespace kivo::calendar {

std::string FeedError::message() const {
  switch (kind) {
    case FeedError::Kind::bad_address:
      return "the feed address must start with https://";
    case FeedError::Kind::fetch:
      return "the feed could not be fetched: " + cause;
    case FeedError::Kind::too_large:
      return "the feed is larger than 32 MB";
    case FeedError::Kind::unreadable:
      return "the feed could not be read: " + cause;
  }
  return {};
}

}  // namespace kivo::calendar
