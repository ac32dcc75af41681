// Golden answers of the records the commands return.
#include "kivo/ipc/records.hpp"

#include <limits>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kivo/core/guarded.hpp"
#include "kivo/ipc/dispatch.hpp"
#include "kivo/ipc/types.hpp"

namespace kivo::ipc {
namespace {

// A record with the less common field forms: a 32-bit score, a pair, and a stored document whose
// shape the program does not fix.
struct Scored {
  float score = 0;
  std::optional<float> distance;
  std::vector<std::pair<std::string, std::uint64_t>> counted;
  std::vector<nlohmann::json> payloads;
};
// One member list serves two readers: the JSON writer behind answer_value and the type text
// collected in TypeCatalog. The order of the calls is the order of the keys in both outputs, so
// moving or renaming a line here changes both expected texts in the last test.
template <class F>
void describe(F& f, Scored& s) {
  f.record("Scored");
  f("score", s.score);
  f("distance", s.distance);
  f("counted", s.counted);
  f("payloads", s.payloads);
}

// Folds a failure into the returned text, so a test can compare a refusal with the same EXPECT_EQ
// as an answer, and an unexpected failure prints its reason in the mismatch.
template <class T>
std::string json_of(const T& record) {
  auto a = answer_record(record);
  return a ? a->text : "error: " + a.error();
}

// The comparison is on the whole text, so it pins key order as well as values. Optional settings
// that hold nothing must appear as null rather than be left out. A new setting or a changed
// default has to be entered here too.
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
  // Negative coordinates must survive with their sign, and a missing width beside a present height
  // shows that each optional is written on its own.
  s.window = {-20, -5, std::nullopt, 900, true};
  s.history_retention = Retention::keep_forever();
  s.vibe.apps = {{"code.exe", AppClass::editor, std::nullopt},
                 {"wt.exe", AppClass::terminal, IdentifierStyle::screaming_snake}};
  s.insights.apps = {{"mail.exe", AppCategoryKind::mail}};
  Guarded<Settings> shared(s);
  Settings copy = shared.copy();
  // Empties the live list after the copy was taken. If the copy shared storage with it, the two
  // apps expected below would be gone.
  shared.with([](Settings& live) { live.vibe.apps.clear(); });
  // ordered_json keeps the members as they were written. Plain nlohmann::json sorts keys, so the
  // window would dump with height first and the comparison would fail.
  auto j = nlohmann::ordered_json::parse(json_of(copy));
  EXPECT_EQ(j["window"].dump(), R"({"x":-20,"y":-5,"width":null,"height":900,"maximized":true})");
  EXPECT_EQ(j["history_retention"], "forever");
  EXPECT_EQ(
      j["vibe"]["apps"].dump(),
      R"([{"app":"code.exe","class":"editor","style":null},{"app":"wt.exe","class":"terminal","style":"screaming-snake"}])");
  EXPECT_EQ(j["insights"].dump(), R"({"apps":[{"app":"mail.exe","category":"mail"}]})");
  // Counts top-level keys only: a group such as vibe or meeting is one of the 30, however many
  // members it has.
  EXPECT_EQ(j.size(), 30u);

  // The byte 0xFF cannot occur in UTF-8. A path that holds it makes the whole record fail, with no
  // partial JSON, whereas free-form documents get a replacement character.
  s.vibe.workspace = std::filesystem::path("/w/\xFF");
  EXPECT_EQ(json_of(s), "error: path contains invalid UTF-8 characters");
}

TEST(Records, DictionarySnippetAndNote) {
  store::DictionaryEntry same{1, "kivo", "Kivo", "kivo", true, "2026-01-01 00:00:00", "2026-01-02 03:04:05"};
  store::DictionaryEntry other{2, "jason", "JSON", "jason", false, "c", "u"};
  // The spoken form spells its last letter as e plus the combining accent U+0301 (CC 81), the
  // written form as the single character U+00E9 (C3 A9). A bytewise or merely case-blind
  // comparison would call this a correction.
  store::DictionaryEntry composed{3, "cafe\xCC\x81", "Caf\xC3\xA9", "k", true, "c", "u"};
  EXPECT_EQ(
      json_of(dictionary_entry_from_row(same)),
      R"({"id":1,"spoken":"kivo","written":"Kivo","enabled":true,"correction":false,"updated_at":"2026-01-02 03:04:05"})");
  EXPECT_TRUE(dictionary_entry_from_row(other).correction);
  EXPECT_FALSE(dictionary_entry_from_row(composed).correction);  // only composition and case differ

  store::SnippetEntry snip{4, "my address", "key", "1 Main St\n", false, "c", "u"};
  EXPECT_EQ(json_of(snip),
            R"({"id":4,"phrase":"my address","expansion":"1 Main St\n","enabled":false,"updated_at":"u"})");
  // Unlike the snippet and dictionary answers, a note's answer also carries created_at. The empty
  // title stays an empty string and does not become null.
  store::NoteRecord note{5, "", "body \"x\"", "c", "u"};
  EXPECT_EQ(json_of(note), R"({"id":5,"title":"","body":"body \"x\"","created_at":"c","updated_at":"u"})");
  // An empty list must still give a complete array. The callback has to close what it opens.
  std::vector<DictionaryEntryView> none;
  auto list = write_answer([&](JsonWriter& w) {
    w.begin_array();
    for (const auto& e : none) write_json(w, e);
    w.end_array();
  });
  EXPECT_EQ(list->text, "[]");
}

