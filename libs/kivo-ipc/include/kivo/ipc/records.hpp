#pragma once
// The answer records that the settings, word-list, history and workspace commands return, and their
// JSON writers.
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

// The whole settings answer (thirty keys, seven nested objects), from the records' field lists.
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

}  // namespace kivo::ipc
