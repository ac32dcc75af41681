#include "kivo/ipc/records.hpp"

#include "kivo/text/dictionary.hpp"

namespace kivo::ipc {

// ---- settings ----

void write_json(JsonWriter& w, const CodeApp& a) {
  w.begin_object();
  w.field("app", a.app);
  w.field("class", enum_text(a.class_));
  w.key("style");
  if (a.style)
    w.text(enum_text(*a.style));
  else
    w.null();
  w.end_object();
}

void write_json(JsonWriter& w, const AppCategory& a) {
  w.begin_object();
  w.field("app", a.app);
  w.field("category", enum_text(a.category));
  w.end_object();
}

void write_json(JsonWriter& w, const GraphOptions& g) {
  w.begin_object();
  w.field("enabled", g.enabled);
  w.field("auto_extract", g.auto_extract);
  w.field("read_dictations", g.read_dictations);
  w.field("read_notes", g.read_notes);
  w.field("read_outlines", g.read_outlines);
  w.field("read_transcripts", g.read_transcripts);
  w.field("inference_minutes", g.inference_minutes);
  w.field("auto_extend_ontology", g.auto_extend_ontology);
  w.end_object();
}

void write_json(JsonWriter& w, const Settings& s) {
  w.begin_object();
  w.field("push_to_talk", enum_text(s.push_to_talk));
  w.key("hold");
  w.begin_object();
  w.field("min_hold_ms", s.hold.min_hold_ms);
  w.field("max_hold_ms", s.hold.max_hold_ms);
  w.end_object();
  w.field("input_device", s.input_device);
  w.field("debug_audio", s.debug_audio);
  w.field("injection", enum_text(s.injection));
  w.field("inject_on_pause", s.inject_on_pause);
  w.field("remove_fillers", s.remove_fillers);
  w.field("aggressive_fillers", s.aggressive_fillers);
  w.field("spoken_punctuation", s.spoken_punctuation);
  w.field("auto_punctuation", s.auto_punctuation);
  w.field("use_dictionary", s.use_dictionary);
  w.field("expand_snippets", s.expand_snippets);
  w.field("near_miss_corrections", s.near_miss_corrections);
  w.field("history_retention", s.history_retention);
  w.field("dictation_audio_retention", s.dictation_audio_retention);
  w.field("context_awareness", s.context_awareness);
  w.field("speech_model", s.speech_model);
  w.field("speech_language", s.speech_language);
  w.field("language_model", s.language_model);
  w.field("models_dir", s.models_dir);
  w.field("launch_at_login", s.launch_at_login);
  w.field("hud_enabled", s.hud_enabled);
  w.field("notifications_enabled", s.notifications_enabled);

  w.key("vibe");
  w.begin_object();
  w.field("enabled", s.vibe.enabled);
  w.field("identifiers", s.vibe.identifiers);
  w.field("file_tagging", s.vibe.file_tagging);
  w.field("default_style", enum_text(s.vibe.default_style));
  w.field("workspace", s.vibe.workspace);
  write_list(w, "apps", s.vibe.apps);
  w.end_object();

  w.key("insights");
  w.begin_object();
  write_list(w, "apps", s.insights.apps);
  w.end_object();

  const auto& m = s.meeting;
  w.key("meeting");
  w.begin_object();
  w.field("keep_audio", m.keep_audio);
  w.field("audio_retention", m.audio_retention);
  w.field("video_retention", m.video_retention);
  w.field("transcript_retention", m.transcript_retention);
  w.field("loopback_role", m.loopback_role);
  w.field("loopback_device", m.loopback_device);
  w.field("allow_software_video_encoder", m.allow_software_video_encoder);
  w.field("detect_calls", m.detect_calls);
  w.field("calendar_feeds", m.calendar_feeds);
  w.field("auto_stop", m.auto_stop);
  w.field("notes_auto", m.notes_auto);
  w.field("polish_auto", m.polish_auto);
  w.end_object();

  w.key("graph");
  write_json(w, s.graph);

  w.key("window");
  w.begin_object();
  w.field("x", s.window.x);
  w.field("y", s.window.y);
  w.field("width", s.window.width);
  w.field("height", s.window.height);
  w.field("maximized", s.window.maximized);
  w.end_object();

  w.key("badge");
  w.begin_object();
  w.field("x", s.badge.x);
  w.field("y", s.badge.y);
  w.field("hidden", s.badge.hidden);
  w.end_object();

  w.key("onboarding");
  w.begin_object();
  w.field("completed", s.onboarding.completed);
  w.end_object();
  w.end_object();
}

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