TEST(Records, VoiceProfileLists) {
  // Both rows end in false, yet the first is expected to come out as explicit and the second not:
  // the row with the dictionary signal counts as explicit, the observed one does not.
  store::ProfileTerm dict{1, "Kivo", "editor", 9, "a", "b", store::ProfileSignal::dictionary, false};
  store::ProfileTerm seen{2, "ggml", "terminal", 3, "a", "b", store::ProfileSignal::observed, false};
  std::vector<ProfileTermView> terms = {profile_term_from_row(dict), profile_term_from_row(seen)};
  std::vector<store::ProfileClassSummary> classes = {{"editor", 1, 1}, {"terminal", 1, 0}};
  // The two helpers each write a key with its array, so they need an object already open around
  // them. Their call order sets the key order.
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
  // Fields left unset differ in form: the filler set becomes null, but the stage list becomes an
  // empty array, so a reader can loop over it without a null check.
  text::TextPipelineInfo empty;
  empty.app_class = "prose";
  empty.workspace = std::filesystem::path("/src");
  EXPECT_EQ(nlohmann::json::parse(json_of(empty))["filler_set"], nullptr);
  EXPECT_EQ(nlohmann::json::parse(json_of(empty))["workspace"], "/src");
  EXPECT_EQ(nlohmann::json::parse(json_of(empty))["stages"].dump(), "[]");
}

TEST(Records, WorkspaceScanAndBindingChoices) {
  // A scan without a folder still writes the full harvest object with zeros; only the folder is
  // null.
  EXPECT_EQ(json_of(WorkspaceScan{}),
            R"({"folder":null,"harvest":{"files":0,"skipped":0,"symbols":0,"truncated":false,"millis":0}})");
  EXPECT_EQ(json_of(WorkspaceScan{std::filesystem::path("/w"), {5, 1, 9, true, 12}}),
            R"({"folder":"/w","harvest":{"files":5,"skipped":1,"symbols":9,"truncated":true,"millis":12}})");
  BindingChoices b{PushToTalkKey::f13, {{"right-ctrl", std::nullopt}, {"f13", "Needs a key that sends F13."}}};
  EXPECT_EQ(
      json_of(b),
      R"({"current":"f13","options":[{"id":"right-ctrl","warning":null},{"id":"f13","warning":"Needs a key that sends F13."}]})");
}

// A 32-bit score comes out as written, not widened; a pair as a two-item array; a free-form document
// as it is (bad UTF-8 replaced), and their types say so.
TEST(Records, ThirtyTwoBitScoresPairsAndFreeFormDocuments) {
  Scored s;
  // Widened to double, 0.8F would print as about 0.800000011920929, so the expected 0.8 shows that
  // the shortest 32-bit form is used.
  s.score = 0.8F;
  // JSON has no infinity, so this present value is written as null, just like an empty optional.
  s.distance = std::numeric_limits<float>::infinity();
  s.counted = {{"http://x/a#b", 3}};
  // The first document's keys come out as key, label, n because nlohmann::json sorts them on
  // parsing. In the last one, C3 opens a two-byte character that never ends, and EF BF BD, the
  // encoding of U+FFFD, takes its place.
  s.payloads = {nlohmann::json::parse(R"({"label":"Vendor","key":"v","n":[1,2.5,null]})"), nlohmann::json(nullptr),
                nlohmann::json("caf\xC3")};
  EXPECT_EQ(answer_value(s)->text,
            R"({"score":0.8,"distance":null,"counted":[["http://x/a#b",3]],)"
            R"("payloads":[{"key":"v","label":"Vendor","n":[1,2.5,null]},null,"caf)" "\xEF\xBF\xBD" R"("]})");
  // A quarter is exact in binary, so comparing it with a double needs no tolerance.
  s.distance = 0.25F;
  EXPECT_EQ(nlohmann::json::parse(answer_value(s)->text)["distance"], 0.25);

  TypeCatalog catalog;
  // Returns just the name and, on the way, enters the record's body in the catalog, along with the
  // JsonValue type its payloads refer to. It must therefore run before the lookups below, since
  // at() throws on a missing name.
  EXPECT_EQ(type_text<Scored>(catalog), "Scored");
  EXPECT_EQ(catalog.records.at("Scored"),
            "{ score: number; distance: number | null; counted: ([string, number])[]; payloads: JsonValue[]; }");
  EXPECT_EQ(catalog.records.at("JsonValue"),
            "null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue }");
}

}  // namespace
}  // namespace kivo::ipc
