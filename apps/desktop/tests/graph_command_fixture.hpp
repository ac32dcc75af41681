#pragma once
// The graph commands' fixture: the command fixture with a small graph in its real database, every call
// made through the real dispatcher (from the main window unless a test says otherwise) and the change
// notices on `kivo://graph` recorded in order.
#include <mutex>
#include <string>
#include <vector>

#include "command_fixture.hpp"

namespace kivo::desktop::testing {

// Two classes, a functional relation and an attribute; Ada works at Acme (confidence 0.8, read in a
// note) and her favourite colour is blue; "acme" is a namesake of Acme without a class; one pending
// fact waits in the note's chunk.
inline constexpr const char* kGraphFixture = R"sql(
INSERT INTO entity_types (id, key, label, color_index, shape) VALUES (1, 'person', 'Person', 3, 'circle'),
  (2, 'organization', 'Organization', 5, 'square');
INSERT INTO relation_types (id, key, label, functional, temporal) VALUES (1, 'works_at', 'works at', 1, 'state');
INSERT INTO relation_types (id, key, label, kind, datatype) VALUES (2, 'favourite_colour', 'favourite colour',
  'attribute', 'text');
INSERT INTO relation_type_domains VALUES (1, 1), (2, 1);
INSERT INTO relation_type_ranges VALUES (1, 2);
INSERT INTO entities (id, type_id, canonical_name) VALUES (2, 1, 'Ada'), (3, 2, 'Acme'), (4, NULL, 'acme');
INSERT INTO notes (id, title, body) VALUES (1, '  Work  ', 'Ada works at Acme.');
INSERT INTO graph_chunks (id, source_kind, source_id, seq, text, text_hash)
  VALUES (1, 'note', 1, 0, 'Ada works at Acme.', 'c1');
INSERT INTO facts (id, subject_id, predicate_id, object_id, confidence, valid_from, valid_from_precision)
  VALUES (1, 2, 1, 3, 0.8, '2021-03-01', 'month');
INSERT INTO facts (id, subject_id, predicate_id, object_value, confidence) VALUES (2, 2, 2, '"blue"', 0.5);
INSERT INTO fact_evidence (fact_id, chunk_id, quote, source_kind, source_id) VALUES (1, 1, 'works at', 'note', 1);
INSERT INTO pending_facts (id, subject_id, predicate_id, object_id, chunk_id, confidence)
  VALUES (10, 2, 1, 4, 1, 0.6);
)sql";

struct GraphCommandTest : CommandTest {
  struct Notices {
    std::mutex mu;
    std::vector<std::string> kinds;
  };
  std::shared_ptr<Notices> notices = std::make_shared<Notices>();

  void SetUp() override {
    CommandTest::SetUp();
    window = "main";
    script(kGraphFixture);
    h->handle.listen("kivo://graph", [n = notices](std::string_view, const nlohmann::ordered_json& payload) {
      std::lock_guard lk(n->mu);
      n->kinds.push_back(payload.value("kind", std::string("?")));
    });
  }

  // The notices sent since the last look.
  std::vector<std::string> take_notices() {
    std::lock_guard lk(notices->mu);
    return std::exchange(notices->kinds, {});
  }

  // The answer as the page receives it, byte for byte.
  std::string text(std::string_view name, const json& args = json::object()) {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.value.dump();
    return r.json_text();
  }
  // The error text of a call from a window other than the main one.
  std::string err_elsewhere(std::string_view name, const json& args) {
    auto r = invoke_handler(h->handle, name, args, "hud");
    EXPECT_FALSE(r.ok) << name << " answered " << r.value.dump();
    return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
  }
  // Several statements at once.
  void script(const std::string& sql) {
    auto db = h->state->store.lock();
    auto r = db->execute_batch(sql);
    ASSERT_TRUE(r) << r.error().message();
  }
  std::int64_t count(std::string_view sql) {
    auto db = h->state->store.lock();
    auto n = db->query_int(sql, {});
    EXPECT_TRUE(n) << sql;
    return n ? *n : -1;
  }
};

}  // namespace kivo::desktop::testing
