#pragma once
// The answer records that commands return and events carry, and their JSON writers. Records of the
// parts of the program that are still to come (meetings, meeting notes, chat, the graph jobs, the
// calendar) are declared here with their fixed keys, so that their commands only fill them.
//
// Every writer follows the writer's rules: keys in the order below, every key present, absent values
// null, lists never null. Records are plain values: a copy is a deep copy, taken under the record's
// lock and written after the lock is let go.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kivo/core/settings.hpp"
#include "kivo/ipc/writer.hpp"
#include "kivo/store/dictionary.hpp"
#include "kivo/store/history.hpp"
#include "kivo/store/notes.hpp"
#include "kivo/store/profile.hpp"
#include "kivo/store/snippets.hpp"
#include "kivo/store/stats_json.hpp"
#include "kivo/text/text_pipeline.hpp"

namespace kivo::ipc {

// A list of records under a key: the key, then an array with one object per row, in order.
template <class T>
void write_list(JsonWriter& w, std::string_view key, std::span<const T> rows) {
  w.key(key);
  w.begin_array();
  for (const auto& r : rows) write_json(w, r);
  w.end_array();
}
template <class T>
void write_list(JsonWriter& w, std::string_view key, const std::vector<T>& rows) {
  write_list(w, key, std::span<const T>(rows));
}

// ---- settings ----

// The whole settings answer (thirty keys, seven nested objects).
void write_json(JsonWriter& w, const Settings& s);
// The graph options object, also the `options` member of the graph settings answer.
void write_json(JsonWriter& w, const GraphOptions& g);
void write_json(JsonWriter& w, const CodeApp& a);
void write_json(JsonWriter& w, const AppCategory& a);

struct BindingOption {
  std::string id;
  std::optional<std::string> warning;
};
struct BindingChoices {
  PushToTalkKey current = PushToTalkKey::right_ctrl;
  std::vector<BindingOption> options;
};
void write_json(JsonWriter& w, const BindingOption& o);
void write_json(JsonWriter& w, const BindingChoices& b);

// ---- text pipeline ----

void write_json(JsonWriter& w, const text::TextPipelineInfo& d);

// ---- dictionary, snippets, notes ----

struct DictionaryEntryView {
  std::int64_t id = 0;
  std::string spoken;
  std::string written;
  bool enabled = true;
  bool correction = false;  // the match keys of spoken and written differ
  std::string updated_at;
  friend bool operator==(const DictionaryEntryView&, const DictionaryEntryView&) = default;
};
DictionaryEntryView dictionary_entry_from_row(store::DictionaryEntry row);
void write_json(JsonWriter& w, const DictionaryEntryView& e);
void write_json(JsonWriter& w, const store::SnippetEntry& s);  // {id, phrase, expansion, enabled, updated_at}
void write_json(JsonWriter& w, const store::NoteRecord& n);

// ---- dictation history ----

// A history entry as `list_history` lists it and `kivo://history` carries it:
// {id, created_at, text, target_app, word_count, duration_ms, audio_file}.
void write_json(JsonWriter& w, const store::HistoryEntry& e);

// ---- meeting notes (also their stored form) ----

enum class ActionOwner : std::uint8_t { you = 0, them = 1, unknown = 2 };
std::string_view owner_text(ActionOwner o);
struct ActionItem {
  ActionOwner owner = ActionOwner::unknown;
  std::string task;
  std::optional<std::string> due;
  friend bool operator==(const ActionItem&, const ActionItem&) = default;
};
struct Notes {
  std::string summary;
  std::vector<std::string> topics;
  std::vector<std::string> decisions;
  std::vector<ActionItem> action_items;
  std::vector<std::string> open_questions;
  std::vector<std::string> follow_ups;
  friend bool operator==(const Notes&, const Notes&) = default;
};
void write_json(JsonWriter& w, const ActionItem& a);
void write_json(JsonWriter& w, const Notes& n);
// The text a notes job stores: exactly what the writer produces for the record.
std::string notes_text(const Notes& n);

// ---- voice profile ----

struct ProfileTermView {
  std::int64_t id = 0;
  std::string term;
  std::string app_class;
  std::int64_t occurrences = 0;
  store::ProfileSignal signal = store::ProfileSignal::observed;
  bool explicit_ = false;  // key "explicit": the signal is "dictionary"
};
ProfileTermView profile_term_from_row(const store::ProfileTerm& row);
void write_json(JsonWriter& w, const ProfileTermView& t);
void write_json(JsonWriter& w, const store::ProfileClassSummary& c);  // {app_class, terms, explicit_terms}
// The two lists of the voice profile report, under their keys.
void write_top_terms(JsonWriter& w, std::span<const ProfileTermView> terms);
void write_by_class(JsonWriter& w, std::span<const store::ProfileClassSummary> classes);

// ---- usage and meeting insights lists ----

void write_json(JsonWriter& w, const store::UsageCalendarDay& d);
void write_json(JsonWriter& w, const store::UsageCategory& c);
void write_json(JsonWriter& w, const store::UsageApp& a);

struct AttendeeStat {
  std::string name;
  std::int64_t meetings = 0;
  std::int64_t length_ms = 0;
};
struct MeetingAppStat {
  std::optional<std::string> app;
  std::int64_t meetings = 0;
  std::int64_t length_ms = 0;
};
struct InsightActionItem {
  std::int64_t meeting_id = 0;
  std::optional<std::string> meeting_title;
  std::string started_at;
  std::string task;
  std::optional<std::string> due;
};
struct TopicStat {
  std::string topic;
  std::int64_t meetings = 0;
};
struct InsightMeeting {
  std::int64_t id = 0;
  std::optional<std::string> title;
  std::string started_at;
  std::string state;
  std::int64_t length_ms = 0;
  std::int64_t you_ms = 0;
  std::int64_t them_ms = 0;
  std::int64_t words = 0;
  std::int64_t action_items = 0;
  bool notes_ready = false;
};
// The lists of the meeting insights, in their order among its members.
struct MeetingInsightLists {
  std::vector<AttendeeStat> attendees;
  std::vector<MeetingAppStat> apps;
  std::vector<InsightActionItem> action_items;
  std::vector<TopicStat> topics;
  std::vector<InsightMeeting> meetings;
};
void write_json(JsonWriter& w, const AttendeeStat& a);
void write_json(JsonWriter& w, const MeetingAppStat& a);
void write_json(JsonWriter& w, const InsightActionItem& a);
void write_json(JsonWriter& w, const TopicStat& t);
void write_json(JsonWriter& w, const InsightMeeting& m);
// Writes the five members `attendees`, `apps`, `action_items`, `topics`, `meetings` into an open object.
void write_members(JsonWriter& w, const MeetingInsightLists& l);

// ---- workspace scan ----

struct SymbolHarvest {
  std::uint64_t files = 0;
  std::uint64_t skipped = 0;
  std::uint64_t symbols = 0;
  bool truncated = false;
  std::uint64_t millis = 0;  // saturates instead of wrapping
  friend bool operator==(const SymbolHarvest&, const SymbolHarvest&) = default;
};
struct WorkspaceScan {
  std::optional<std::filesystem::path> folder;
  SymbolHarvest harvest;
};
void write_json(JsonWriter& w, const WorkspaceScan& s);

// ---- shared status records of the later parts, copied whole under their locks ----

// The call the detector saw.
struct DetectedCall {
  std::string exe;
  std::string app;
  std::optional<std::string> title;
  std::vector<std::string> attendees;
  friend bool operator==(const DetectedCall&, const DetectedCall&) = default;
};
// The live part of the meeting snapshot.
struct LiveMeetingState {
  std::int64_t id = 0;
  std::optional<std::string> title;
  std::optional<std::string> app;
  std::string started_at;          // database UTC text
  std::string phase = "starting";  // "starting", "recording", "paused", "stopping"
  std::uint64_t recorded_ms = 0;
  bool transcribing = true;  // "transcription": "live" or "none"
  std::uint64_t segments = 0;
  std::uint64_t gaps = 0;
  bool system_audio = false;
  bool screen = false;
  bool screen_failed = false;
  std::optional<std::string> mic_device;
  std::optional<std::string> system_endpoint;
  friend bool operator==(const LiveMeetingState&, const LiveMeetingState&) = default;
};
// The payload of `kivo://meeting` and the answer of the meeting-state commands: {live, detected}.
struct MeetingState {
  std::optional<LiveMeetingState> live;
  std::optional<DetectedCall> detected;
  friend bool operator==(const MeetingState&, const MeetingState&) = default;
};
void write_json(JsonWriter& w, const DetectedCall& d);
void write_json(JsonWriter& w, const LiveMeetingState& l);
void write_json(JsonWriter& w, const MeetingState& m);

struct ChatReadItem {
  std::string kind;
  std::int64_t id = 0;
  std::string label;
  std::string detail;
  friend bool operator==(const ChatReadItem&, const ChatReadItem&) = default;
};
// The status of the chat turn, payload of `kivo://chat`.
struct ChatStatus {
  std::string phase = "done";
  std::optional<std::int64_t> chat_id;
  std::optional<std::int64_t> message_id;
  std::string delta;
  std::optional<std::string> message;
  std::optional<std::string> waiting_for;  // "recording" or "outline"
  std::vector<ChatReadItem> read;
  friend bool operator==(const ChatStatus&, const ChatStatus&) = default;
};
void write_json(JsonWriter& w, const ChatReadItem& r);
void write_json(JsonWriter& w, const ChatStatus& c);

// The graph job status, answer of the graph job commands and payload of `kivo://graph`.
struct GraphJobStatus {
  std::string phase = "idle";
  std::string kind = "extraction";
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::optional<std::string> source_kind;
  std::optional<std::int64_t> source_id;
  std::uint64_t pending_sources = 0;
  std::optional<std::string> waiting_for;
  std::optional<std::string> message;
  std::optional<std::string> last_run_at;
  std::optional<std::string> last_reasoning_at;
  std::uint64_t stale_chunks = 0;
  std::optional<std::uint64_t> eta_secs;
  friend bool operator==(const GraphJobStatus&, const GraphJobStatus&) = default;
};
void write_json(JsonWriter& w, const GraphJobStatus& g);

// The notes or readable-transcript job status, payload of `kivo://meeting-notes`.
struct NotesJobStatus {
  std::string phase = "idle";
  std::string kind = "notes";  // "notes" or "polish"
  std::optional<std::int64_t> meeting_id;
  std::uint64_t chunk = 0;
  std::uint64_t of = 0;
  std::optional<std::string> message;
  std::vector<std::int64_t> queued;
  bool waiting_for_recording = false;
  friend bool operator==(const NotesJobStatus&, const NotesJobStatus&) = default;
};
void write_json(JsonWriter& w, const NotesJobStatus& n);

}  // namespace kivo::ipc
