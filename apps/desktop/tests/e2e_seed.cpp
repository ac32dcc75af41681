// Seeds a data folder's database for the browser tests before the program starts on it:
//   kivo-e2e-seed <data folder> [notifications=N] [history=N] [long=N] [audio=N] [meetings=N]
// Notifications cycle through the kinds; the newest one's body holds markup that the page must show
// as text.
// History rows are numbered "Dictation number N ..." so a test can find any of them; audio=N gives
// the N newest rows a kept recording (a half-second 440 Hz tone under dictations/).
// Meetings are "Meeting number N" with twelve lines two seconds apart ("Line J of meeting N ..."), a
// paused gap of 125 s and a hidden synthetic-audio gap, attendees, and a 30 s stereo recording; the
// first one also has ready notes with action items and topics.
// meeting-notice=N: a "Notes ready" notification about meeting N, its body the meeting's title.
// Chats are untitled, each with a question and an answer of a paragraph and two lists.
// A graph of N entities ("Entity K", classes of the built-in ontology in turn) joined into a tree
// with one more fact each, every other fact dated; beside it "Ada Lovelace" twice (a duplicate to
// review), a pending fact, a temporal conflict, a low-confidence fact, a fact stated only by an older
// version of its note, a self-loop violation and an ontology defect, so each review queue has a card;
// every other fact is read from one note.
// chain adds three places joined by a transitive relation, one of the two facts of low confidence.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/llm/notes.hpp"
#include "kivo/store/chats.hpp"
#include "kivo/store/database.hpp"
#include "kivo/store/graph/ontology_seed.hpp"
#include "kivo/store/history.hpp"
#include "kivo/store/meeting_jobs.hpp"
#include "kivo/store/meetings.hpp"
#include "kivo/store/notifications.hpp"
#include "kivo/store/paths.hpp"

namespace {

int fail(std::string_view what, std::string_view why) {
  std::fprintf(stderr, "kivo-e2e-seed: %.*s: %.*s\n", int(what.size()), what.data(), int(why.size()), why.data());
  return 1;
}

// A 16 kHz 16-bit PCM WAV file of a tone: mono by default, or both channels alike.
bool write_tone(const std::filesystem::path& path, std::uint32_t n = 8000, std::uint16_t channels = 1) {
  constexpr std::uint32_t rate = 16000;
  std::vector<std::int16_t> samples(std::size_t(n) * channels);
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint16_t c = 0; c < channels; ++c)
      samples[std::size_t(i) * channels + c] = std::int16_t(8000 * std::sin(2 * 3.14159265358979 * 440 * i / rate));
  n *= channels;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + n * 2);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * 2 * channels);
  u16(std::uint16_t(2 * channels));
  u16(16);
  out.write("data", 4);
  u32(n * 2);
  out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(n * 2));
  return bool(out);
}

}  // namespace

constexpr const char* kUsage =
    "usage: kivo-e2e-seed <data folder> [KIND=N ...]\n"
    "Seeds the database of a data folder for the browser tests. KIND is one of notifications, history,\n"
    "long, audio, meetings, chats, graph, chain, meeting-notice; N is a count (at least 12 for graph).\n";

constexpr std::string_view kKinds[] = {"notifications", "history", "long",  "audio",         "meetings",
                                       "chats",         "graph",   "chain", "meeting-notice"};

// A KIND=N argument: the kind and the count, or none when it is not one.
std::optional<std::pair<std::string_view, int>> seed_argument(std::string_view arg) {
  const auto eq = arg.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view key = arg.substr(0, eq);
  const std::string_view value = arg.substr(eq + 1);
  int n = 0;
  auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || p != value.data() + value.size() || n < 0) return std::nullopt;
  if (std::find(std::begin(kKinds), std::end(kKinds), key) == std::end(kKinds)) return std::nullopt;
  return std::pair{key, n};
}

// The review cards of a graph seed are about Entity 2 to Entity 12, so a smaller graph has no room
// for them.
constexpr int kLeastGraph = 12;

