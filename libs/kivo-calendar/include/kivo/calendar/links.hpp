#pragma once
// The meeting link of an event: a secure link to a known meeting service, from its text or its link
// properties.

#include <optional>
#include <string>
#include <string_view>

#include "kivo/calendar/ics.hpp"

namespace kivo::calendar {

// The first secure link to a known meeting service in `text`, as written.
std::optional<std::string> find_meeting_link(std::string_view text);
// The join link of a VEVENT, from its link properties in their fixed order.
std::optional<std::string> find_join_url(const IcsComponent& vevent);

}  // namespace kivo::calendar
