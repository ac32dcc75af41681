/*
 * Small helpers, independent of each other, for phrase entries, titles, folder sizes, calendar
 * events, detector state and meeting start failures. They keep no state between calls, and where
 * there is nothing to give they return an empty optional or zero.
 */
#include "kivo/ipc/record_ops.hpp"

#include <sys/stat.h>

#include "kivo/text/code.hpp"
#include "kivo/text/unicode.hpp"

namespace kivo::ipc {

// Counts spaces plus one, so a normalised "a b c" has three words. Fewer than two words give no
// entry; otherwise the phrase is stored both as given and normalised.
std::optional<PhraseEntry> build_multiword_phrase_entry(std::string phrase, std::uint32_t weight) {
  std::string normalized = text::identifier_spoken_form(phrase);
  // The normaliser emits single ASCII spaces between words and none at either end.
  std::size_t words = 0;
  if (!normalized.empty()) {
    words = 1;
    for (char c : normalized)
      if (c == ' ') ++words;
  }
  if (words < 2) return std::nullopt;
  return PhraseEntry{std::move(phrase), std::move(normalized), words, weight};
}

// Later failures leave the first one in place.
void keep_first_graph_failure(std::optional<std::string>& failure, std::string_view kind_text) {
  if (!failure) failure = std::string(kind_text);
}

// Trimming serves the test alone: a title that is kept keeps its outer spaces.
std::optional<std::string> keep_non_blank_string(std::optional<std::string> title) {
  if (!title) return std::nullopt;
  if (trim_unicode_space(*title).empty()) return std::nullopt;
  return title;
}

// Counts regular files directly in the folder. A missing or unreadable folder gives 0, and an
// entry that fails is skipped.
std::int64_t sum_folder_bytes(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(*folder, ec), end;
  if (ec) return 0;
  constexpr std::uint64_t kCap = std::uint64_t(std::numeric_limits<std::int64_t>::max());
  std::int64_t total = 0;
  for (; it != end; it.increment(ec)) {
    // A failed step ends the walk and keeps the sum reached so far.
    if (ec) break;
    // The entry itself, links not followed: a link or a folder adds nothing.
    auto status = it->symlink_status(ec);
    if (ec || !std::filesystem::is_regular_file(status)) {
      ec.clear();
      continue;
    }
    std::uint64_t size = it->file_size(ec);
    if (ec) {
      ec.clear();
      continue;
    }
    // The size is capped before the cast, which could otherwise turn it negative; the saturating
    // sum then stays at the maximum.
    total = saturating_add(total, static_cast<std::int64_t>(size > kCap ? kCap : size));
  }
  return total;
}

CalendarEvent clone_calendar_event(const CalendarEvent& e) {
  CalendarEvent c;
  c.uid = e.uid;
  c.title = e.title;
  c.attendees = e.attendees;
  c.join_url = e.join_url;
  c.start = e.start;
  c.end = e.end;
  c.all_day = e.all_day;
  return c;
}

// The wake channel has room for one pending wake.
std::shared_ptr<DetectorState> make_detector_state() {
  auto s = std::make_shared<DetectorState>();
  auto [tx, rx] = chan::bounded<DetectorState::Wake>(1);
  s->wake_tx = std::move(tx);
  s->wake_rx = std::move(rx);
  s->counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  return s;
}

std::string MeetingStartError::message() const {
  switch (kind) {
    case Kind::consent_required:
      return "the recording notice has not been accepted";
    case Kind::already_recording:
      return "a meeting is already being recorded";
    case Kind::no_model:
      return "no speech model is loaded";
    case Kind::no_microphone:
      return "the microphone could not be opened: " + cause;
    case Kind::storage:
      return "the meeting could not be written to disk: " + cause;
  }
  return {};
}

}  // namespace kivo::ipc
