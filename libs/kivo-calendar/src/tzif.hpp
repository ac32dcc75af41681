#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kivo/calendar/tz.hpp"

namespace kivo::calendar {

// A zone from the bytes of a compiled time-zone file (TZif), as one observance per transition.
std::optional<TimeZone> zone_from_tzif(std::string name, std::string_view bytes);
// The system's zone of this IANA name (letters, digits, '_', '+', '-' and '/' between names only).
std::optional<TimeZone> system_named_zone(std::string_view tzid);
// TZ when it names a zone, else /etc/localtime, else UTC.
TimeZone system_local_zone();

}  // namespace kivo::calendar
