#include "system_zones.hpp"

#include <cstdlib>

namespace kivo::calendar {

namespace {

bool safe_zone_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.front() == '/' || name.back() == '/') return false;
  size_t segment = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/') {
      std::string_view part = name.substr(segment, i - segment);
      if (part.empty() || part == "." || part == "..") return false;
      segment = i + 1;
      continue;
    }
    char c = name[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '+' ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<TimeZone> system_named_zone(std::string_view tzid) {
  // The zone library also takes "localtime" and "Fixed/..." names of its own: only file names of
  // the zone folder are asked for here.
  if (!safe_zone_name(tzid) || tzid == "localtime") return std::nullopt;
  cctz::time_zone zone;
  if (!cctz::load_time_zone(std::string(tzid), &zone)) return std::nullopt;
  return zone_of_system(std::string(tzid), zone);
}

TimeZone system_local_zone() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string_view name = tz;
    if (name.front() == ':') name.remove_prefix(1);
    if (auto zone = system_named_zone(name)) return *zone;
  }
  // "localtime" is the zone library's name for /etc/localtime.
  if (cctz::time_zone zone; cctz::load_time_zone("localtime", &zone)) return zone_of_system("local", zone);
  return fixed_offset_zone("UTC", 0);
}

}  // namespace kivo::calendar
