// Golden answers of the records the commands return, and the small record operations.
#include "kivo/ipc/records.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kivo/ipc/dispatch.hpp"
#include "kivo/ipc/record_ops.hpp"
#include "kivo/testing/fresh_dir.hpp"

namespace kivo::ipc {
namespace {

template <class T>
std::string json_of(const T& record) {
  auto a = answer_record(record);
  return a ? a->text : "error: " + a.error();
}

TEST(Records, FreshSettingsWriteEveryKey) {
  EXPECT_EQ(
      json_of(default_settings()),
      R"({"push_to_talk":"right-ctrl","hold":{"min_hold_ms":150,"max_hold_ms":300000},"input_device":null,)"
      R"("debug_audio":false,"injection":"send-input","inject_on_pause":true,"remove_fillers":true,)"
      R"("aggressive_fillers":false,"spoken_punctuation":true,"auto_punctuation":true,"use_dictionary":true,)"
      R"("expand_snippets":true,"near_miss_corrections":true,"history_retention":"30d",)"
      R"("dictation_audio_retention":"7d","context_awareness":true,"speech_model":null,"speech_language":null,)"
      R"("language_model":null,"models_dir":null,"launch_at_login":false,"hud_enabled":true,)"
      R"("notifications_enabled":true,)"
      R"("vibe":{"enabled":true,"identifiers":true,"file_tagging":true,"default_style":"camel","workspace":null,"apps":[]},)"
      R"("insights":{"apps":[]},)"
      R"("meeting":{"keep_audio":false,"audio_retention":"7d","video_retention":"7d","transcript_retention":"90d",)"
      R"("loopback_role":"communications","loopback_device":"auto","allow_software_video_encoder":false,)"
      R"("detect_calls":"off","calendar_feeds":[],"auto_stop":true,"notes_auto":false,"polish_auto":false},)"
      R"("graph":{"enabled":false,"auto_extract":true,"read_dictations":true,"read_notes":true,"read_outlines":true,)"
      R"("read_transcripts":false,"inference_minutes":60,"auto_extend_ontology":true},)"
      R"("window":{"x":null,"y":null,"width":null,"height":null,"maximized":false},)"
      R"("badge":{"x":null,"y":null,"hidden":false},"onboarding":{"completed":true}})");
}

TEST(Records, SettingsWithValuesAndACopyThatStaysPut) {
  Settings s = default_settings();
  s.window = {-20, -5, std::nullopt, 900, true};
  s.history_retention = Retention::keep_forever();
  s.vibe.apps = {{"code.exe", AppClass::editor, std::nullopt},
                 {"wt.exe", AppClass::terminal, IdentifierStyle::screaming_snake}};
  s.insights.apps = {{"mail.exe", AppCategoryKind::mail}};
  Guarded<Settings> shared(s);
  Settings copy = shared.copy();
  shared.with([](Settings& live) { live.vibe.apps.clear(); });
  auto j = nlohmann::ordered_json::parse(json_of(copy));
  EXPECT_EQ(j["window"].dump(), R"({"x":-20,"y":-5,"width":null,"height":900,"maximized":true})");
  EXPECT_EQ(j["history_retention"], "forever");
  EXPECT_EQ(
      j["vibe"]["apps"].dump(),
      R"([{"app":"code.exe","class":"editor","style":null},{"app":"wt.exe","class":"terminal","style":"screaming-snake"}])");
  EXPECT_EQ(j["insights"].dump(), R"({"apps":[{"app":"mail.exe","category":"mail"}]})");
  EXPECT_EQ(j.size(), 30u);

  s.vibe.workspace = std::filesystem::path("/w/\xFF");
  EXPECT_EQ(json_of(s), "error: path contains invalid UTF-8 characters");
}

TEST(Records, DictionarySnippetAndNote) {
  store::DictionaryEntry same{1, "kivo", "Kivo", "kivo", true, "2026-01-01 00:00:00", "2026-01-02 03:04:05"};
  store::DictionaryEntry other{2, "jason", "JSON", "jason", false, "c", "u"};
  store::DictionaryEntry composed{3, "cafe\xCC\x81", "Caf\xC3\xA9", "k", true, "c", "u"};
  EXPECT_EQ(
      json_of(dictionary_entry_from_row(same)),
      R"({"id":1,"spoken":"kivo","written":"Kivo","enabled":true,"correction":false,"updated_at":"2026-01-02 03:04:05"})");
  EXPECT_TRUE(dictionary_entry_from_row(other).correction);
  EXPECT_FALSE(dictionary_entry_from_row(composed).correction);  // only composition and case differ

  store::SnippetEntry snip{4, "my address", "key", "1 Main St\n", false, "c", "u"};
  EXPECT_EQ(json_of(snip),
            R"({"id":4,"phrase":"my address","expansion":"1 Main St\n","enabled":false,"updated_at":"u"})");
  store::NoteRecord note{5, "", "body \"x\"", "c", "u"};
  EXPECT_EQ(json_of(note), R"({"id":5,"title":"","body":"body \"x\"","created_at":"c","updated_at":"u"})");
  std::vector<DictionaryEntryView> none;
  auto list = write_answer([&](JsonWriter& w) {
    w.begin_array();
    for (const auto& e : none) write_json(w, e);
    w.end_array();
  });
  EXPECT_EQ(list->text, "[]");
}

TEST(Records, MeetingNotesAreTheirStoredForm) {
  Notes n;
  n.summary = "Planned the launch.";
  n.topics = {"launch"};
  n.action_items = {{ActionOwner::you, "Write the post", "Friday"},
                    {ActionOwner::unknown, "Book a room", std::nullopt}};
  const std::string golden =
      R"({"summary":"Planned the launch.","topics":["launch"],"decisions":[],"action_items":[)"
      R"({"owner":"you","task":"Write the post","due":"Friday"},{"owner":"unknown","task":"Book a room","due":null}],)"
      R"("open_questions":[],"follow_ups":[]})";
  EXPECT_EQ(notes_text(n), golden);
  EXPECT_EQ(json_of(n), golden);
  EXPECT_EQ(notes_text(Notes{}),
            R"({"summary":"","topics":[],"decisions":[],"action_items":[],"open_questions":[],"follow_ups":[]})");
}

TEST(Records, VoiceProfileLists) {
  store::ProfileTerm dict{1, "Kivo", "editor", 9, "a", "b", store::ProfileSignal::dictionary, false};
  store::ProfileTerm seen{2, "ggml", "terminal", 3, "a", "b", store::ProfileSignal::observed, false};
  std::vector<ProfileTermView> terms = {profile_term_from_row(dict), profile_term_from_row(seen)};
  std::vector<store::ProfileClassSummary> classes = {{"editor", 1, 1}, {"terminal", 1, 0}};
  auto a = write_answer([&](JsonWriter& w) {
    w.begin_object();
    write_top_terms(w, terms);
    write_by_class(w, classes);
    w.end_object();
  });
  EXPECT_EQ(
      a->text,
      R"({"top_terms":[{"id":1,"term":"Kivo","app_class":"editor","occurrences":9,"signal":"dictionary","explicit":true},)"
      R"({"id":2,"term":"ggml","app_class":"terminal","occurrences":3,"signal":"observed","explicit":false}],)"
      R"("by_class":[{"app_class":"editor","terms":1,"explicit_terms":1},{"app_class":"terminal","terms":1,"explicit_terms":0}]})");
}

TEST(Records, PipelineDescription) {
  text::TextPipelineInfo d;
  d.stages = {"fillers", "punctuation", "sentences", "dictionary", "code", "snippets"};
  d.partial_stages = {"fillers", "punctuation"};
  d.filler_set = "safe";
  d.rules = 3;
  d.app_class = "editor";
  d.snippets = 2;
  EXPECT_EQ(json_of(d),
            R"({"stages":["fillers","punctuation","sentences","dictionary","code","snippets"],)"
            R"("partial_stages":["fillers","punctuation"],"filler_set":"safe","rules":3,"bias_phrases":0,"symbols":0,)"
            R"("near_miss_terms":0,"app_class":"editor","workspace":null,"snippets":2,"snippets_refused":0})");
  text::TextPipelineInfo empty;
  empty.app_class = "prose";
  empty.workspace = std::filesystem::path("/src");
  EXPECT_EQ(nlohmann::json::parse(json_of(empty))["filler_set"], nullptr);
  EXPECT_EQ(nlohmann::json::parse(json_of(empty))["workspace"], "/src");
  EXPECT_EQ(nlohmann::json::parse(json_of(empty))["stages"].dump(), "[]");
}

TEST(Records, MeetingAndJobStatusRecords) {
  MeetingState m;
  EXPECT_EQ(json_of(m), R"({"live":null,"detected":null})");
  m.detected = DetectedCall{"zoom.exe", "Zoom", std::nullopt, {"Ann"}};
  m.live = LiveMeetingState{};
  m.live->id = 7;
  m.live->started_at = "2026-01-01 10:00:00";
  EXPECT_EQ(json_of(m),
            R"({"live":{"id":7,"title":null,"app":null,"started_at":"2026-01-01 10:00:00","phase":"starting",)"
            R"("recorded_ms":0,"transcription":"live","segments":0,"gaps":0,"system_audio":false,"screen":false,)"
            R"("screen_failed":false,"mic_device":null,"system_endpoint":null},)"
            R"("detected":{"exe":"zoom.exe","app":"Zoom","title":null,"attendees":["Ann"]}})");
  GraphJobStatus g;
  g.eta_secs = 12;
  EXPECT_EQ(json_of(g),
            R"({"phase":"idle","kind":"extraction","done":0,"total":0,"source_kind":null,"source_id":null,)"
            R"("pending_sources":0,"waiting_for":null,"message":null,"last_run_at":null,"last_reasoning_at":null,)"
            R"("stale_chunks":0,"eta_secs":12})");
  NotesJobStatus n;
  n.queued = {3, 4};
  EXPECT_EQ(json_of(n),
            R"({"phase":"idle","kind":"notes","meeting_id":null,"chunk":0,"of":0,"message":null,"queued":[3,4],)"
            R"("waiting_for_recording":false})");
  ChatStatus c;
  c.read = {{"note", 2, "Plan", "2 notes"}};
  EXPECT_EQ(json_of(c),
            R"({"phase":"done","chat_id":null,"message_id":null,"delta":"","message":null,"waiting_for":null,)"
            R"("read":[{"kind":"note","id":2,"label":"Plan","detail":"2 notes"}]})");
  // Copies are whole: changing the shared record later leaves the copy as it was.
  Guarded<ChatStatus> shared(c);
  ChatStatus copy = shared.copy();
  shared.with([](ChatStatus& s) { s.read[0].label = "changed"; });
  EXPECT_EQ(copy.read[0].label, "Plan");
}

TEST(Records, InsightListsAndWorkspaceScan) {
  MeetingInsightLists l;
  l.meetings = {{1, std::nullopt, "s", "done", 10, 4, 6, 20, 0, false}};
  l.action_items = {{1, std::nullopt, "s", "t", std::nullopt}};
  auto a = write_answer([&](JsonWriter& w) {
    w.begin_object();
    write_members(w, l);
    w.end_object();
  });
  EXPECT_EQ(
      a->text,
      R"({"attendees":[],"apps":[],"action_items":[{"meeting_id":1,"meeting_title":null,"started_at":"s","task":"t","due":null}],)"
      R"("topics":[],"meetings":[{"id":1,"title":null,"started_at":"s","state":"done","length_ms":10,"you_ms":4,)"
      R"("them_ms":6,"words":20,"action_items":0,"notes_ready":false}]})");
  store::UsageApp app{std::nullopt, "unidentified", false, 2, 0};
  EXPECT_EQ(json_of(app), R"({"app":null,"category":"unidentified","overridden":false,"dictations":2,"words":0})");
  EXPECT_EQ(json_of(WorkspaceScan{}),
            R"({"folder":null,"harvest":{"files":0,"skipped":0,"symbols":0,"truncated":false,"millis":0}})");
  EXPECT_EQ(json_of(WorkspaceScan{std::filesystem::path("/w"), {5, 1, 9, true, 12}}),
            R"({"folder":"/w","harvest":{"files":5,"skipped":1,"symbols":9,"truncated":true,"millis":12}})");
  BindingChoices b{PushToTalkKey::f13, {{"right-ctrl", std::nullopt}, {"f13", "Needs a key that sends F13."}}};
  EXPECT_EQ(
      json_of(b),
      R"({"current":"f13","options":[{"id":"right-ctrl","warning":null},{"id":"f13","warning":"Needs a key that sends F13."}]})");
}

TEST(RecordOps, MultiwordPhraseEntries) {
  EXPECT_EQ(build_multiword_phrase_entry("fooBar", 7), (PhraseEntry{"fooBar", "foo bar", 2, 7}));
  EXPECT_EQ(build_multiword_phrase_entry("my_file_name", 1)->words, 3u);
  EXPECT_EQ(build_multiword_phrase_entry("XMLParser", 1)->normalized, "xml parser");
  for (const char* none : {"foo", "", "   ", "__"}) EXPECT_FALSE(build_multiword_phrase_entry(none, 1)) << none;
}

TEST(RecordOps, SmallRules) {
  struct Row {
    std::string started_at;
  };
  EXPECT_EQ(meeting_start_time(std::optional<Row>()), "");
  EXPECT_EQ(meeting_start_time(std::optional<Row>(Row{"2026-01-01 09:00:00"})), "2026-01-01 09:00:00");

  std::optional<std::string> failure;
  keep_first_graph_failure(failure, "model-missing");
  keep_first_graph_failure(failure, "unsupported");
  EXPECT_EQ(failure, "model-missing");

  EXPECT_EQ(keep_non_blank_string(std::string("   ")), std::nullopt);
  EXPECT_EQ(keep_non_blank_string(std::string("\t\n")), std::nullopt);
  EXPECT_EQ(keep_non_blank_string(std::string("\xE3\x80\x80")), std::nullopt);  // ideographic space
  EXPECT_EQ(keep_non_blank_string(std::string("  Weekly sync ")), "  Weekly sync ");
  EXPECT_EQ(keep_non_blank_string(std::nullopt), std::nullopt);

  CalendarEvent e{"u1", "Sync", {"Ann", "Bo"}, std::nullopt, 10, 20, false};
  CalendarEvent c = clone_calendar_event(e);
  EXPECT_EQ(c, e);
  c.attendees.push_back("Cy");
  EXPECT_EQ(e.attendees.size(), 2u);
  EXPECT_FALSE(c.join_url);

  EXPECT_EQ((MeetingStartError{MeetingStartError::Kind::no_microphone, "device gone"}.message()),
            "the microphone could not be opened: device gone");
  EXPECT_EQ((MeetingStartError{MeetingStartError::Kind::storage, "disk full"}.message()),
            "the meeting could not be written to disk: disk full");
  EXPECT_EQ((MeetingStartError{MeetingStartError::Kind::consent_required, ""}.message()),
            "the recording notice has not been accepted");

  auto d = make_detector_state();
  EXPECT_TRUE(d->events.copy().empty());
  EXPECT_FALSE(d->last_error.copy());
  EXPECT_EQ(d->last_fetch.load(), 0);
  EXPECT_EQ(d->counter->load(), 0u);
  EXPECT_TRUE(d->wake_tx.try_send({}));
  EXPECT_FALSE(d->wake_tx.try_send({}));  // one pending wake at most
}

TEST(RecordOps, SaturatingSums) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(saturating_add(kMax, kMax), kMax);
  EXPECT_EQ(saturating_add(kMax - 1, std::int64_t(1)), kMax);
  EXPECT_EQ(saturating_add(std::int64_t(2), std::int64_t(3)), 5);
  EXPECT_EQ(saturating_add(~std::uint64_t(0), std::uint64_t(1)), ~std::uint64_t(0));
}

TEST(RecordOps, FolderBytes) {
  auto dir = kivo::testing::test_root() / "ipc-folder";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "empty");
  std::filesystem::create_directories(dir / "sub");
  std::ofstream(dir / "ten.bin") << "0123456789";
  std::ofstream(dir / "sub" / "five.bin") << "01234";
  std::ofstream(dir / "big.bin").close();
  std::filesystem::resize_file(dir / "big.bin", 1 << 20);  // sparse
  std::filesystem::create_symlink(dir / "big.bin", dir / "link.bin");
  std::filesystem::remove(dir / "big.bin");
  std::filesystem::create_directories(dir / "other");
  std::ofstream(dir / "other" / "big.bin").close();
  std::filesystem::resize_file(dir / "other" / "big.bin", 1 << 20);
  std::filesystem::create_symlink(dir / "other" / "big.bin", dir / "link2.bin");
  EXPECT_EQ(sum_folder_bytes(dir), 10);
  EXPECT_EQ(sum_folder_bytes(dir / "missing"), 0);
  EXPECT_EQ(sum_folder_bytes(std::nullopt), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kivo::ipc
