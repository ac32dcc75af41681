#include "kivo/ipc/records.hpp"

#include "kivo/text/dictionary.hpp"

namespace kivo::ipc {

// ---- settings ----

void write_json(JsonWriter& w, const CodeApp& a) { write_fields(w, a); }
void write_json(JsonWriter& w, const AppCategory& a) { write_fields(w, a); }
void write_json(JsonWriter& w, const GraphOptions& g) { write_fields(w, g); }
void write_json(JsonWriter& w, const Settings& s) { write_fields(w, s); }

void write_json(JsonWriter& w, const BindingOption& o) {
  w.begin_object();
  w.field("id", o.id);
  w.field("warning", o.warning);
  w.end_object();
}

void write_json(JsonWriter& w, const BindingChoices& b) {
  w.begin_object();
  w.field("current", enum_text(b.current));
  write_list(w, "options", b.options);
  w.end_object();
}

// ---- text pipeline ----

void write_json(JsonWriter& w, const text::TextPipelineInfo& d) {
  w.begin_object();
  w.field("stages", d.stages);
  w.field("partial_stages", d.partial_stages);
  w.field("filler_set", d.filler_set);
  w.field("rules", std::uint64_t(d.rules));
  w.field("bias_phrases", std::uint64_t(d.bias_phrases));
  w.field("symbols", std::uint64_t(d.symbols));
  w.field("near_miss_terms", std::uint64_t(d.near_miss_terms));
  w.field("app_class", d.app_class);
  w.field("workspace", d.workspace);
  w.field("snippets", std::uint64_t(d.snippets));
  w.field("snippets_refused", std::uint64_t(d.snippets_refused));
  w.end_object();
}

// ---- dictionary, snippets, notes ----

DictionaryEntryView dictionary_entry_from_row(store::DictionaryEntry row) {
  DictionaryEntryView v;
  v.correction = text::dictionary_match_key(row.spoken) != text::dictionary_match_key(row.written);
  v.id = row.id;
  v.spoken = std::move(row.spoken);
  v.written = std::move(row.written);
  v.enabled = row.enabled;
  v.updated_at = std::move(row.updated_at);
  return v;
}

void write_json(JsonWriter& w, const DictionaryEntryView& e) {
  w.begin_object();
  w.field("id", e.id);
  w.field("spoken", e.spoken);
  w.field("written", e.written);
  w.field("enabled", e.enabled);
  w.field("correction", e.correction);
  w.field("updated_at", e.updated_at);
  w.end_object();
}

void write_json(JsonWriter& w, const store::SnippetEntry& s) {
  w.begin_object();
  w.field("id", s.id);
  w.field("phrase", s.phrase);
  w.field("expansion", s.expansion);
  w.field("enabled", s.enabled);
  w.field("updated_at", s.updated_at);
  w.end_object();
}

void write_json(JsonWriter& w, const store::NoteRecord& n) {
  w.begin_object();
  w.field("id", n.id);
  w.field("title", n.title);
  w.field("body", n.body);
  w.field("created_at", n.created_at);
  w.field("updated_at", n.updated_at);
  w.end_object();
}

// ---- history ----

void write_json(JsonWriter& w, const store::HistoryEntry& e) {
  w.begin_object();
  w.field("id", e.id);
  w.field("created_at", e.created_at);
  w.field("text", e.text);
  w.field("target_app", e.target_app);
  w.field("word_count", e.word_count);
  w.field("duration_ms", e.duration_ms);
  w.field("audio_file", e.audio_file);
  w.end_object();
}

// ---- voice profile ----

ProfileTermView profile_term_from_row(const store::ProfileTerm& row) {
  return ProfileTermView{row.id,          row.term,   row.app_class,
                         row.occurrences, row.signal, row.signal == store::ProfileSignal::dictionary};
}

void write_json(JsonWriter& w, const ProfileTermView& t) {
  w.begin_object();
  w.field("id", t.id);
  w.field("term", t.term);
  w.field("app_class", t.app_class);
  w.field("occurrences", t.occurrences);
  w.field("signal", store::profile_signal_text(t.signal));
  w.field("explicit", t.explicit_);
  w.end_object();
}

void write_json(JsonWriter& w, const store::ProfileClassSummary& c) {
  w.begin_object();
  w.field("app_class", c.app_class);
  w.field("terms", c.terms);
  w.field("explicit_terms", c.explicit_terms);
  w.end_object();
}

void write_top_terms(JsonWriter& w, std::span<const ProfileTermView> terms) { write_list(w, "top_terms", terms); }
void write_by_class(JsonWriter& w, std::span<const store::ProfileClassSummary> classes) {
  write_list(w, "by_class", classes);
}

// ---- workspace scan ----

void write_json(JsonWriter& w, const WorkspaceScan& s) {
  w.begin_object();
  w.field("folder", s.folder);
  w.key("harvest");
  w.begin_object();
  w.field("files", s.harvest.files);
  w.field("skipped", s.harvest.skipped);
  w.field("symbols", s.harvest.symbols);
  w.field("truncated", s.harvest.truncated);
  w.field("millis", s.harvest.millis);
  w.end_object();
  w.end_object();
}

}  // namespace kivo::ipc
