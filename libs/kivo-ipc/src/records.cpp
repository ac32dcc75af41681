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

// ---- meeting notes ----

std::string_view owner_text(ActionOwner o) {
  switch (o) {
    case ActionOwner::you:
      return "you";
    case ActionOwner::them:
      return "them";
    case ActionOwner::unknown:
      return "unknown";
  }
  return "unknown";
}

void write_json(JsonWriter& w, const ActionItem& a) {
  w.begin_object();
  w.field("owner", owner_text(a.owner));
  w.field("task", a.task);
  w.field("due", a.due);
  w.end_object();
}

void write_json(JsonWriter& w, const Notes& n) {
  w.begin_object();
  w.field("summary", n.summary);
  w.field("topics", n.topics);
  w.field("decisions", n.decisions);
  write_list(w, "action_items", n.action_items);
  w.field("open_questions", n.open_questions);
  w.field("follow_ups", n.follow_ups);
  w.end_object();
}

std::string notes_text(const Notes& n) {
  JsonWriter w;
  write_json(w, n);
  return *std::move(w).finish();  // notes hold no path: writing cannot fail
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

// ---- insights ----

void write_json(JsonWriter& w, const store::UsageCalendarDay& d) {
  w.begin_object();
  w.field("day", d.day);
  w.field("dictations", d.dictations);
  w.field("words", d.words);
  w.end_object();
}
void write_json(JsonWriter& w, const store::UsageCategory& c) {
  w.begin_object();
  w.field("category", c.category);
  w.field("dictations", c.dictations);
  w.field("words", c.words);
  w.end_object();
}
void write_json(JsonWriter& w, const store::UsageApp& a) {
  w.begin_object();
  w.field("app", a.app);
  w.field("category", a.category);
  w.field("overridden", a.overridden);
  w.field("dictations", a.dictations);
  w.field("words", a.words);
  w.end_object();
}
void write_json(JsonWriter& w, const AttendeeStat& a) {
  w.begin_object();
  w.field("name", a.name);
  w.field("meetings", a.meetings);
  w.field("length_ms", a.length_ms);
  w.end_object();
}
void write_json(JsonWriter& w, const MeetingAppStat& a) {
  w.begin_object();
  w.field("app", a.app);
  w.field("meetings", a.meetings);
  w.field("length_ms", a.length_ms);
  w.end_object();
}
void write_json(JsonWriter& w, const InsightActionItem& a) {
  w.begin_object();
  w.field("meeting_id", a.meeting_id);
  w.field("meeting_title", a.meeting_title);
  w.field("started_at", a.started_at);
  w.field("task", a.task);
  w.field("due", a.due);
  w.end_object();
}
void write_json(JsonWriter& w, const TopicStat& t) {
  w.begin_object();
  w.field("topic", t.topic);
  w.field("meetings", t.meetings);
  w.end_object();
}
void write_json(JsonWriter& w, const InsightMeeting& m) {
  w.begin_object();
  w.field("id", m.id);
  w.field("title", m.title);
  w.field("started_at", m.started_at);
  w.field("state", m.state);
  w.field("length_ms", m.length_ms);
  w.field("you_ms", m.you_ms);
  w.field("them_ms", m.them_ms);
  w.field("words", m.words);
  w.field("action_items", m.action_items);
  w.field("notes_ready", m.notes_ready);
  w.end_object();
}
void write_members(JsonWriter& w, const MeetingInsightLists& l) {
  write_list(w, "attendees", l.attendees);
  write_list(w, "apps", l.apps);
  write_list(w, "action_items", l.action_items);
  write_list(w, "topics", l.topics);
  write_list(w, "meetings", l.meetings);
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

// ---- status records ----

void write_json(JsonWriter& w, const DetectedCall& d) {
  w.begin_object();
  w.field("exe", d.exe);
  w.field("app", d.app);
  w.field("title", d.title);
  w.field("attendees", d.attendees);
  w.end_object();
}

void write_json(JsonWriter& w, const LiveMeetingState& l) {
  w.begin_object();
  w.field("id", l.id);
  w.field("title", l.title);
  w.field("app", l.app);
  w.field("started_at", l.started_at);
  w.field("phase", l.phase);
  w.field("recorded_ms", l.recorded_ms);
  w.field("transcription", l.transcribing ? "live" : "none");
  w.field("segments", l.segments);
  w.field("gaps", l.gaps);
  w.field("system_audio", l.system_audio);
  w.field("screen", l.screen);
  w.field("screen_failed", l.screen_failed);
  w.field("mic_device", l.mic_device);
  w.field("system_endpoint", l.system_endpoint);
  w.end_object();
}

void write_json(JsonWriter& w, const MeetingState& m) {
  w.begin_object();
  w.key("live");
  if (m.live)
    write_json(w, *m.live);
  else
    w.null();
  w.key("detected");
  if (m.detected)
    write_json(w, *m.detected);
  else
    w.null();
  w.end_object();
}

void write_json(JsonWriter& w, const ChatReadItem& r) {
  w.begin_object();
  w.field("kind", r.kind);
  w.field("id", r.id);
  w.field("label", r.label);
  w.field("detail", r.detail);
  w.end_object();
}

void write_json(JsonWriter& w, const ChatStatus& c) {
  w.begin_object();
  w.field("phase", c.phase);
  w.field("chat_id", c.chat_id);
  w.field("message_id", c.message_id);
  w.field("delta", c.delta);
  w.field("message", c.message);
  w.field("waiting_for", c.waiting_for);
  write_list(w, "read", c.read);
  w.end_object();
}

void write_json(JsonWriter& w, const GraphJobStatus& g) {
  w.begin_object();
  w.field("phase", g.phase);
  w.field("kind", g.kind);
  w.field("done", g.done);
  w.field("total", g.total);
  w.field("source_kind", g.source_kind);
  w.field("source_id", g.source_id);
  w.field("pending_sources", g.pending_sources);
  w.field("waiting_for", g.waiting_for);
  w.field("message", g.message);
  w.field("last_run_at", g.last_run_at);
  w.field("last_reasoning_at", g.last_reasoning_at);
  w.field("stale_chunks", g.stale_chunks);
  w.field("eta_secs", g.eta_secs);
  w.end_object();
}

void write_json(JsonWriter& w, const NotesJobStatus& n) {
  w.begin_object();
  w.field("phase", n.phase);
  w.field("kind", n.kind);
  w.field("meeting_id", n.meeting_id);
  w.field("chunk", n.chunk);
  w.field("of", n.of);
  w.field("message", n.message);
  w.key("queued");
  w.begin_array();
  for (auto id : n.queued) w.integer(id);
  w.end_array();
  w.field("waiting_for_recording", n.waiting_for_recording);
  w.end_object();
}

}  // namespace kivo::ipc
