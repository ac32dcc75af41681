#pragma once
// The answer records that the settings, word-list, history and workspace commands return, each with
// its field list, from which its JSON is written (`write_json`, below) and its type told to the front
// end.
//
// Every record is written by the writer's rules: keys in the order of its field list, every key
// present, absent values null, lists never null. Records are plain values: a copy is a deep copy,
// taken under the record's lock and written after the lock is let go.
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

// A record with a field list, as an object of its fields.
template <class T>
requires Described<T>
void write_json(JsonWriter& w, const T& record) { write_fields(w, record); }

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

// ---- the push-to-talk key ----

struct BindingOption {
  std::string id;
  std::optional<std::string> warning;
};
template <class F>
void describe(F& f, BindingOption& o) {
  f.record("BindingOption");
  f("id", o.id);
  f("warning", o.warning);
}
struct BindingChoices {
  PushToTalkKey current = PushToTalkKey::right_ctrl;
  std::vector<BindingOption> options;
};
template <class F>
void describe(F& f, BindingChoices& b) {
  f.record("BindingChoices");
  f("current", b.current);
  f("options", b.options);
}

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
template <class F>
void describe(F& f, DictionaryEntryView& e) {
  f.record("DictionaryEntryView");
  f("id", e.id);
  f("spoken", e.spoken);
  f("written", e.written);
  f("enabled", e.enabled);
  f("correction", e.correction);
  f("updated_at", e.updated_at);
}
DictionaryEntryView dictionary_entry_from_row(store::DictionaryEntry row);

// ---- voice profile ----

struct ProfileTermView {
  std::int64_t id = 0;
  std::string term;
  std::string app_class;
  std::int64_t occurrences = 0;
  store::ProfileSignal signal = store::ProfileSignal::observed;
  bool explicit_ = false;  // the signal is "dictionary"
};
template <class F>
void describe(F& f, ProfileTermView& t) {
  f.record("ProfileTermView");
  f("id", t.id);
  f("term", t.term);
  f("app_class", t.app_class);
  f("occurrences", t.occurrences);
  f("signal", t.signal);
  f("explicit", t.explicit_);
}
ProfileTermView profile_term_from_row(const store::ProfileTerm& row);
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
template <class F>
void describe(F& f, SymbolHarvest& h) {
  f.record("SymbolHarvest");
  f("files", h.files);
  f("skipped", h.skipped);
  f("symbols", h.symbols);
  f("truncated", h.truncated);
  f("millis", h.millis);
}
struct WorkspaceScan {
  std::optional<std::filesystem::path> folder;
  SymbolHarvest harvest;
};
template <class F>
void describe(F& f, WorkspaceScan& s) {
  f.record("WorkspaceScan");
  f("folder", s.folder);
  f("harvest", s.harvest);
}

}  // namespace kivo::ipc
