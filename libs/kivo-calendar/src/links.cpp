/*
 * Picks the link for joining an event online: find_join_url goes through the event's properties by
 * priority, unescapes each value and hands it to find_meeting_link, which returns the first https
 * link whose host is known.
 */
#include "kivo/calendar/links.hpp"

namespace kivo::calendar {

namespace {

constexpr std::string_view kMeetingHosts[] = {
    "meet.google.com", "teams.microsoft.com", "teams.live.com", "zoom.us", "zoom.com", "webex.com",
};

// Order is priority: a link in LOCATION wins over one in DESCRIPTION, and a property without a
// meeting link falls through to the next.
constexpr std::string_view kLinkProperties[] = {
    "X-GOOGLE-CONFERENCE", "X-MICROSOFT-SKYPETEAMSMEETINGURL", "URL", "LOCATION", "DESCRIPTION",
};

bool known_host(std::string_view host) {
  for (std::string_view h : kMeetingHosts) {
    if (host == h) return true;
    // The dot required before the suffix lets a.zoom.us in and keeps notzoom.us out.
    if (host.size() > h.size() && host.ends_with(h) && host[host.size() - h.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

bool begins_with_space(std::string_view s) {
  // Three bytes hold the longest White_Space encoding; the added x stops trim_ics from also
  // trimming the end of the head.
  std::string_view head = s.substr(0, std::min<size_t>(3, s.size()));
  // A leading White_Space code point is trimmed away by trim_ics.
  std::string_view trimmed = trim_ics(std::string(head) + "x");
  return trimmed.size() != head.size() + 1;
}

}  // namespace

std::optional<std::string> find_meeting_link(std::string_view text) {
  constexpr std::string_view scheme = "https://";
  size_t from = 0;
  while (true) {
    size_t at = text.find(scheme, from);
    if (at == std::string_view::npos) return std::nullopt;
    size_t end = at;
    while (end < text.size()) {
      char c = text[end];
      if (c == '"' || c == '\'' || c == ')' || c == '<' || c == '>' || c == ']') break;
      if (begins_with_space(text.substr(end))) break;
      ++end;
    }
    std::string_view candidate = text.substr(at, end - at);
    while (!candidate.empty() && (candidate.back() == '.' || candidate.back() == ',' || candidate.back() == ';')) {
      candidate.remove_suffix(1);
    }
    // A doubled scheme is skipped only to find the host; the returned candidate keeps it.
    std::string_view rest = candidate;
    while (rest.starts_with(scheme)) rest.remove_prefix(scheme.size());
    std::string host = ascii_upper(rest.substr(0, rest.find_first_of("/?#")));
    for (char& c : host) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (known_host(host)) return std::string(candidate);
    from = end;
  }
}

std::optional<std::string> find_join_url(const IcsComponent& vevent) {
  for (std::string_view name : kLinkProperties) {
    if (const IcsProperty* p = vevent.property(name)) {
      if (auto link = find_meeting_link(unescape_ics_text(p->value))) return link;
    }
  }
  return std::nullopt;
}

}  // namespace kivo::calendar
