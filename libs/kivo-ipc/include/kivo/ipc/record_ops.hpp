#pragma once
// Small record operations with exact rules at their edges, the call-detection state as start-up
// builds it, and the sentence of a meeting that cannot start.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kivo/core/chan.hpp"
#include "kivo/core/guarded.hpp"

namespace kivo::ipc {

// a + b for sizes that are never negative, stopping at the largest signed 64-bit value instead of
// wrapping (a plain signed add of two capped sizes can overflow).
constexpr std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  return a > kMax - b ? kMax : a + b;
}
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// One row of the code stage's multi-word phrase table.
struct PhraseEntry {
  std::string phrase;      // as given
  std::string normalized;  // lower-case ASCII words joined by single spaces
  std::size_t words = 0;   // at least 2
  std::uint32_t weight = 0;
  friend bool operator==(const PhraseEntry&, const PhraseEntry&) = default;
};
// An entry only when the normalised phrase has two or more words.
std::optional<PhraseEntry> build_multiword_phrase_entry(std::string phrase, std::uint32_t weight);

// The stored start time of a meeting row, or empty text when there is no row.
template <class Row>
std::string meeting_start_time(std::optional<Row> row) {
  if (!row) return {};
  return std::move(row->started_at);
}

// Keeps the first failure of a graph run: sets `failure` to `kind_text` unless it is already set.
void keep_first_graph_failure(std::optional<std::string>& failure, std::string_view kind_text);

// A title with at least one character that is not White_Space is kept as it is; else absent.
std::optional<std::string> keep_non_blank_string(std::optional<std::string> title);

// Total size of the regular files directly inside `folder` (one listing, not recursive; folders and
// links add 0; each size capped at 2^63-1, the sum saturating there); 0 without a folder or when it
// cannot be listed.
std::int64_t sum_folder_bytes(const std::optional<std::filesystem::path>& folder);

struct CalendarEvent {
  std::string uid;
  std::string title;
  std::vector<std::string> attendees;
  std::optional<std::string> join_url;
  std::int64_t start = 0;  // Unix seconds
  std::int64_t end = 0;
  bool all_day = false;
  friend bool operator==(const CalendarEvent&, const CalendarEvent&) = default;
};
// A copy that shares nothing with the event (taken under the calendar list's lock).
CalendarEvent clone_calendar_event(const CalendarEvent& e);

// The call-detection state, built once while the application state is built.
struct DetectorState {
  struct Wake {};
  chan::Sender<Wake> wake_tx;  // capacity 1: at most one pending wake
  chan::Receiver<Wake> wake_rx;
  std::shared_ptr<std::atomic<std::uint64_t>> counter;
  Guarded<std::vector<CalendarEvent>> events;
  std::atomic<std::int64_t> last_fetch{0};  // Unix seconds; 0: never fetched
  Guarded<std::optional<std::string>> last_error;
  Guarded<std::unordered_map<std::string, std::int64_t>> keyed;
};
std::shared_ptr<DetectorState> make_detector_state();

// Why a meeting could not start; its text is the sentence shown to the user.
struct MeetingStartError {
  enum class Kind : std::uint8_t { consent_required, already_recording, no_model, no_microphone, storage };
  Kind kind = Kind::storage;
  std::string cause;  // for no_microphone and storage
  std::string message() const;
};

}  // namespace kivo::ipc
