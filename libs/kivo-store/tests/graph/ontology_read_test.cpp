// The ontology read model, misses, proposals and refinement pairs, the prompt ontology and the fact
// signature checks, over a real migrated database.
#include <algorithm>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "kivo/store/graph/ontology.hpp"
#include "kivo/store/graph/ontology_misses.hpp"
#include "kivo/store/graph/prompt_ontology.hpp"
#include "kivo/store/graph/signature.hpp"

#include "../test_support.hpp"
#include "graph_support.hpp"

namespace kivo::store::graph {
namespace {

using store::testing::fresh_db;
using testing::StatementRecorder;

// Takes its argument by value, so a const result can be passed and the reader's own list stays as
// it was. It is used where the order of ids is not part of the expectation; lists compared without
// it, such as those of the hierarchy walks, are expected in exactly the order written.
std::vector<std::int64_t> sorted(std::vector<std::int64_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// person(1) <- engineer(3) (primary) and engineer <- staff(4) (not primary); organization(2) <- company(5).
constexpr const char* kSmallOntology = R"sql(
INSERT INTO entity_types (id, key, label, color_index, shape, builtin, description) VALUES
  (1, 'person', 'beta', 3, 'square', 1, 'A human.'), (2, 'organization', 'Alpha', 4, 'circle', 0, ''),
  (3, 'engineer', 'Engineer', 5, 'circle', 0, 'Builds.'), (4, 'staff', 'engineer', 6, 'circle', 0, ''),
  (5, 'company', 'Company', 7, 'circle', 0, '');
INSERT INTO entity_type_parents (child_id, parent_id, is_primary) VALUES (3, 1, 1), (3, 4, 0), (5, 2, 0);
INSERT INTO entity_type_disjoint (a_id, b_id) VALUES (1, 2), (2, 1);
INSERT INTO relation_types (id, key, label, kind, temporal) VALUES (1, 'works_at', 'works at', 'relation', 'state');
INSERT INTO relation_types (id, key, label, kind, temporal, datatype, unit, functional)
  VALUES (2, 'headcount', 'headcount', 'attribute', 'state', 'number', 'people', 1);
INSERT INTO relation_types (id, key, label) VALUES (3, 'about', 'About');
INSERT INTO relation_type_domains VALUES (1, 1), (2, 2), (2, 5);
INSERT INTO relation_type_ranges VALUES (1, 2);
INSERT INTO entities (id, type_id, canonical_name) VALUES (2, 3, 'bob'), (3, 3, 'Ann'), (4, 3, 'carl'), (5, 2, 'Acme');
UPDATE entities SET merged_into = 3 WHERE id = 4;
INSERT INTO facts (id, subject_id, predicate_id, object_id) VALUES (1, 2, 1, 5), (2, 3, 1, 5), (3, 2, 1, 2);
INSERT INTO facts (id, subject_id, predicate_id, object_id, invalidated_at) VALUES (4, 2, 1, 5, datetime('now'));
)sql";

// A migrated database that has not been seeded holds no classes and no relations. The readers
// answer that with empty containers and not with an error, so a caller needs no separate case for
// a store before its first seed.
TEST(OntologyRead, EmptyOntologyListsNothing) {
  auto db = fresh_db();
  EXPECT_TRUE(V(list_entity_types(db)).empty());
  EXPECT_TRUE(V(list_relation_types(db)).empty());
  EXPECT_TRUE(V(list_relation_type_keys(db)).empty());
  EXPECT_TRUE(V(map_entity_type_ids(db)).empty());
  const auto p = V(load_prompt_ontology(db));
  EXPECT_TRUE(p.classes.empty() && p.relations.empty() && p.attribute_lines.empty() && p.pinned.empty());
}

// The listing sorts by label without regard to case, then by key. The labels Alpha, beta, Company,
// Engineer and engineer therefore give the positions 0 organization, 1 person, 2 company, 3
// engineer and 4 staff, and the indices further down rely on them. A label changed in
// kSmallOntology moves these positions.
TEST(OntologyRead, ClassListingCarriesLinksUsageAndCaseFoldedOrder) {
  auto db = fresh_db();
  ASSERT_OK(db.execute_batch(kSmallOntology));
  const auto classes = V(list_entity_types(db));
  std::vector<std::string> keys;
  for (const auto& c : classes) keys.push_back(c.key);
  // "Alpha" before "beta"; "Engineer" and "engineer" fold equal and go by key.
  EXPECT_EQ(keys, (std::vector<std::string>{"organization", "person", "company", "engineer", "staff"}));

  // Class 3 has two parent rows, to 1 and to 4, and both belong in parents, while primary_parent
  // takes only the one flagged is_primary. Three entities carry type 3 (bob, Ann, carl), and carl
  // is merged into Ann, which leaves a usage of 2.
  const auto& engineer = classes[3];
  EXPECT_EQ(sorted(engineer.parents), (std::vector<std::int64_t>{1, 4}));
  EXPECT_EQ(engineer.primary_parent, 1);
  EXPECT_EQ(engineer.usage, 2);  // the merged entity is left out
  EXPECT_EQ(engineer.color, 5);
  EXPECT_EQ(engineer.description, "Builds.");
  const auto& company = classes[2];
  EXPECT_EQ(company.parents, (std::vector<std::int64_t>{2}));
  EXPECT_EQ(company.primary_parent, std::nullopt);  // its only parent row is not primary
  const auto& person = classes[1];
  EXPECT_TRUE(person.parents.empty());
  // The disjoint table holds each pair in both directions, here (1, 2) and (2, 1). Class 1 lists 2
  // from the row that has it on the left, so the mirrored row must not make the id appear twice.
  EXPECT_EQ(person.disjoint, (std::vector<std::int64_t>{2}));
  EXPECT_TRUE(person.builtin);
  EXPECT_EQ(person.shape, "square");
  EXPECT_EQ(person.usage, 0);  // subclasses' entities do not count
}

// Covers the full relation listing, the short key listing and the lookups by key on the same rows.
// The full listing goes by folded label, which puts about at 0, headcount at 1 and works_at at 2.
TEST(OntologyRead, RelationListingKeysAndLookups) {
  auto db = fresh_db();
  ASSERT_OK(db.execute_batch(kSmallOntology));
  const auto rels = V(list_relation_types(db));
  ASSERT_EQ(rels.size(), 3U);
  EXPECT_EQ(rels[0].key, "about");  // "About" < "headcount" < "works at" without regard to case
  EXPECT_TRUE(rels[0].domains.empty() && rels[0].ranges.empty());
  EXPECT_EQ(rels[1].kind, "attribute");
  EXPECT_EQ(rels[1].datatype, "number");
  EXPECT_EQ(rels[1].unit, "people");
  EXPECT_TRUE(rels[1].functional);
  // Both domain rows of headcount come back as they are stored. Class 5 is a subclass of 2, yet
  // the listing does not fold it into its parent.
  EXPECT_EQ(sorted(rels[1].domains), (std::vector<std::int64_t>{2, 5}));
  // Facts 1, 2 and 3 use relation 1 and are live. Fact 3 links entity 2 to itself and still counts
  // as one use.
  EXPECT_EQ(rels[2].usage, 3);  // the invalidated fact is left out
  EXPECT_EQ(rels[2].ranges, (std::vector<std::int64_t>{2}));

  const auto keys = V(list_relation_type_keys(db));
  ASSERT_EQ(keys.size(), 3U);
  EXPECT_EQ(keys[0].key, "about");
  EXPECT_EQ(keys[1].kind, "attribute");
  // The map holds key to id, and at() throws for a key that is not there, so an absent class ends
  // the test here instead of comparing against a default of 0.
  EXPECT_EQ(V(map_entity_type_ids(db)).at("staff"), 4);
  EXPECT_EQ(V(entity_type_id_by_key(db, "company")), 5);
  // Lookups match the stored key byte for byte. "Company" differs from "company" in case and "
  // works_at" has a leading space; both give an empty optional and not an error, so a caller must
  // normalise its text before asking.
  EXPECT_EQ(V(entity_type_id_by_key(db, "Company")), std::nullopt);
  EXPECT_EQ(V(relation_type_id_by_key(db, "works_at")), 1);
  EXPECT_EQ(V(relation_type_id_by_key(db, " works_at")), std::nullopt);

  // The edited flag comes from edited_at being set, whatever was changed. Writing that column
  // directly is enough to mark headcount as edited, while works_at, whose column is still null,
  // reports false.
  ASSERT_OK(db.execute("UPDATE relation_types SET edited_at = datetime('now') WHERE id = 2"));
  const auto st = V(relation_type_key_state(db, "headcount"));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->id, 2);
  EXPECT_TRUE(st->edited);
  EXPECT_EQ(st->kind, "attribute");
  EXPECT_FALSE(V(relation_type_key_state(db, "works_at"))->edited);
  EXPECT_EQ(V(relation_type_key_state(db, "nope")), std::nullopt);
}

// The ancestor and descendant walks return the starting ids too, in ascending order and without
// duplicates. Non-primary links count as much as primary ones: engineer reaches staff (4) only
// through a row with is_primary 0.
TEST(OntologyRead, HierarchyWalksFollowEveryParentAndStopOnCycles) {
  auto db = fresh_db();
  ASSERT_OK(db.execute_batch(kSmallOntology));
  {
    // The recorder sees the statements run on this connection while it lives. An empty list of
    // classes must be answered without any SQL, and the inner block ends the recording before the
    // real walks begin.
    StatementRecorder rec(db);
    EXPECT_TRUE(V(type_ancestor_ids(db, {})).empty());
    EXPECT_TRUE(rec.statements().empty());
  }
  const std::vector<std::int64_t> engineer{3};
  EXPECT_EQ(V(type_ancestor_ids(db, engineer)), (std::vector<std::int64_t>{1, 3, 4}));
  // Class 1 is both a start and an ancestor of 3 and is listed once. Id 99 names no class, yet it
  // stays in the result because starting ids are not checked against the class table.
  const std::vector<std::int64_t> with_parent{3, 1, 99};
  EXPECT_EQ(V(type_ancestor_ids(db, with_parent)), (std::vector<std::int64_t>{1, 3, 4, 99}));
  EXPECT_EQ(V(type_descendant_ids(db, 1)), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(V(type_descendant_ids(db, 5)), (std::vector<std::int64_t>{5}));
  // A cycle in the parent table ends the walk.
  ASSERT_OK(db.execute("INSERT INTO entity_type_parents (child_id, parent_id) VALUES (1, 3)"));
  // The new row makes person a child of engineer, so the walk from 3 goes to 1 and 4, then from 1
  // back to 3. As 3 has already been visited, nothing new is found and the set is the same as
  // before the cycle.
  EXPECT_EQ(V(type_ancestor_ids(db, engineer)), (std::vector<std::int64_t>{1, 3, 4}));
  EXPECT_EQ(V(type_descendant_ids(db, 3)), (std::vector<std::int64_t>{1, 3}));
}

TEST(OntologyRead, InstancePageCountsLiveFactsOnce) {
  auto db = fresh_db();
  ASSERT_OK(db.execute_batch(kSmallOntology));
  // The arguments after the class are the page size and the offset. Entity 4 is merged into 3, so
  // it is neither listed nor counted in the total, just as it is left out of the usage in the
  // class listing.
  const auto page = V(list_type_instances(db, 3, 10, 0));
  EXPECT_EQ(page.total, 2);
  ASSERT_EQ(page.instances.size(), 2U);
  EXPECT_EQ(page.instances[0].name, "Ann");
  EXPECT_EQ(page.instances[0].fact_count, 1);
  EXPECT_EQ(page.instances[1].name, "bob");
  // bob (2) is the subject of facts 1, 3 and 4. Fact 3 has him on both sides, so counting his
  // subject rows and object rows separately would give 3 for the live ones instead of 2.
  EXPECT_EQ(page.instances[1].fact_count, 2);  // the self loop once, the invalidated fact not at all
  // The total describes the whole class and not the page. An offset of 5 past two instances gives
  // no rows but still 2, so a pager can tell an overshot page from an empty class.
  const auto beyond = V(list_type_instances(db, 3, 10, 5));
  EXPECT_TRUE(beyond.instances.empty());
  EXPECT_EQ(beyond.total, 2);
  // An id that names no class is treated as a class without instances, not as a failure.
  EXPECT_EQ(V(list_type_instances(db, 77, 10, 0)).total, 0);
}

// Both writers replace the full set they are given and do not add to it. They also take lists with
// repeated ids, so callers need not remove duplicates first.
TEST(OntologyRead, SideAndDisjointWriters) {
  auto db = fresh_db();
  ASSERT_OK(db.execute_batch(kSmallOntology));
  // Relation 1 starts with the single domain 1. After the call only 3 and 4 remain: the old domain
  // is gone, and the second 3 neither violates a key nor gives a second row.
  const std::vector<std::int64_t> twice{3, 3, 4};
  ASSERT_OK(replace_relation_side(db, RelationSide::domains, 1, twice));
  EXPECT_EQ(sorted(V(relation_side_ids(db, RelationSide::domains, 1))), (std::vector<std::int64_t>{3, 4}));
  EXPECT_EQ(V(relation_side_ids(db, RelationSide::ranges, 1)), (std::vector<std::int64_t>{2}));  // untouched
  // An empty list is a valid value that clears the side, which leaves the relation unconstrained
  // there. It does not mean "leave as it is".
  ASSERT_OK(replace_relation_side(db, RelationSide::ranges, 1, {}));
  EXPECT_TRUE(V(relation_side_ids(db, RelationSide::ranges, 1)).empty());
  // No class has id 42, so the write is turned down by the database and arrives as an error of
  // kind database, not as one of the coded refusals the callers check for by name.
  const std::vector<std::int64_t> unknown{42};
  const auto fk = replace_relation_side(db, RelationSide::domains, 1, unknown);
  ASSERT_FALSE(fk);
  EXPECT_EQ(fk.error().kind(), StoreError::Kind::database);

  // Class 1 starts out disjoint with 2. The list replaces that pair, drops the class's own id and
  // the repeated 3, and must write 3 and 5 in both directions, because readers look a pair up from
  // either class.
  const std::vector<std::int64_t> pairs{1, 3, 3, 5};
  ASSERT_OK(set_class_disjoint(db, 1, pairs));  // its own id skipped, 3 once
  // Each row is joined into text such as "1-3", so one list comparison covers both the pairs and
  // their mirrored rows. The ORDER BY makes the list stable.
  const auto rows =
      db.query_list<std::string>("SELECT a_id || '-' || b_id FROM entity_type_disjoint ORDER BY a_id, b_id", {},
                                 [](const Statement& s) { return s.get_text(0); });
  EXPECT_EQ(V(std::move(rows)), (std::vector<std::string>{"1-3", "1-5", "3-1", "5-1"}));  // the pair with 2 is gone
  // Clearing class 3 has to remove 1-3 as well as 3-1, though the first belongs to class 1 by its
  // left column. The two rows left are 1-5 and 5-1.
  ASSERT_OK(set_class_disjoint(db, 3, {}));
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM entity_type_disjoint")), 2);
}

// ---- misses, proposals, refinement pairs ----

TEST(OntologyMisses, CountingCuttingAndExamples) {
  auto db = fresh_db();
  // A miss is identified by its kind and key. Recording the same pair again raises the count of
  // the one row, and a new example replaces the old one only when it is given, so a later call
  // without text does not lose the last useful example.
  ASSERT_OK(record_ontology_miss(db, "relation_type", "mentors", "Ann mentors Bob"));
  ASSERT_OK(record_ontology_miss(db, "relation_type", "mentors", std::nullopt));
  auto misses = V(list_ontology_misses(db, false));
  ASSERT_EQ(misses.size(), 1U);
  EXPECT_EQ(misses[0].count, 2);
  EXPECT_EQ(misses[0].example, "Ann mentors Bob");  // kept when none is given
  ASSERT_OK(record_ontology_miss(db, "relation_type", "mentors", "second"));
  misses = V(list_ontology_misses(db, false));
  EXPECT_EQ(misses[0].count, 3);
  EXPECT_EQ(misses[0].example, "second");

  // Cut by characters, not bytes.
  const std::string long_key(100, 'k');
  ASSERT_OK(record_ontology_miss(db, "entity_type", long_key, std::string(300, 'e')));
  // The second key is 80 k's and "zzz", which is cut to the same 80 k's as the first key of 100.
  // The cut must come before the row is looked up, otherwise the two calls would leave two rows
  // and not a single one with count 2.
  ASSERT_OK(record_ontology_miss(db, "entity_type", long_key.substr(0, 80) + "zzz", std::nullopt));
  std::string wide;
  for (int i = 0; i < 80; ++i) wide += "\xc3\xa9";  // 80 characters, 160 bytes
  // This key has 81 two-byte characters. A cut at 80 characters keeps exactly wide, which is 160
  // bytes; a cut at 80 bytes would keep only 40 characters, and one at an odd byte would split a
  // character.
  ASSERT_OK(record_ontology_miss(db, "attribute_type", wide + "\xc3\xa9", std::nullopt));
  EXPECT_EQ(V(db.query_int("SELECT count FROM ontology_misses WHERE kind = 'entity_type'")), 2);
  EXPECT_EQ(V(db.query_int("SELECT length(key) FROM ontology_misses WHERE kind = 'entity_type'")), 80);
  EXPECT_EQ(V(db.query_int("SELECT length(example) FROM ontology_misses WHERE kind = 'entity_type'")), 200);
  EXPECT_EQ(V(db.query_text("SELECT key FROM ontology_misses WHERE kind = 'attribute_type'")), wide);

  // The kind is compared exactly, so a capital letter or an empty text is refused with bad_kind.
  // The count of 3 after the loop shows that no refused call wrote a row: mentors, the k's and the
  // accented key are all there is.
  for (const char* bad : {"Entity_type", "class", ""}) {
    const auto r = record_ontology_miss(db, bad, "x", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "bad_kind: unknown miss kind");
  }
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM ontology_misses")), 3);
}

TEST(OntologyMisses, DismissRestoreDeleteAndListingOrder) {
  auto db = fresh_db();
  ASSERT_OK(record_ontology_miss(db, "entity_type", "city", std::nullopt));
  // Moves updated_at to a fixed past time. Calls within one second would otherwise share the same
  // stamp, and a wrong change of the column could not be seen.
  ASSERT_OK(db.execute(
      "UPDATE ontology_misses SET updated_at = '2020-01-01 00:00:00', dismissed_at = NULL WHERE key = 'city'"));
  ASSERT_OK(dismiss_ontology_miss(db, "entity_type", "city"));
  const auto first = V(db.query_text("SELECT dismissed_at FROM ontology_misses"));
  // Replaces the real dismissal time with a known one, so that the second dismissal can be shown
  // to leave it. A repeated dismissal must be harmless, and neither dismissal may touch
  // updated_at.
  ASSERT_OK(db.execute("UPDATE ontology_misses SET dismissed_at = '2021-01-01 00:00:00'"));
  ASSERT_OK(dismiss_ontology_miss(db, "entity_type", "city"));  // already dismissed: the time stays
  EXPECT_EQ(V(db.query_text("SELECT dismissed_at FROM ontology_misses")), "2021-01-01 00:00:00");
  EXPECT_EQ(V(db.query_text("SELECT updated_at FROM ontology_misses")), "2020-01-01 00:00:00");
  EXPECT_FALSE(first.empty());

  ASSERT_OK(record_ontology_miss(db, "entity_type", "city", std::nullopt));  // counts on, stays dismissed
  EXPECT_TRUE(V(list_ontology_misses(db, false)).empty());
  const auto dismissed = V(list_ontology_misses(db, true));
  ASSERT_EQ(dismissed.size(), 1U);
  EXPECT_EQ(dismissed[0].count, 2);

  // Restoring puts the miss back among the open ones with its count. The fixed stamp written next
  // then shows that a second restore, with nothing to undo, does not write to the row.
  ASSERT_OK(restore_ontology_miss(db, "entity_type", "city"));
  EXPECT_EQ(V(list_ontology_misses(db, false)).size(), 1U);
  ASSERT_OK(db.execute("UPDATE ontology_misses SET updated_at = '2020-01-01 00:00:00'"));
  ASSERT_OK(restore_ontology_miss(db, "entity_type", "city"));  // not dismissed: nothing changes
  EXPECT_EQ(V(db.query_text("SELECT updated_at FROM ontology_misses")), "2020-01-01 00:00:00");
  // Deleting a key that was never recorded succeeds and changes nothing, so a caller can repeat a
  // delete without checking first.
  ASSERT_OK(delete_ontology_miss(db, "entity_type", "nothing"));
  ASSERT_OK(delete_ontology_miss(db, "entity_type", "city"));
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM ontology_misses")), 0);

  // 60 misses: the 50 highest counts, latest first among equals, then key.
  for (int i = 0; i < 60; ++i) {
    // The keys run from w100 to w159. With three digits each, their text order is the same as
    // their number order, which the tie by key depends on.
    const std::string key = "w" + std::to_string(100 + i);
    // Records the key i % 3 + 1 times, while the stamp below is set to i % 7 seconds after a fixed
    // start. Keys 21 apart agree in both: w102 and w123 each have count 3 and stamp 2 s, so only
    // the key can order them.
    for (int n = 0; n <= i % 3; ++n) ASSERT_OK(record_ontology_miss(db, "relation_type", key, std::nullopt));
    ASSERT_OK(
        db.execute("UPDATE ontology_misses SET updated_at = datetime('2024-01-01', ?2 || ' seconds') WHERE key = ?1",
                   {key, i % 7}));
  }
  const auto top = V(list_ontology_misses(db, false));
  ASSERT_EQ(top.size(), 50U);
  using Row = std::pair<std::string, std::string>;
  // The stamps are read straight from the table into a map by key, so the order of the listing is
  // checked against the column itself.
  const auto stamps = V(
      db.query_list<Row>("SELECT key, updated_at FROM ontology_misses", {}, [](const Statement& s) -> StoreResult<Row> {
        return Row{KIVO_TRY(s.get_text(0)), KIVO_TRY(s.get_text(1))};
      }));
  const std::map<std::string, std::string> updated(stamps.begin(), stamps.end());
  // Comparing each row with the one before it is enough to prove the whole order. The stamps all
  // have the same fixed-width format, so comparing them as text puts them in time order.
  for (std::size_t i = 1; i < top.size(); ++i) {
    const auto& a = top[i - 1];
    const auto& b = top[i];
    const auto& ua = updated.at(a.key);
    const auto& ub = updated.at(b.key);
    EXPECT_TRUE(a.count > b.count || (a.count == b.count && ua > ub) ||
                (a.count == b.count && ua == ub && a.key < b.key))
        << a.key << " before " << b.key;
  }
  // Counts 1, 2 and 3, twenty each: all of 3 and 2 are in, then ten of 1.
  EXPECT_EQ(top[39].count, 2);
  EXPECT_EQ(top.back().count, 1);
}

TEST(OntologyMisses, ProposalsAndRefinementPairs) {
  auto db = fresh_db();
  ASSERT_OK(db.execute_batch(R"sql(
    INSERT INTO ontology_proposals (section, key, payload, created_at) VALUES
      ('entity_types', 'city', '{"label":"City"}', '2024-01-01 00:00:00'),
      ('relation_types', 'mentors', '[1]', '2024-02-01 00:00:00'),
      ('map_to', 'aaa', '{}', '2024-02-01 00:00:00');
    INSERT INTO entity_types (id, key, label) VALUES (1, 'a', 'A'), (2, 'b', 'B');
  )sql"));
  // The two proposals of February come before the one of January. They share a stamp although
  // their sections differ, so the key decides and aaa precedes mentors. The payload comes back as
  // parsed JSON, not as text.
  auto open = V(list_open_proposals(db));
  ASSERT_EQ(open.size(), 3U);
  EXPECT_EQ(open[0].key, "aaa");  // newest first, ties by key
  EXPECT_EQ(open[1].key, "mentors");
  EXPECT_EQ(open[2].payload, (nlohmann::json{{"label", "City"}}));
  EXPECT_EQ(V(count_open_proposals(db)), 3);

  // Only the exact words adopted and rejected are taken. The word open is refused as well, so this
  // call cannot be used to reopen a proposal.
  for (const char* bad : {"open", "Adopted", ""}) {
    const auto r = decide_ontology_proposal(db, "entity_types", "city", bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "bad_status: status is adopted or rejected");
  }
  // The first decision holds: the later adopted succeeds as a call but leaves rejected in place. A
  // key without a proposal is also accepted silently. Only one of the three open proposals was
  // decided, which leaves a count of 2.
  ASSERT_OK(decide_ontology_proposal(db, "entity_types", "city", "rejected"));
  ASSERT_OK(decide_ontology_proposal(db, "entity_types", "city", "adopted"));  // already decided: unchanged
  ASSERT_OK(decide_ontology_proposal(db, "entity_types", "nowhere", "adopted"));
  EXPECT_EQ(V(db.query_text("SELECT status FROM ontology_proposals WHERE key = 'city'")), "rejected");
  EXPECT_EQ(V(count_open_proposals(db)), 2);

  // Adding a pair that exists must keep the first approval time. The stamp is set to a past moment
  // between the two calls, so a rewrite of the row would show.
  ASSERT_OK(add_type_refinement_pair(db, 1, 2));
  ASSERT_OK(db.execute("UPDATE type_refinement_pairs SET approved_at = '2020-01-01 00:00:00'"));
  ASSERT_OK(add_type_refinement_pair(db, 1, 2));
  EXPECT_EQ(V(list_type_refinement_pairs(db)), (std::vector<TypeRefinementPair>{{1, 2}}));
  EXPECT_EQ(V(db.query_text("SELECT approved_at FROM type_refinement_pairs")), "2020-01-01 00:00:00");
  EXPECT_FALSE(add_type_refinement_pair(db, 1, 9));  // no such class
  // Deleting one of the two classes takes the pair with it, so the list cannot name a class that
  // no longer exists.
  ASSERT_OK(db.execute("DELETE FROM entity_types WHERE id = 2"));
  EXPECT_TRUE(V(list_type_refinement_pairs(db)).empty());
}

// ---- prompt ontology ----

TEST(PromptOntology, SignaturesAttributeLinesAndPinnedOrder) {
  auto db = fresh_db();
  ASSERT_OK(db.execute_batch(R"sql(
    INSERT INTO entity_types (id, key, label, description, pinned) VALUES
      (1, 'team', 'Team', 'A group.', 1), (2, 'person', 'Person', 'A human.', 0), (3, 'task', 'Task', '', 0),
      (4, 'organization', 'Org', 'A body.', 1);
    INSERT INTO relation_types (id, key, label, description, kind, temporal, datatype, unit) VALUES
      (1, 'assigned_to', 'assigned to', 'Given to.', 'relation', 'state', NULL, NULL),
      (2, 'headcount', 'headcount', 'How many.', 'attribute', 'state', 'number', 'people'),
      (3, 'owns', 'owns', '', 'relation', 'state', NULL, NULL),
      (4, 'made_by', 'made by', 'Made.', 'relation', 'state', NULL, NULL),
      (5, 'loose', 'loose', 'Any.', 'relation', 'state', NULL, NULL),
      (6, 'budget', 'budget', 'Money.', 'attribute', 'state', 'text', NULL),
      (7, 'orphan', 'orphan', 'None.', 'attribute', 'state', 'text', NULL);
    INSERT INTO relation_type_domains VALUES (1, 3), (2, 1), (2, 4), (3, 2), (6, 4), (6, 1), (6, 2);
    INSERT INTO relation_type_ranges VALUES (1, 2), (1, 1), (4, 2), (2, 3);
  )sql"));
  // Classes come by key (organization, person, task, team), not by id. A class without a
  // description is still listed, with empty text.
  const auto p = V(load_prompt_ontology(db));
  ASSERT_EQ(p.classes.size(), 4U);
  EXPECT_EQ(p.classes[0], (PromptClass{"organization", "A body."}));
  EXPECT_EQ(p.classes[2], (PromptClass{"task", ""}));
  // Only rows of kind relation appear here, by key. Classes on a side are joined with a bar in key
  // order, so ranges stored as 2, 1 read person|team. A side without classes becomes a star when
  // the other side has some; with both sides empty, as for loose, the signature is empty text.
  EXPECT_EQ(p.relations, (std::vector<PromptRelation>{
                             {"assigned_to", "Given to.", "task \u2192 person|team"},
                             {"loose", "Any.", ""},
                             {"made_by", "Made.", "* \u2192 person"},
                             {"owns", "", "person \u2192 *"},
                         }));
  // An attribute gives one line per domain class, ordered by class key and then attribute key,
  // which turns budget with three domains into three lines. The unit is added only when it is set.
  // orphan has no domain and so no line, and the range row stored for headcount has no influence
  // on its lines.
  EXPECT_EQ(p.attribute_lines, (std::vector<std::string>{
                                   "organization.budget (text): Money.",
                                   "organization.headcount (number, people): How many.",
                                   "person.budget (text): Money.",
                                   "team.budget (text): Money.",
                                   "team.headcount (number, people): How many.",
                               }));
  EXPECT_EQ(p.pinned, (std::vector<std::int64_t>{4, 1}));  // by key, not by id
}

// ---- signature checks ----

TEST(FactSignature, SidesAndTriples) {
  auto db = fresh_db();
  ASSERT_OK(db.execute_batch(R"sql(
    INSERT INTO entity_types (id, key, label) VALUES (1, 'person', 'Person'), (2, 'organisation', 'Organisation'),
      (3, 'engineer', 'Engineer'), (4, 'company', 'Company'), (5, 'staff', 'Staff'), (6, 'place', 'Place');
    INSERT INTO entity_type_parents (child_id, parent_id, is_primary) VALUES (3, 5, 1), (5, 1, 1), (4, 2, 0);
    INSERT INTO relation_types (id, key, label) VALUES (1, 'works_at', 'works at'), (2, 'free', 'free'),
      (3, 'likes', 'likes'), (4, 'ranged', 'ranged');
    INSERT INTO relation_type_domains VALUES (1, 1), (3, 1);
    INSERT INTO relation_type_ranges VALUES (1, 2), (4, 2);
    INSERT INTO entities (id, type_id, canonical_name) VALUES (2, 3, 'Eve'), (3, 4, 'Acme'), (4, NULL, 'Thing'),
      (5, 2, 'Org'), (6, 1, 'Pat'), (7, 6, 'Paris');
  )sql"));
  // An entity without a class and an id without an entity both give an empty optional. The
  // signature check builds on this, so it treats the two alike, as subject 999 in the table below
  // shows.
  EXPECT_EQ(V(entity_class_id(db, 2)), 3);
  EXPECT_EQ(V(entity_class_id(db, 4)), std::nullopt);
  EXPECT_EQ(V(entity_class_id(db, 999)), std::nullopt);
  // One side has three answers: yes when the class or one of its ancestors is listed, no when
  // neither is, and open when there is nothing to judge. Engineer reaches person by way of staff.
  // The relation likes has no ranges, so any class is open there.
  EXPECT_EQ(V(type_fits_relation_side(db, RelationSide::domains, 1, 3)), SideFit::yes);  // through two parents
  EXPECT_EQ(V(type_fits_relation_side(db, RelationSide::domains, 1, 2)), SideFit::no);
  EXPECT_EQ(V(type_fits_relation_side(db, RelationSide::ranges, 3, 2)), SideFit::open);
  {
    // With no class to test, the answer is open even though the domain lists person. The single
    // statement is all that may run; walking up the hierarchy would add another.
    StatementRecorder rec(db);
    EXPECT_EQ(V(type_fits_relation_side(db, RelationSide::domains, 1, std::nullopt)), SideFit::open);
    EXPECT_EQ(rec.statements().size(), 1U);  // no walk without a class
  }

  struct Case {
    std::int64_t relation, subject, object;
    SignatureFit want;
  };
  // A triple is judged as given first. If neither side says no, one yes makes it fits and none
  // makes it open. If a side says no, the swapped triple is tried: without a no there it is
  // reversed, otherwise mismatch. For {1, 4, 7} the untyped subject is open but Paris is no
  // organisation, and swapped Paris is no person, so the result is mismatch.
  const Case cases[] = {
      {2, 2, 3, SignatureFit::open},     {2, 4, 4, SignatureFit::open},
      {1, 2, 3, SignatureFit::fits},     {1, 3, 2, SignatureFit::reversed},
      {3, 5, 4, SignatureFit::reversed},  // domain fails, swapped: object open for the domain, range open
      {1, 4, 3, SignatureFit::fits},     {1, 4, 7, SignatureFit::mismatch},
      {1, 4, 6, SignatureFit::reversed},  // the person fits the domain, the untyped subject the range
      {4, 4, 6, SignatureFit::reversed},  // no domain classes: the swapped test passes
      {3, 4, 5, SignatureFit::open},     {1, 999, 3, SignatureFit::fits},
      {1, 6, 5, SignatureFit::fits},
  };
  // The three ids are added to the message because one loop checks every row, and the failing line
  // alone would not tell which triple it was.
  for (const auto& c : cases)
    EXPECT_EQ(V(check_fact_signature(db, c.relation, c.subject, c.object)), c.want)
        << c.relation << " " << c.subject << " " << c.object;
}

}  // namespace
}  // namespace kivo::store::graph
