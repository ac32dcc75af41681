#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <cctz/time_zone.h>

#include "kivo/calendar/tz.hpp"

namespace kivo::calendar {

// A zone whose offsets the zone library works out from the system's compiled zone file: the changes
// the file lists and, after the last of them, those of the rule in its footer.
TimeZone zone_of_system(std::string name, cctz::time_zone system);
// The system's zone of this IANA name (letters, digits, '_', '+', '-' and '/' between names only),
// read from $TZDIR when set, else /usr/share/zoneinfo.
std::optional<TimeZone> system_named_zone(std::string_view tzid);
// TZ when it names a zone, else /etc/localtime, else UTC.
TimeZone system_local_zone();

}  // namespace kivo::calendar
