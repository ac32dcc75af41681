// Every bound command called through the real dispatcher on a seeded store, its answer held to the
// type its binder declares (answer checking is on in every test of this program, main.cpp): a
// handler whose answer drifts from its declaration fails here even when no other test calls it.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "command_fixture.hpp"

namespace kivo::desktop::testing {
namespace {

// A value of a declared argument type that every reader takes: what a call gives where the command
// has no row of its own below.
json plain_value(const std::string& type) {
  if (type == "number") return 1;
  if (type == "string") return "";
  if (type == "boolean") return false;
  if (type.ends_with("[]")) return json::array();
  return json::object();
}

// The arguments of the commands the plain values do not carry to an answer on the seeded store.
const std::map<std::string, json> kArguments = {
    {"calendar_test_feed", {{"url", "https://127.0.0.1:9/feed.ics"}}},
    {"create_chat", {{"sources", json::array()}}},
    {"graph_close_fact", {{"fact", 1}, {"to", "2026-01-01"}}},
    {"graph_decide_defect", {{"defect", 1}, {"resolution", "accepted"}}},
    {"graph_decide_pending", {{"pending", 1}, {"action", "confirm"}}},
    {"graph_decide_review", {{"review", 1}, {"action", "keep"}}},
    {"graph_decide_violation", {{"violation", 1}, {"resolution", "accepted"}}},
    {"graph_entity_history", {{"entity", 1}, {"page", 0}, {"per", 10}}},
    {"graph_merge_entities", {{"source", 2}, {"target", 3}}},
    {"graph_resolve_conflict", {{"conflict", 1}, {"action", "keep"}}},
    {"graph_review", {{"queue", "pending"}}},
    {"graph_review_history", {{"page", 0}, {"per", 10}}},
    {"graph_search_entities", {{"query", "Entity"}}},
    {"graph_set_settings", {{"materialize", true}, {"interval", 60}}},
    {"graph_source_extractions", {{"kind", "note"}, {"id", 1}}},
    {"hotkey_probe", {{"code", "ControlRight"}, {"down", false}}},
    {"media_url", {{"relative", "meetings/1/audio/recording.wav"}}},
    {"ontology_decide_proposal", {{"section", "types"}, {"key", "x"}, {"status", "rejected"}}},
    {"ontology_create_entity_type", {{"body", {{"key", "probe_type"}, {"label", "Probe type"}}}}},
    {"ontology_create_relation_type", {{"body", {{"key", "probe_relation"}, {"label", "probe relation"}}}}},
    {"ontology_dismiss_miss", {{"kind", "type"}, {"key", "x"}}},
    {"ontology_entity_instances", {{"type", 1}, {"page", 0}, {"per", 10}}},
    {"ontology_import_preview", {{"name", "pack.json"}, {"text", "{}"}}},
    {"ontology_import_apply", {{"name", "pack.json"}, {"text", "{}"}}},
    {"ontology_restore_miss", {{"kind", "type"}, {"key", "x"}}},
    {"ontology_update_entity_type", {{"type", 1}, {"body", {{"label", "Person"}}}}},
    {"ontology_update_relation_type", {{"relation", 1}, {"body", {{"label", "knows"}}}}},
    {"purge_graph", {{"scope", "all"}}},
    {"purge_meetings", {{"scope", "all"}}},
    {"rename_chat", {{"id", 1}, {"title", "Renamed"}}},
    {"save_dictionary_entry", {{"spoken", "kivo"}, {"written", "Kivo"}, {"enabled", true}}},
    {"save_note", {{"id", 1}, {"title", "Kept"}, {"body", "a note"}}},
    {"search_meetings", {{"query", "Line"}}},
    {"send_chat_message", {{"id", 1}, {"text", "What did we say?"}}},
    {"set_app_category", {{"app", "code.exe"}, {"category", "code"}}},
    {"set_binding", {{"key", "right-alt"}}},
    {"set_call_audio", {{"device", "default"}}},
    {"set_chat_scope", {{"id", 1}, {"scope", "all"}}},
    {"set_chat_sources", {{"id", 1}, {"sources", json::array()}}},
    {"set_dictation_audio_retention", {{"value", "7d"}}},
    {"set_history_retention", {{"value", "30d"}}},
    {"set_meeting_title", {{"id", 1}, {"title", "Renamed meeting"}}},
    {"set_speech_model", {{"id", "sherpa-onnx-nemotron-3.5-asr-streaming-0.6b-1120ms-int8-2026-06-11"}}},
    {"set_language_model", {{"id", "granite-4.2-3b-q4_k_m"}}},
    {"update_snippet", {{"id", 1}, {"phrase", "brb"}, {"expansion", "be right back"}}},
    {"add_dictionary_entry", {{"spoken", "kivo"}, {"written", "Kivo"}}},
    {"add_snippet", {{"phrase", "brb"}, {"expansion", "be right back"}}},
};

// The commands that answer a failure on this store, each with the start of the failure it gives: what
// needs a language model (none is installed in a test), a window or a key hook the headless shell
// does not have, a drive with room, or a record the seeded store does not hold; and the link opener,
// which is given no link so that no browser starts.
const std::map<std::string, std::string> kFailures = {
    {"accept_suggestion", "That suggestion is no longer there."},
    {"answer_chat", "model-missing"},
    {"generate_meeting_notes", "model-missing"},
    {"polish_meeting_transcript", "model-missing"},
    {"send_chat_message", "model-missing"},
    {"ontology_type_resolution_apply", "model-missing"},
    {"ontology_type_resolution_preview", "model-missing"},
    {"start_meeting", "no-model"},
    {"extract_graph_now", "disabled"},
    {"rebuild_graph", "disabled"},
    {"graph_confirm_fact", "not_found"},
    {"graph_reject_fact", "not_found"},
    {"ontology_type_resolution_undo", "not_found"},
    {"ontology_unadopt", "not_found"},
    {"ontology_adopt_predicate", "key_required"},
    {"ontology_adopt_type", "key_required"},
    {"ontology_delete_entity_type", "in_use"},
    {"ontology_delete_relation_type", "in_use"},
    {"ontology_import_apply", "bad_pack"},
    {"ontology_import_preview", "bad_pack"},
    {"nudge_meeting_badge", "there is no recording badge"},
    {"push_to_talk_from_hub", "push-to-talk is not available in this session"},
    {"rescan_workspace", "No folder has been chosen yet."},
    {"set_models_dir", "That drive has 0 MiB free"},
    {"open_external", "only https links can be opened"},
    {"calendar_test_feed", "the feed could not be fetched"},
};

// The commands that remove or end what the others read: called after every other one, in this order.
const std::vector<std::string> kLast = {
    "delete_note",          "delete_chat",    "delete_all_chats",    "delete_dictionary_entry", "delete_snippet",
    "delete_history_entry", "delete_meeting", "purge_meetings",      "purge_dictation_audio",   "clear_history",
    "clear_voice_profile",  "prune_history",  "prune_notifications", "graph_delete_all",        "purge_graph",
    "rebuild_graph",        "quit",
};

struct AnswerTypes : CommandTest {
  void SetUp() override {
    CommandTest::SetUp();
    const std::string seed = std::string(KIVO_SEED_BINARY) + " '" + h->dir.string() +
                             "' notifications=3 history=4 audio=2 meetings=2 chats=2 graph=20 chain=1";
    ASSERT_EQ(std::system(seed.c_str()), 0) << seed;
    exec("INSERT INTO notes (title, body) VALUES ('Kept', 'a note to keep')");
    // No room on any drive: a model install fails before it downloads anything.
    platform::set_disk_free_probe([](std::string_view) { return std::optional<std::uint64_t>(0); });
  }
  void TearDown() override {
    platform::set_disk_free_probe({});
    CommandTest::TearDown();
  }
};

TEST_F(AnswerTypes, EveryCommandAnswersTheTypeItsBinderDeclares) {
  ASSERT_TRUE(ipc::answer_checking());
  window = "main";
  const auto& registry = command_dispatcher().registry();
  std::vector<const ipc::Registry::Entry*> order;
  for (const auto* e : registry.entries())
    if (std::find(kLast.begin(), kLast.end(), e->name) == kLast.end()) order.push_back(e);
  for (const auto& name : kLast) {
    const auto* e = registry.find(name);
    ASSERT_NE(e, nullptr) << name << " is listed but not bound";
    order.push_back(e);
  }
  for (const auto& [name, args] : kArguments) EXPECT_NE(registry.find(name), nullptr) << name << " is not bound";
  std::size_t answered = 0;
  for (const auto* e : order) {
    SCOPED_TRACE(e->name);
    ASSERT_TRUE(e->types.args && e->types.answer) << "declares no arguments or no answer";
    json args = json::object();
    if (auto it = kArguments.find(e->name); it != kArguments.end()) {
      args = it->second;
    } else {
      for (const auto& a : *e->types.args)
        if (!a.optional) args[a.key] = plain_value(a.type);
    }
    const auto r = call(e->name, args);
    const std::string text = r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
    EXPECT_EQ(text.find("answered another type than"), std::string::npos) << text;
    if (auto f = kFailures.find(e->name); f != kFailures.end()) {
      EXPECT_FALSE(r.ok) << "answered " << text << " where " << f->second << " was expected";
      EXPECT_TRUE(text.starts_with(f->second)) << text;
    } else {
      EXPECT_TRUE(r.ok) << args.dump() << " -> " << text;
      answered += r.ok;
    }
  }
  EXPECT_EQ(answered + kFailures.size(), registry.size());
}

}  // namespace
}  // namespace kivo::desktop::testing