int main(int argc, char** argv) {
  using namespace kivo::store;
  for (int i = 1; i < argc; ++i)
    if (std::string_view a = argv[i]; a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Every argument is read before anything is made, so a mistake leaves no folder behind.
  if (argv[1][0] == '-' || argv[1][0] == '\0') {
    std::fprintf(stderr, "kivo-e2e-seed: the first argument is the data folder, not %s\n%s",
                 argv[1][0] ? argv[1] : "an empty text", kUsage);
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    const auto arg = seed_argument(argv[i]);
    if (!arg) {
      std::fprintf(stderr, "kivo-e2e-seed: %s is not KIND=N\n%s", argv[i], kUsage);
      return 2;
    }
    if (arg->first == "graph" && arg->second < kLeastGraph) {
      std::fprintf(stderr,
                   "kivo-e2e-seed: %s is too small: a graph has at least %d entities, as its review cards need\n",
                   argv[i], kLeastGraph);
      return 2;
    }
  }
  auto db = open_database(database_path(argv[1]));
  if (!db) return fail("open", db.error().message());
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto [key, n] = *seed_argument(arg);
    if (key == "notifications") {
      const NotificationKind kinds[] = {NotificationKind::model, NotificationKind::microphone,
                                        NotificationKind::injection, NotificationKind::meeting};
      for (int k = 0; k < n; ++k) {
        const std::string title = "Notice number " + std::to_string(k + 1);
        const std::string body = k == n - 1 ? "<img src=x onerror=\"document.title='injected'\"><b>bold</b>"
                                            : "Body of notice " + std::to_string(k + 1);
        auto r = insert_notification(*db, kinds[k % 4], title, body);
        if (!r) return fail("notification", r.error().message());
      }
    } else if (key == "history") {
      for (int k = 0; k < n; ++k) {
        NewHistoryEntry e;
        e.text = "Dictation number " + std::to_string(k + 1) + (k % 2 ? " about the budget" : " about the garden");
        e.target_app = k % 3 ? "notepad.exe" : "code.exe";
        e.duration_ms = 1000 + 10 * k;
        auto r = insert_history_entry(*db, e);
        if (!r) return fail("history", r.error().message());
      }
    } else if (key == "long") {
      // Dictations longer than a row shows: their ends are read only where the whole text is.
      for (int k = 0; k < n; ++k) {
        NewHistoryEntry e;
        e.text = "Long dictation number " + std::to_string(k + 1) +
                 " goes on about the garden, the budget, the meeting on Tuesday and what was agreed there, "
                 "the roses by the fence and the cost of the new shed, and it ends here with the word "
                 "marigold.";
        e.target_app = "notes.exe";
        e.duration_ms = 30000;
        auto r = insert_history_entry(*db, e);
        if (!r) return fail("history", r.error().message());
      }
    } else if (key == "audio") {
      auto page = list_history_page(*db, HistoryPageRequest{std::nullopt, std::uint32_t(n)});
      if (!page) return fail("history", page.error().message());
      std::filesystem::create_directories(std::filesystem::path(argv[1]) / "dictations");
      for (const auto& e : page->entries) {
        const std::string rel = dictation_audio_rel_path(e.id);  // the name a dictation keeps
        if (!write_tone(std::filesystem::path(argv[1]) / rel)) return fail("audio", rel);
        auto r = set_history_audio_file(*db, e.id, rel);
        if (!r) return fail("audio", r.error().message());
      }
    } else if (key == "meetings") {
      for (int k = 1; k <= n; ++k) {
        auto id =
            insert_meeting(*db, NewMeeting{"m-seed-" + std::to_string(k), "seed", "seed", {}, {}, {}, {}, {}, false});
        if (!id) return fail("meeting", id.error().message());
        const std::string dir = "meetings/" + std::to_string(*id) + "/audio";
        std::filesystem::create_directories(std::filesystem::path(argv[1]) / dir);
        if (!write_tone(std::filesystem::path(argv[1]) / dir / "recording.wav", 16000 * 30, 2))
          return fail("audio", dir);
        bool ok = bool(set_meeting_audio_dir(*db, *id, dir)) && bool(set_meeting_attendees(*db, *id, "Ana, Bo")) &&
                  bool(update_meeting_title(*db, *id, "Meeting number " + std::to_string(k)));
        for (int j = 1; ok && j <= 12; ++j)
          ok = bool(insert_meeting_segment(*db, *id,
                                           {j % 2 ? "mic" : "system", j % 2 ? "you" : "them",
                                            "Line " + std::to_string(j) + " of meeting " + std::to_string(k) +
                                                (j == 7 ? " about the lighthouse" : " about the budget"),
                                            std::int64_t(j - 1) * 2000, std::int64_t(j - 1) * 2000 + 1500}));
        ok = ok && bool(insert_meeting_gap(*db, *id, {"paused", std::nullopt, 24000, 149000, std::nullopt, false})) &&
             bool(insert_meeting_gap(*db, *id,
                                     {"synthetic-audio", std::string("system"), 0, 4000, std::nullopt, false})) &&
             bool(mark_meeting_finished(*db, *id, 30000));
        // The recording's size, as a finished meeting stores it (the storage totals read it).
        std::error_code size_error;
        const auto bytes =
            std::filesystem::file_size(std::filesystem::path(argv[1]) / dir / "recording.wav", size_error);
        MeetingMediaSummary media;
        media.audio_bytes = static_cast<std::int64_t>(bytes);
        ok = ok && !size_error && bool(store_meeting_media(*db, *id, media));
        if (ok && k == 1) {
          kivo::llm::Notes notes;
          notes.summary = "The team agreed the budget for the spring.";
          notes.topics = {"Budget", "Lighthouse"};
          notes.decisions = {"Keep the spring budget"};
          notes.action_items = {{kivo::llm::ActionOwner::you, "Send the deck", std::string("Friday")},
                                {kivo::llm::ActionOwner::them, "Book the room", std::nullopt}};
          ok = bool(queue_meeting_notes_job(*db, *id, "manual")) &&
               bool(complete_meeting_notes_job(*db, *id, kivo::llm::serialize_meeting_notes(notes), "seed", "seed",
                                               "spoken"));
        }
        if (!ok) return fail("meeting", "a record could not be written");
      }
    } else if (key == "meeting-notice") {
      auto title = db->query_text("SELECT COALESCE(title, 'A meeting') FROM meetings WHERE id = ?1", {n});
      if (!title) return fail("meeting-notice", title.error().message());
      auto r = insert_notification(*db, NotificationKind::meeting, "Notes ready", *title, n);
      if (!r || r->meeting_id != n) return fail("meeting-notice", "the notification names no meeting");
    } else if (key == "chats") {
      for (int k = 1; k <= n; ++k) {
        auto id = insert_chat(*db, {});
        if (!id) return fail("chat", id.error().message());
        const std::string answer = "Here is what chat " + std::to_string(k) +
                                   " found:\n1. The budget holds\n2) The room is booked\n- Send the deck";
        if (!insert_chat_message(*db, *id, "user", "What did we decide?", "done", "", std::nullopt) ||
            !insert_chat_message(*db, *id, "assistant", answer, "done", "seed", std::nullopt))
          return fail("chat", "a message could not be written");
      }
    } else if (key == "graph") {
      if (auto seeded = graph::seed_builtin_ontology(*db); !seeded) return fail("graph", seeded.error().message());
      const std::string sql = R"sql(
CREATE TEMP TABLE seed_base AS SELECT coalesce(max(id), 0) AS b FROM entities;
CREATE TEMP TABLE seed_types AS SELECT row_number() OVER (ORDER BY id) - 1 AS i, id FROM entity_types
  WHERE id IN (SELECT id FROM entity_types ORDER BY id LIMIT 8);
CREATE TEMP TABLE seed_relations AS SELECT row_number() OVER (ORDER BY id) - 1 AS i, id FROM relation_types
  WHERE kind = 'relation' AND functional = 0 AND is_transitive = 0 AND is_symmetric = 0 AND inverse_of IS NULL
  AND sub_property_of IS NULL;
WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < )sql" +
                              std::to_string(n) + R"sql()
INSERT INTO entities (id, type_id, canonical_name, created_at, updated_at)
SELECT (SELECT b FROM seed_base) + n, t.id, 'Entity ' || n, '2024-01-01 00:00:00', '2024-01-01 00:00:00' FROM k
  JOIN seed_types t ON t.i = k.n % (SELECT count(*) FROM seed_types);
CREATE TEMP TABLE seed_entities AS SELECT id, id - (SELECT b FROM seed_base) AS x, (SELECT b FROM seed_base) AS b,
  (SELECT count(*) FROM entities WHERE id > (SELECT b FROM seed_base)) AS total FROM entities WHERE id > (SELECT b FROM seed_base);
INSERT INTO facts (subject_id, predicate_id, object_id, valid_from, valid_from_precision, confidence, recorded_at)
SELECT e.id, r.id, e.b + CASE WHEN j = 0 THEN e.x / 2 ELSE (e.x * 37) % e.total + 1 END,
       CASE WHEN e.x % 2 = 0 THEN date('2019-01-01', '+' || ((e.x * 13 + j * 101) % 2500) || ' days') END,
       CASE WHEN e.x % 2 = 0 THEN 'day' END, 0.95, '2024-02-01 00:00:00'
FROM seed_entities e CROSS JOIN (SELECT 0 AS j UNION ALL SELECT 1)
  JOIN seed_relations r ON r.i = (e.x + j) % (SELECT count(*) FROM seed_relations)
WHERE e.x > 1 AND (j = 0 OR (e.x * 37) % e.total + 1 <> e.x);
DROP TABLE seed_relations;
DROP TABLE seed_types;
DROP TABLE seed_entities;
)sql";
      if (auto r = db->execute_batch(sql); !r) return fail("graph", r.error().message());
      const std::string review = R"sql(
INSERT INTO notes (title, body, updated_at) VALUES ('Graph notes', 'Ada Lovelace works with Entity 2.', '2024-03-01 10:00:00');
INSERT INTO graph_chunks (source_kind, source_id, seq, text, text_hash)
  VALUES ('note', (SELECT max(id) FROM notes), 0, 'Ada Lovelace works with Entity 2.', 'seed');
INSERT INTO entities (type_id, canonical_name, disambiguator) VALUES
  ((SELECT id FROM entity_types ORDER BY id LIMIT 1), 'Ada Lovelace', 'the mathematician'),
  ((SELECT id FROM entity_types ORDER BY id LIMIT 1), 'Ada Lovelace', 'the ship');
INSERT INTO resolution_reviews (left_id, right_id, score, reason, stage)
  VALUES ((SELECT max(id) - 1 FROM entities), (SELECT max(id) FROM entities), 0.62, 'ambiguous_name', 'human');
INSERT INTO facts (subject_id, predicate_id, object_id, confidence)
  VALUES ((SELECT max(id) - 1 FROM entities), (SELECT min(id) FROM relation_types WHERE kind = 'relation'), (SELECT b FROM seed_base) + 2, 1.0);
INSERT INTO fact_evidence (fact_id, chunk_id, quote, proposed_predicate, source_kind, source_id)
  VALUES ((SELECT max(id) FROM facts), (SELECT max(id) FROM graph_chunks), 'Ada Lovelace works with Entity 2', 'works with',
          'note', (SELECT max(id) FROM notes));
INSERT INTO pending_facts (subject_id, predicate_id, object_id, quote, chunk_id, confidence)
  VALUES ((SELECT b FROM seed_base) + 3, (SELECT min(id) FROM relation_types WHERE kind = 'relation'), (SELECT b FROM seed_base) + 4, '[2024-03-01] Entity 3 met Entity 4',
          (SELECT max(id) FROM graph_chunks), 0.6);
INSERT INTO facts (subject_id, predicate_id, object_id, confidence) VALUES ((SELECT b FROM seed_base) + 5, (SELECT min(id) FROM relation_types
  WHERE kind = 'relation'), (SELECT b FROM seed_base) + 6, 0.4);
INSERT INTO facts (subject_id, predicate_id, object_id, valid_from, valid_from_precision, confidence) VALUES
  ((SELECT b FROM seed_base) + 7, (SELECT min(id) FROM relation_types WHERE kind = 'relation'), (SELECT b FROM seed_base) + 8, '2022-05-01', 'day', 0.9),
  ((SELECT b FROM seed_base) + 7, (SELECT min(id) FROM relation_types WHERE kind = 'relation'), (SELECT b FROM seed_base) + 9, NULL, NULL, 0.9),
  ((SELECT b FROM seed_base) + 10, (SELECT min(id) FROM relation_types WHERE kind = 'relation'), (SELECT b FROM seed_base) + 10, NULL, NULL, 0.9);
INSERT INTO fact_conflicts (old_fact_id, new_fact_id, reason) VALUES ((SELECT max(id) - 2 FROM facts), (SELECT max(id) - 1 FROM facts), 'no_time');
INSERT INTO axiom_violations (kind, left_fact, right_fact, path) VALUES ('self_loop', (SELECT max(id) FROM facts), (SELECT max(id) FROM facts), '[]');
INSERT INTO ontology_defects (kind, subject, other) VALUES ('inverse_not_mutual', (SELECT min(id) FROM relation_types), (SELECT max(id) FROM relation_types));
INSERT INTO graph_chunks (source_kind, source_id, seq, text, text_hash, superseded_at)
  VALUES ('note', (SELECT max(id) FROM notes), 1, 'Entity 11 knew Entity 12.', 'seed-old', '2024-03-02 00:00:00');
INSERT INTO facts (subject_id, predicate_id, object_id, confidence) VALUES
  ((SELECT b FROM seed_base) + 11, (SELECT min(id) FROM relation_types WHERE kind = 'relation'), (SELECT b FROM seed_base) + 12, 0.9);
INSERT INTO fact_evidence (fact_id, chunk_id, quote, source_kind, source_id)
  VALUES ((SELECT max(id) FROM facts), (SELECT max(id) FROM graph_chunks), 'Entity 11 knew Entity 12', 'note', (SELECT max(id) FROM notes));
INSERT INTO fact_evidence (fact_id, chunk_id, quote, source_kind, source_id)
  SELECT f.id, (SELECT min(id) FROM graph_chunks), 'as the notes say', 'note', (SELECT max(id) FROM notes) FROM facts f
  WHERE NOT EXISTS (SELECT 1 FROM fact_evidence e WHERE e.fact_id = f.id);
DROP TABLE seed_base;
)sql";
      if (auto r = db->execute_batch(review); !r) return fail("graph", r.error().message());
    } else if (key == "chain") {
      // "Desk" located in "Office" (a low-confidence fact) located in "City": the reasoner derives
      // Desk located in City from the two. Run after a graph seed, whose ontology it uses.
      const std::string chain = R"sql(
INSERT INTO entities (type_id, canonical_name) VALUES
  ((SELECT id FROM entity_types WHERE key = 'place'), 'Desk'),
  ((SELECT id FROM entity_types WHERE key = 'place'), 'Office'),
  ((SELECT id FROM entity_types WHERE key = 'place'), 'City');
INSERT INTO facts (subject_id, predicate_id, object_id, confidence) VALUES
  ((SELECT id FROM entities WHERE canonical_name = 'Desk'), (SELECT id FROM relation_types WHERE key = 'located_in'),
   (SELECT id FROM entities WHERE canonical_name = 'Office'), 0.3),
  ((SELECT id FROM entities WHERE canonical_name = 'Office'), (SELECT id FROM relation_types WHERE key = 'located_in'),
   (SELECT id FROM entities WHERE canonical_name = 'City'), 0.95);
INSERT INTO fact_evidence (fact_id, chunk_id, quote, source_kind, source_id)
  SELECT f.id, (SELECT min(id) FROM graph_chunks), 'as the notes say', 'note', (SELECT max(id) FROM notes) FROM facts f
  WHERE NOT EXISTS (SELECT 1 FROM fact_evidence e WHERE e.fact_id = f.id);
)sql";
      if (auto r = db->execute_batch(chain); !r) return fail("chain", r.error().message());
    } else {
      return fail("argument", arg);
    }
  }
  return 0;
}
