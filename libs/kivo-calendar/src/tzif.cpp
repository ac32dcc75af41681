/*
 * Turns compiled time-zone files into TimeZone values. A name or the environment picks the file,
 * which is read whole under a size cap, and zone_from_tzif decodes the bytes into observances that
 * each hold an offset before and after. Unreadable or malformed input gives nullopt at each step,
 * which lets system_local_zone move on to its next source and end at a fixed UTC zone.
 */
#include "tzif.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

namespace kivo::calendar {

namespace {

constexpr size_t kMaxZoneFile = 1 << 20;

// Reads n bytes from the highest down, so 00 00 0E 10 gives 3600. The cast to unsigned char keeps
// a byte of 0x80 or more from sign-extending over the bytes already read. The caller checks the
// range first.
uint64_t be(std::string_view b, size_t at, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

std::optional<std::string> read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  // One byte more than the limit is asked for, so a file of exactly 1 MiB passes and a longer one
  // shows itself without being read to its end.
  bytes.resize(kMaxZoneFile + 1);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  if (bytes.size() > kMaxZoneFile) return std::nullopt;
  return bytes;
}

bool safe_zone_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.front() == '/' || name.back() == '/') return false;
  size_t segment = 0;
  // Running one step past the last character lets the final segment go through the same check as
  // those before a slash. For "Europe/Berlin" the parts are cut at 6 and 13.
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

const char* zoneinfo_dir() {
  const char* dir = std::getenv("TZDIR");
  return dir && *dir ? dir : "/usr/share/zoneinfo";
}

}  // namespace

std::optional<TimeZone> zone_from_tzif(std::string name, std::string_view b) {
  if (b.size() < 44 || b.substr(0, 4) != "TZif") return std::nullopt;
  auto counts = [&](size_t at) {
    std::vector<uint64_t> c;
    for (int i = 0; i < 6; ++i) c.push_back(be(b, at + 20 + 4 * i, 4));
    return c;  // isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
  };
  auto c = counts(0);
  size_t at = 44;
  size_t time_size = 4;
  // From version 2 on, a second header and a block with 8-byte times follow the first block. With
  // 2 transitions, 2 types and 8 name characters, the first block takes 10 + 12 + 8 = 30 bytes, so
  // the second header starts at 74.
  if (b[4] >= '2') {
    // Skip the 32-bit block to the 64-bit one.
    const uint64_t skip = c[3] * 5 + c[4] * 6 + c[5] + c[2] * 8 + c[1] + c[0];
    if (b.size() < at + skip + 44) return std::nullopt;
    at += skip;
    if (b.substr(at, 4) != "TZif") return std::nullopt;
    c = counts(at);
    at += 44;
    time_size = 8;
  }
  const uint64_t timecnt = c[3], typecnt = c[4];
  // Type 0 must exist because its offset opens the zone, and a one-byte index can reach no more
  // than 256 types.
  if (typecnt == 0 || timecnt > 100000 || typecnt > 256) return std::nullopt;
  if (b.size() < at + timecnt * (time_size + 1) + typecnt * 6) return std::nullopt;
  const size_t types_at = at + timecnt * (time_size + 1);
  auto utoff = [&](uint64_t type) {
    return static_cast<int32_t>(static_cast<uint32_t>(be(b, types_at + 6 * type, 4)));
  };
  TimeZone zone;
  zone.tzid = std::move(name);
  int32_t before = utoff(0);
  // Before the first transition: the first type's offset.
  zone.observances.push_back({from_unix_utc(std::numeric_limits<int32_t>::min()), before, before, {}, {}});
  for (uint64_t i = 0; i < timecnt; ++i) {
    uint64_t raw = be(b, at + i * time_size, time_size);
    int64_t t = time_size == 8 ? static_cast<int64_t>(raw)
                               : static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(raw)));
    uint64_t type = static_cast<unsigned char>(b[at + timecnt * time_size + i]);
    if (type >= typecnt) return std::nullopt;
    const int32_t after = utoff(type);
    // The onset is stored as wall-clock time under the offset in force until then: 1710054000 with
    // -18000 reads as 02:00 on 10 March 2024.
    zone.observances.push_back({from_unix_utc(t + before), before, after, {}, {}});
    before = after;
  }
  index_zone(zone);
  return zone;
}

std::optional<TimeZone> system_named_zone(std::string_view tzid) {
  if (!safe_zone_name(tzid)) return std::nullopt;
  auto bytes = read_small_file(std::string(zoneinfo_dir()) + "/" + std::string(tzid));
  if (!bytes) return std::nullopt;
  return zone_from_tzif(std::string(tzid), *bytes);
}

TimeZone system_local_zone() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string_view name = tz;
    // A value of ":" alone leaves an empty name, which the name check refuses, so /etc/localtime
    // is tried next.
    if (name.front() == ':') name.remove_prefix(1);
    if (auto zone = system_named_zone(name)) return *zone;
  }
  if (auto bytes = read_small_file("/etc/localtime")) {
    if (auto zone = zone_from_tzif("local", *bytes)) return *zone;
  }
  return fixed_offset_zone("UTC", 0);
}

}  // namespace kivo::calendar
