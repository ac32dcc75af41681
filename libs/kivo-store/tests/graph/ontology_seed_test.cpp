// Seeding the built-in pack, restore, the merge's treatment of edited and retired rows, export, and the
// import check, preview and apply, over a real migrated database.
#include "kivo/store/graph/ontology_seed.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kivo/graph/pack.hpp"
#include "kivo/store/database.hpp"
#include "kivo/store/graph/audit.hpp"
#include "kivo/store/graph/ontology.hpp"
#include "kivo/store/graph/ontology_edits.hpp"
#include "kivo/store/graph/ontology_pack_io.hpp"
#include "kivo/store/graph/settings.hpp"
#include "kivo/store/hold_slicing.hpp"

#include "../test_support.hpp"
#include "graph_support.hpp"

namespace kivo::store::graph {
namespace {

using kivo::graph::Pack;
using kivo::graph::PackClass;
using kivo::graph::PackRelation;
using store::testing::fresh_db;
using testing::dump_db;

// Returns a new copy on each call, so a test may change the version or the relations without
// affecting others. The loader validates as well as reads; if it reported a problem, std::get
// would throw after the failed expectation.
Pack builtin_pack() {
  auto loaded = kivo::graph::load_ontology_pack(kivo::graph::builtin_pack_text());
  EXPECT_TRUE(std::holds_alternative<Pack>(loaded));
  return std::get<Pack>(loaded);
}

std::int64_t count(const Connection& db, const char* sql) { return db.query_int(sql).value(); }

std::int64_t ontology_version(const Connection& db) { return read_graph_settings(db).value().ontology_version; }

// A template so that it takes whatever result type a delete call returns. The ASSERT macro needs a
// function returning void, and it leaves only this helper, not the calling test.
template <class R>
void expect_in_use(const R& r) {
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "in_use");
}

// The numbers are, in order, classes added, classes updated, relations added, relations updated,
// skipped retired keys and links added. Other tests compare whole reports with these two
// constants, so a change to the built-in pack has to be carried into both.
const SeedReport kFirstSeed{21, 0, 45, 0, 0, 296};
const SeedReport kRefreshAll{0, 21, 0, 45, 0, 0};

// Checks every table a first seed writes, then its settings and audit event, and finally that a
// second seed writes nothing. The sizes belong to the built-in pack and change with it.
TEST(OntologySeed, FirstLaunchSeedsTheBuiltInPack) {
  auto db = fresh_db();
  const auto v0 = ontology_version(db);
  EXPECT_EQ(V(seed_builtin_ontology(db)), kFirstSeed);

  EXPECT_EQ(count(db, "SELECT count(*) FROM entity_types WHERE builtin = 1 AND shape = 'square'"), 21);
  // The 35 relations here and the 10 attributes below make up the 45 that the report counts
  // together as relations.
  EXPECT_EQ(count(db, "SELECT count(*) FROM relation_types WHERE builtin = 1 AND kind = 'relation'"), 35);
  EXPECT_EQ(count(db, "SELECT count(*) FROM relation_types WHERE builtin = 1 AND kind = 'attribute'"), 10);
  // The 296 links: 7 parents, 66 disjoint pairs (132 rows), 124 domains, 86 ranges, 9 inverse pairs,
  // 4 super-properties.
  EXPECT_EQ(count(db, "SELECT count(*) FROM entity_type_parents"), 7);
  EXPECT_EQ(count(db, "SELECT count(*) FROM entity_type_parents WHERE is_primary = 1"), 7);
  // Links are counted differently from rows. A disjoint pair is one link but two rows (66 and
  // 132), and an inverse pair is one link but sets a column on both relations (9 and 18). That is
  // how 7 + 66 + 124 + 86 + 9 + 4 comes to 296.
  EXPECT_EQ(count(db, "SELECT count(*) FROM entity_type_disjoint"), 132);
  EXPECT_EQ(count(db, "SELECT count(*) FROM relation_type_domains"), 124);
  EXPECT_EQ(count(db, "SELECT count(*) FROM relation_type_ranges"), 86);
  EXPECT_EQ(count(db, "SELECT count(*) FROM relation_types WHERE inverse_of IS NOT NULL"), 18);
  EXPECT_EQ(count(db,
                  "SELECT count(*) FROM relation_types r JOIN relation_types i ON i.id = r.inverse_of WHERE "
                  "i.inverse_of <> r.id"),
            0);
  EXPECT_EQ(count(db, "SELECT count(*) FROM relation_types WHERE sub_property_of IS NOT NULL"), 4);
  EXPECT_EQ(count(db, "SELECT count(*) FROM entity_types WHERE pinned = 1"), 3);
  // The inner query sorts by id, so the text shows the classes in the order they were inserted.
  // The colours are those the export test later gets from class_color_from_key, so they depend on
  // the key and not on the position.
  EXPECT_EQ(V(db.query_text("SELECT group_concat(key || '=' || color_index, ' ') FROM (SELECT key, color_index FROM "
                            "entity_types ORDER BY id)")),
            "person=8 organization=11 customer=2 vendor=0 team=9 project=2 goal=6 task=8 issue=6 decision=9 "
            "event=11 meeting=7 milestone=12 deadline=10 product=7 feature=2 tool=3 document=5 topic=0 place=8 "
            "role=12");
  EXPECT_EQ(V(db.query_text("SELECT datatype || '/' || unit FROM relation_types WHERE key = 'headcount'")),
            "number/people");
  EXPECT_EQ(V(db.query_text("SELECT label FROM relation_types WHERE key = 'works_at'")), "works at");

  const auto settings = V(read_graph_settings(db));
  EXPECT_EQ(settings.pack_version, 1);
  EXPECT_TRUE(settings.seeded_at.has_value());
  // The whole run raises the ontology version by one, however many rows it writes. Readers that
  // compare versions see a single change.
  EXPECT_EQ(settings.ontology_version, v0 + 1);
  const auto audit = V(list_graph_audit(db, "ontology.", 10, 0));
  ASSERT_EQ(audit.total, 1);
  EXPECT_EQ(audit.events[0].action, "ontology.seeded");
  // Seeding has no actor, as no user asked for it; an import is recorded with the actor "you". The
  // target has no id because the event concerns the ontology as a whole.
  EXPECT_EQ(audit.events[0].actor, std::nullopt);
  EXPECT_EQ(audit.events[0].target_kind, "ontology");
  EXPECT_EQ(audit.events[0].target_id, std::nullopt);
  EXPECT_EQ(V(db.query_text("SELECT detail FROM graph_audit_events")),
            R"({"report":{"classes_added":21,"classes_updated":0,"links_added":296,"relations_added":45,)"
            R"("relations_updated":0,"skipped_retired":0},"version":1})");
  EXPECT_EQ(seed_report_debug(kFirstSeed),
            "SeedReport { classes_added: 21, classes_updated: 0, relations_added: 45, relations_updated: 0, "
            "skipped_retired: 0, links_added: 296 }");

  // A second launch: nothing at all.
  const auto before = dump_db(db);
  // The stored pack version equals the built-in one, so the seeder has nothing to do. The equal
  // dumps mean that not even an audit event or a version raise was written, which matters as this
  // runs at every launch.
  EXPECT_EQ(V(seed_builtin_ontology(db)), SeedReport{});
  EXPECT_EQ(dump_db(db), before);
}

TEST(OntologySeed, RestoreRefreshesAndBringsDeletedBuiltInsBack) {
  auto db = fresh_db();
  ASSERT_OK(seed_builtin_ontology(db));
  const auto v = ontology_version(db);
  // Restoring runs the merge even when the pack version has not changed. Every built-in row is
  // rewritten and counts as updated, but the links are all present, so none is added.
  EXPECT_EQ(V(restore_builtin_ontology(db)), kRefreshAll);
  EXPECT_EQ(ontology_version(db), v + 1);  // the updates were counted

  // An edited class is spared; a deleted one stays away on a newer pack and comes back on restore.
  const auto person = V(entity_type_id_by_key(db, "person")).value();
  EntityTypeChange ch;
  ch.label = "Human";
  ch.description = "mine";
  ch.parents = std::vector<std::int64_t>{};
  // A vector that is set but empty is a change: it clears the list. Leaving the field unset would
  // keep the stored one. Here it removes all 12 disjoint pairs of person, which the later merge is
  // expected to notice.
  ch.disjoint = std::vector<std::int64_t>{};
  ASSERT_OK(update_entity_type(db, person, ch));
  // "role" is the only range of "holds_role", which goes first.
  const auto role = V(entity_type_id_by_key(db, "role")).value();
  // The order of the three calls matters. While holds_role still has role as its only range,
  // deleting the class is refused with in_use; once the relation is gone, the same delete
  // succeeds.
  expect_in_use(delete_entity_type(db, role));
  ASSERT_OK(delete_relation_type(db, V(relation_type_id_by_key(db, "holds_role")).value()));
  ASSERT_OK(delete_entity_type(db, role));
  auto pack = builtin_pack();
  // A version above the stored one is what makes the seeder merge again. With the version left at
  // 1 the call would return an empty report.
  pack.version = 2;
  const auto rep = V(seed_ontology_pack(db, pack));
  // The two deleted keys, role and holds_role, are remembered as retired and passed over. Of the
  // 21 classes, role is skipped and person is edited, leaving 19 updated; of the 45 relations only
  // holds_role is missing, leaving 44.
  EXPECT_EQ(rep.skipped_retired, 2U);
  EXPECT_EQ(rep.classes_updated, 19U);  // neither the edited nor the retired class
  EXPECT_EQ(rep.relations_updated, 44U);
  EXPECT_EQ(V(db.query_text("SELECT label || '/' || description FROM entity_types WHERE key = 'person'")),
            "Human/mine");
  EXPECT_EQ(V(entity_type_id_by_key(db, "role")), std::nullopt);
  EXPECT_EQ(V(relation_type_id_by_key(db, "holds_role")), std::nullopt);
  // The edited class's pack disjoint pairs were added back (11: "role" is gone), nothing removed.
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM entity_type_disjoint WHERE a_id = ?1", {person})), 11);
  EXPECT_EQ(V(read_graph_settings(db)).pack_version, 2);

  // Unlike a seed from a newer pack, a restore ignores that the keys are retired and inserts both
  // rows again as built-ins. It still respects edits, so person keeps the label Human.
  const auto restored = V(restore_builtin_ontology(db));
  EXPECT_EQ(restored.classes_added, 1U);
  EXPECT_EQ(restored.relations_added, 1U);
  EXPECT_EQ(count(db, "SELECT count(*) FROM entity_types WHERE key = 'role' AND builtin = 1"), 1);
  // Both ends of this link were deleted, so it exists only if the restore wrote the class before
  // connecting the relation to it.
  EXPECT_EQ(count(db,
                  "SELECT count(*) FROM relation_type_ranges g JOIN relation_types r ON r.id = g.relation_type_id "
                  "JOIN entity_types t ON t.id = g.entity_type_id WHERE r.key = 'holds_role' AND t.key = 'role'"),
            1);
  EXPECT_EQ(V(db.query_text("SELECT label FROM entity_types WHERE key = 'person'")), "Human");
  // The stored pack version follows the pack last merged and may go down: it was 2 after the
  // test's own pack and is 1 again after the built-in one.
  EXPECT_EQ(V(read_graph_settings(db)).pack_version, 1);
}

TEST(OntologySeed, MergeLeavesKindConflictsAndKeepsUnresolvedLinks) {
  auto db = fresh_db();
  // "status" stored as a relation where the pack has an attribute; "employs" stored with a user inverse.
  ASSERT_OK(db.execute_batch(R"sql(
    INSERT INTO relation_types (id, key, label, kind, temporal) VALUES (100, 'status', 'my status', 'relation', 'state');
  )sql"));
  const auto rep = V(seed_builtin_ontology(db));
  // The conflicting status is neither added nor updated, so 45 - 1 = 44. Its label and kind stay
  // the user's, and the pack's domains for it are not attached either, since they belong to an
  // attribute and not to this relation.
  EXPECT_EQ(rep.relations_added, 44U);
  EXPECT_EQ(rep.relations_updated, 0U);
  EXPECT_EQ(V(db.query_text("SELECT label || kind FROM relation_types WHERE id = 100")), "my statusrelation");
  EXPECT_EQ(count(db, "SELECT count(*) FROM relation_type_domains WHERE relation_type_id = 100"), 0);

  // A pack relation without inverse_of leaves the stored one; an inverse listed on both sides counts once.
  auto pack = builtin_pack();
  // Raising the version makes the merge run. Both ends of the works_at and employs pair then lose
  // inverse_of, so nothing in the pack mentions the link. Silence in the pack is not an order to
  // remove it, and the stored pair must survive.
  pack.version = 5;
  for (auto& r : pack.relations)
    if (r.key == "works_at" || r.key == "employs") r.inverse_of.reset();
  ASSERT_OK(seed_ontology_pack(db, pack));
  EXPECT_EQ(V(db.query_text("SELECT i.key FROM relation_types r JOIN relation_types i ON i.id = r.inverse_of WHERE "
                            "r.key = 'works_at'")),
            "employs");
}

TEST(OntologySeed, AFailureInsideTheRunRollsEverythingBack) {
  auto db = fresh_db();
  // A temporary trigger makes the insert of one relation fail without a change to the database's
  // own schema. It lives in the connection's temp schema and is dropped again before the last
  // seed.
  ASSERT_OK(db.execute_batch(
      "CREATE TEMP TRIGGER boom BEFORE INSERT ON relation_types WHEN NEW.key = 'url' BEGIN SELECT RAISE(ABORT, "
      "'injected'); END;"));
  const auto before = dump_db(db);
  const auto r = seed_builtin_ontology(db);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "database: injected");
  // Equality with the earlier dump requires the classes, links, settings and audit event to share
  // one transaction. If the seeded version had been stored on its own, the next launch would skip
  // the seed.
  EXPECT_EQ(dump_db(db), before);
  ASSERT_OK(db.execute_batch("DROP TRIGGER boom"));
  EXPECT_EQ(V(seed_builtin_ontology(db)), kFirstSeed);  // the next launch tries again
}

TEST(OntologyPackIo, ExportOrderAndLinks) {
  auto db = fresh_db();
  ASSERT_OK(seed_builtin_ontology(db));
  const auto pack = V(build_ontology_pack(db));
  EXPECT_EQ(pack.version, 1U);
  ASSERT_EQ(pack.classes.size(), 21U);
  ASSERT_EQ(pack.relations.size(), 45U);
  // The export has its own order and does not follow the ids: its first class is customer, though
  // person was inserted first.
  EXPECT_EQ(pack.classes[0].key, "customer");
  EXPECT_EQ(pack.relations[0].key, "about");
  for (const auto& c : pack.classes) {
    EXPECT_EQ(c.shape, "square");
    EXPECT_EQ(c.color, class_color_from_key(c.key));
  }
  // Returns a copy of the class with this key. The result of find_if is dereferenced without a
  // check, so the key has to be one that the export contains.
  const auto find = [&](std::string_view key) {
    return *std::find_if(pack.classes.begin(), pack.classes.end(), [&](const PackClass& c) { return c.key == key; });
  };
  const auto person = find("person");
  ASSERT_EQ(person.disjoint.size(), 12U);
  // The keys in a disjoint list come out sorted, which lets two exports of the same ontology be
  // compared. The first three of the 12 are enough to show it.
  EXPECT_EQ(std::vector<std::string>(person.disjoint.begin(), person.disjoint.begin() + 3),
            (std::vector<std::string>{"decision", "document", "event"}));
  EXPECT_TRUE(person.pinned);
  const auto org = find("organization");
  // The pairs are stored from both sides, so organization lists person just as person lists
  // organization. An export that wrote a pair from one class only would miss one of these keys.
  for (const char* k : {"feature", "person", "tool"})
    EXPECT_NE(std::find(org.disjoint.begin(), org.disjoint.end(), k), org.disjoint.end()) << k;
  EXPECT_EQ(find("customer").parents, (std::vector<std::string>{"organization"}));
  const auto leads =
      *std::find_if(pack.relations.begin(), pack.relations.end(), [](const auto& r) { return r.key == "leads"; });
  // Links are exported as keys, not ids, since ids have no meaning in another store. The ranges
  // are sorted by key as well.
  EXPECT_EQ(leads.inverse_of, "led_by");
  EXPECT_EQ(leads.sub_property_of, "member_of");
  EXPECT_EQ(leads.ranges, (std::vector<std::string>{"organization", "project", "team"}));
  // The export is itself a valid pack.
  EXPECT_EQ(kivo::graph::validate_ontology_pack(pack), std::nullopt);

  // A store never seeded exports version 1.
  auto empty = fresh_db("empty");
  EXPECT_EQ(V(build_ontology_pack(empty)).version, 1U);
}

TEST(OntologyPackIo, ExportThenImportRefreshesEverything) {
  auto db = fresh_db();
  ASSERT_OK(seed_builtin_ontology(db));
  const auto pack = V(build_ontology_pack(db));
  // Its own export changes nothing the preview could call updated; one changed class and one
  // changed relation are the only updates.
  const auto preview = V(preview_ontology_import(db, pack));
  // The preview compares the pack with the stored rows and lists a key as updated only when
  // something would really change. The store's own export therefore falls entirely under
  // unchanged.
  EXPECT_EQ(preview.unchanged_classes.size(), 21U);
  EXPECT_EQ(preview.unchanged_relations.size(), 45U);
  EXPECT_TRUE(preview.updated_classes.empty() && preview.updated_relations.empty());
  EXPECT_TRUE(preview.new_classes.empty() && preview.kept_classes.empty() && preview.new_relations.empty() &&
              preview.kept_relations.empty() && preview.kind_conflicts.empty());
  auto changed = pack;
  // Exactly one class and one relation differ now, so the unchanged counts drop to 21 - 1 = 20 and
  // 45 - 1 = 44. The flipped functional flag shows that axioms are compared, not just the texts.
  changed.classes[0].label += " (renamed)";
  changed.relations[1].functional = !changed.relations[1].functional;
  const auto one = V(preview_ontology_import(db, changed));
  EXPECT_EQ(one.updated_classes, (std::vector<std::string>{changed.classes[0].key}));
  EXPECT_EQ(one.updated_relations, (std::vector<std::string>{changed.relations[1].key}));
  EXPECT_EQ(one.unchanged_classes.size(), 20U);
  EXPECT_EQ(one.unchanged_relations.size(), 44U);
  const auto v = ontology_version(db);
  // The report counts differently from the preview: every row that exists and may be refreshed
  // counts as updated, even when its values are the same. The pack previewed as 45 unchanged
  // relations is reported here as 45 updated ones.
  EXPECT_EQ(V(apply_ontology_import(db, pack)), kRefreshAll);
  EXPECT_EQ(ontology_version(db), v + 1);
  const auto audit = V(list_graph_audit(db, "ontology.imported", 10, 0));
  ASSERT_EQ(audit.total, 1);
  EXPECT_EQ(audit.events[0].actor, "you");
  EXPECT_EQ(audit.events[0].detail["report"]["classes_updated"], 21);
  EXPECT_EQ(V(read_graph_settings(db)).pack_version, 1);  // an import does not touch the seeded version
  EXPECT_EQ(count(db, "SELECT count(*) FROM entity_types WHERE builtin = 1"), 21);  // never lowered

  // An empty pack: audited, no version raise.
  EXPECT_EQ(V(preview_ontology_import(db, Pack{})), ImportPreview{});
  // The version tells readers to load the ontology again, so a pack without content must not raise
  // it. The audit event records that an import was made and is written in both cases, which gives
  // 2.
  EXPECT_EQ(V(apply_ontology_import(db, Pack{})), SeedReport{});
  EXPECT_EQ(ontology_version(db), v + 1);
  EXPECT_EQ(V(list_graph_audit(db, "ontology.imported", 10, 0)).total, 2);
}

TEST(OntologyPackIo, PreviewSortsKeysAndApplyRespectsEditsAndRetiredKeys) {
  auto db = fresh_db();
  ASSERT_OK(seed_builtin_ontology(db));
  const auto team = V(entity_type_id_by_key(db, "team")).value();
  EntityTypeChange ch;
  ch.label = "Squad";
  // Clearing the parents makes the later expectation clear: whatever parents team has after the
  // import came from the pack.
  ch.parents = std::vector<std::int64_t>{};
  ASSERT_OK(update_entity_type(db, team, ch));
  ASSERT_OK(delete_relation_type(db, V(relation_type_id_by_key(db, "holds_role")).value()));
  ASSERT_OK(delete_entity_type(db, V(entity_type_id_by_key(db, "role")).value()));
  // Sets only the edit mark and leaves the values alone. That is enough for the merge to treat the
  // relation as the user's.
  ASSERT_OK(db.execute("UPDATE relation_types SET edited_at = datetime('now') WHERE key = 'uses'"));

  Pack pack;
  pack.version = 3;
  // The positional values are key, label, description, shape, colour, parents, disjoint keys and
  // pinned. An empty optional for shape or colour means that the pack does not say.
  PackClass team_c{"team", "Team", "", std::nullopt, std::nullopt, {"organization", "project"}, {}, false};
  PackClass role_c{"role", "Role", "", std::nullopt, std::nullopt, {}, {}, false};
  PackClass org_c{"organization", "Org", "", std::nullopt, std::nullopt, {"team"}, {}, false};  // would be a cycle
  PackClass fresh{"city", "City", "", "circle", 4, {"place"}, {"person"}, false};
  pack.classes = {team_c, role_c, org_c, fresh};
  PackRelation uses;
  uses.key = "uses";
  uses.label = "uses!";
  uses.kind = "relation";
  uses.temporal = "state";
  uses.domains = {"city"};
  // The copy carries over the label "uses!", the kind, the temporal value and the domain city. For
  // status the copied kind is what creates the conflict, as the store holds it as an attribute.
  PackRelation status = uses;
  status.key = "status";  // an attribute in the store
  PackRelation visits = uses;
  visits.key = "visits";
  visits.ranges = {"city"};
  pack.relations = {uses, status, visits};

  const auto p = V(preview_ontology_import(db, pack));
  // The lists keep the order of the pack, in which role stands before city. A retired key counts
  // as new here, because an import, unlike the seed, may bring it back.
  EXPECT_EQ(p.new_classes, (std::vector<std::string>{"role", "city"}));
  EXPECT_EQ(p.updated_classes, (std::vector<std::string>{"organization"}));
  // Each key falls into one list according to its stored row: edited rows are kept, rows of
  // another kind are conflicts, changed rows are updated, and keys without a row are new. Nothing
  // has been written yet.
  EXPECT_EQ(p.kept_classes, (std::vector<std::string>{"team"}));
  EXPECT_EQ(p.new_relations, (std::vector<std::string>{"visits"}));
  EXPECT_EQ(p.kept_relations, (std::vector<std::string>{"uses"}));
  EXPECT_EQ(p.kind_conflicts, (std::vector<std::string>{"status"}));

  const auto rep = V(apply_ontology_import(db, pack));
  // The figures match the preview: role and city are added, organization is updated and visits is
  // added. The retired role was inserted and not passed over, hence 0 skipped.
  EXPECT_EQ(rep.classes_added, 2U);
  EXPECT_EQ(rep.classes_updated, 1U);
  EXPECT_EQ(rep.relations_added, 1U);
  EXPECT_EQ(rep.skipped_retired, 0U);
  // The edited class keeps its label and gains the pack's parents, the first one primary.
  EXPECT_EQ(V(db.query_text("SELECT label FROM entity_types WHERE key = 'team'")), "Squad");
  // Sorting by the flag puts the primary parent first. The edited team had no parents left, so
  // organization, the first in the pack's list, becomes primary (1) and project is added as
  // secondary (0).
  EXPECT_EQ(V(db.query_text("SELECT group_concat(t.key || is_primary, ',') FROM (SELECT * FROM entity_type_parents "
                            "WHERE child_id = ?1 ORDER BY is_primary DESC) p JOIN entity_types t ON t.id = p.parent_id",
                            {team})),
            "organization1,project0");
  // The never-edited class's pack parent would close a cycle: dropped, the class keeps its parents.
  EXPECT_EQ(count(db,
                  "SELECT count(*) FROM entity_type_parents p JOIN entity_types t ON t.id = p.child_id WHERE "
                  "t.key = 'organization'"),
            0);
  EXPECT_EQ(V(db.query_text("SELECT label FROM entity_types WHERE key = 'organization'")), "Org");
  // The deleted built-in comes back as the user's, its key still retired.
  EXPECT_EQ(count(db, "SELECT builtin FROM entity_types WHERE key = 'role'"), 0);
  EXPECT_EQ(count(db, "SELECT count(*) FROM ontology_retired_keys WHERE key = 'role'"), 1);
  // The edited relation keeps its label and only gains the domain; the kind conflict is left alone.
  EXPECT_EQ(V(db.query_text("SELECT label FROM relation_types WHERE key = 'uses'")), "uses");
  // The edited relation had five domains from the seed and gains city, which makes six. Replacing
  // the list, as for a relation that was not edited, would leave only one.
  EXPECT_EQ(count(db,
                  "SELECT count(*) FROM relation_type_domains d JOIN relation_types r ON r.id = "
                  "d.relation_type_id WHERE r.key = 'uses'"),
            6);
  // The pack's status carried the label "uses!" and kind relation. Reading "statusattribute" shows
  // that neither reached the stored row.
  EXPECT_EQ(V(db.query_text("SELECT label || kind FROM relation_types WHERE key = 'status'")), "statusattribute");
  EXPECT_EQ(count(db, "SELECT count(*) FROM relation_types WHERE key = 'visits' AND builtin = 0"), 1);
  EXPECT_EQ(count(db, "SELECT count(*) FROM entity_types WHERE key = 'city' AND shape = 'circle' AND color_index = 4"),
            1);
}

// The whole import road of the commands (read and validate the text, then preview, then apply) on packs
// with every validation problem: each is refused with its text and nothing is written. Packs that the
// reader accepts but the validator refuses are also given to the store directly: the check refuses the
// problems it knows, and whatever it lets through leaves the ontology consistent.
TEST(OntologyPackIo, EveryValidationProblemIsRefused) {
  struct Case {
    const char* pack;
    const char* loader;  // fmt_pack_problem text
    const char* check;   // check_pack_import text, or null when the check lets it through
  };
  // Each pack breaks one rule and is otherwise as small as possible, so the first problem found is
  // the intended one. A null in the last place means that the store's check has no objection,
  // except for the first row, which is not JSON and does not reach it.
  const Case cases[] = {
      {R"({"version":1,"classes":[{"key":"a","label":"A","description":""},)", "pack is not valid JSON", nullptr},
      {R"({"version":1,"classes":[{"key":"Bad","label":"B","description":""}],"relations":[]})",
       "bad key Bad: must be lowercase snake_case (a-z, 0-9, _), max 40 chars",
       "bad key Bad: must be lowercase snake_case (a-z, 0-9, _), max 40 chars"},
      {R"({"version":1,"classes":[{"key":"a","label":"A","description":""},{"key":"a","label":"A","description":""}],"relations":[]})",
       "duplicate key a", "duplicate class a"},
      {R"({"version":1,"classes":[{"key":"a","label":"A","description":"","parents":["zz"]}],"relations":[]})",
       "a points at unknown class zz", "class a points at unknown class zz"},
      {R"({"version":1,"classes":[{"key":"a","label":"A","description":"","disjoint":["a"]}],"relations":[]})",
       "class a: disjoint with itself", nullptr},
      {R"({"version":1,"classes":[{"key":"a","label":"A","description":"","color":16}],"relations":[]})",
       "class a: color 16 is not 0..15", "class a: colour out of range"},
      {R"({"version":1,"classes":[{"key":"a","label":"","description":""}],"relations":[]})", "class a: blank label",
       "class a: blank label"},
      {R"({"version":1,"classes":[{"key":"a","label":" \t\u00a0 ","description":""}],"relations":[]})",
       "class a: blank label", "class a: blank label"},
      {R"({"version":1,"classes":[],"relations":[{"key":"r","label":"  ","description":"","kind":"relation","temporal":"state"}]})",
       "relation r: blank label", "relation r: blank label"},
      {R"({"version":1,"classes":[{"key":"a","label":"A","description":"","shape":"Circle"}],"relations":[]})",
       "class a: shape Circle", "class a: shape"},
      {R"({"version":1,"classes":[],"relations":[{"key":"r","label":"r","description":"","kind":"relation","temporal":"state"},{"key":"r","label":"r","description":"","kind":"relation","temporal":"state"}]})",
       "duplicate key r", "duplicate relation r"},
      {R"({"version":1,"classes":[],"relations":[{"key":"r","label":"r","description":"","kind":"relation","temporal":"now"}]})",
       "relation r: temporal must be state, event or eternal",
       "relation r: bad_temporal: temporal is state, event or eternal"},
      {R"({"version":1,"classes":[],"relations":[{"key":"r","label":"r","description":"","kind":"edge","temporal":"state"}]})",
       "relation r: kind must be relation or attribute", "relation r: bad_kind: kind is relation or attribute"},
      {R"({"version":1,"classes":[],"relations":[{"key":"r","label":"r","description":"","kind":"relation","temporal":"state","datatype":"text"}]})",
       "relation r: a relation has no datatype or unit", nullptr},
      {R"({"version":1,"classes":[],"relations":[{"key":"r","label":"r","description":"","kind":"relation","temporal":"state","symmetric":true,"asymmetric":true}]})",
       "relation r: symmetric and asymmetric never both",
       "relation r: axioms_conflict: symmetric and asymmetric never both"},
      {R"({"version":1,"classes":[{"key":"a","label":"A","description":""}],"relations":[{"key":"r","label":"r","description":"","kind":"attribute","temporal":"state","domains":["a"]}]})",
       "relation r: an attribute needs a datatype", "relation r: bad_datatype: datatype is text, number, date or bool"},
      {R"({"version":1,"classes":[],"relations":[{"key":"r","label":"r","description":"","kind":"attribute","temporal":"state","datatype":"text"}]})",
       "relation r: an attribute needs at least one domain",
       "relation r: attr_needs_class: an attribute needs a class"},
      {R"({"version":1,"classes":[{"key":"a","label":"A","description":""}],"relations":[{"key":"r","label":"r","description":"","kind":"attribute","temporal":"state","datatype":"text","domains":["a"],"ranges":["a"]}]})",
       "relation r: an attribute has no ranges", nullptr},
      {R"({"version":1,"classes":[{"key":"a","label":"A","description":""}],"relations":[{"key":"q","label":"q","description":"","kind":"relation","temporal":"state"},{"key":"r","label":"r","description":"","kind":"attribute","temporal":"state","datatype":"text","domains":["a"],"sub_property_of":"q"}]})",
       "relation r: an attribute has no inverse or super-property", "relation r: an attribute has no links"},
      {R"({"version":1,"classes":[{"key":"a","label":"A","description":""}],"relations":[{"key":"r","label":"r","description":"","kind":"attribute","temporal":"state","datatype":"text","domains":["a"],"transitive":true}]})",
       "relation r: an attribute has no edge axioms", "relation r: attribute_axioms: an attribute has no edge axioms"},
      {R"({"version":1,"classes":[],"relations":[{"key":"r","label":"r","description":"","kind":"relation","temporal":"state","ranges":["nowhere"]}]})",
       "r points at unknown class nowhere", "relation r points at unknown class nowhere"},
      {R"({"version":1,"classes":[],"relations":[{"key":"r","label":"r","description":"","kind":"relation","temporal":"state","functional":true}]})",
       "r is functional but is not in the allowed list", nullptr},
      {R"({"version":1,"classes":[],"relations":[{"key":"r","label":"r","description":"","kind":"relation","temporal":"state","inverse_of":"zz"}]})",
       "r points at unknown relation zz", "relation r points at unknown relation zz"},
      {R"({"version":1,"classes":[],"relations":[{"key":"r","label":"r","description":"","kind":"relation","temporal":"state","inverse_of":"q"},{"key":"q","label":"q","description":"","kind":"relation","temporal":"state"}]})",
       "r is inverse of q but q does not point back", nullptr},
      {R"({"version":1,"classes":[],"relations":[{"key":"r","label":"r","description":"","kind":"relation","temporal":"state","inverse_of":"r"}]})",
       "relation r: inverse of itself; use symmetric", "relation r points at itself"},
      {R"({"version":1,"classes":[],"relations":[{"key":"r","label":"r","description":"","kind":"relation","temporal":"state","sub_property_of":"r"}]})",
       "relation r: sub-property of itself", "relation r points at itself"},
      {R"({"version":1,"classes":[{"key":"a","label":"A","description":"","parents":["b"]},{"key":"b","label":"B","description":"","parents":["a"]}],"relations":[]})",
       "parent cycle through class a", nullptr},
  };
  auto db = fresh_db();
  ASSERT_OK(seed_builtin_ontology(db));
  // One database serves all refused packs, because a refusal must write nothing. The dump is
  // compared after each of them, so the case that breaks this is named by the trace.
  const auto pristine = dump_db(db);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pack);
    // The commands' road: the loader refuses first.
    const auto loaded = kivo::graph::load_ontology_pack(c.pack);
    ASSERT_TRUE(std::holds_alternative<kivo::graph::PackProblem>(loaded));
    // A result of 0 from rfind with start 0 means that the message begins with the expected text.
    // The table may therefore give just the start of a loader message, while the check's messages
    // are compared in full.
    EXPECT_EQ(kivo::graph::fmt_pack_problem(std::get<kivo::graph::PackProblem>(loaded)).rfind(c.loader, 0), 0U)
        << kivo::graph::fmt_pack_problem(std::get<kivo::graph::PackProblem>(loaded));

    // The store's own check on the unvalidated pack.
    auto read = kivo::graph::read_ontology_pack(c.pack);
    // The reader only parses, so it returns a pack even for content that the loader refused.
    // Broken JSON is the one case that has no pack to pass on.
    if (!std::holds_alternative<Pack>(read)) continue;  // not JSON: nothing reaches the store
    const auto& pack = std::get<Pack>(read);
    if (c.check) {
      // The preview and the apply share the same check and must give the same message. A user who
      // sees a preview can then rely on the import not being refused for a reason the preview did
      // not show.
      const auto preview = preview_ontology_import(db, pack);
      ASSERT_FALSE(preview);
      EXPECT_EQ(preview.error().message(), std::string("bad_pack: ") + c.check);
      const auto apply = apply_ontology_import(db, pack);
      ASSERT_FALSE(apply);
      EXPECT_EQ(apply.error().message(), std::string("bad_pack: ") + c.check);
      EXPECT_EQ(dump_db(db), pristine);
      continue;
    }
    // Let through by the check: the merge keeps the stored ontology sound.
    auto scratch = fresh_db("scratch");
    // These packs do write, so each gets a seeded database of its own and leaves the shared one as
    // it was. The queries below run for every such pack, not only for the rule it breaks.
    ASSERT_OK(seed_builtin_ontology(scratch));
    ASSERT_OK(apply_ontology_import(scratch, pack));
    EXPECT_EQ(count(scratch, "SELECT count(*) FROM entity_type_disjoint WHERE a_id = b_id"), 0);
    // IS NOT treats null as different from an id, so an inverse that is set on one side only is
    // counted as well. That is the case of r naming q while q names nothing. An inverse of itself
    // is counted by the second condition.
    EXPECT_EQ(count(scratch,
                    "SELECT count(*) FROM relation_types r JOIN relation_types i ON i.id = r.inverse_of "
                    "WHERE i.inverse_of IS NOT r.id OR r.inverse_of = r.id"),
              0);
    // The pack that gives a relation the datatype text is accepted, so the merge has to leave the
    // datatype out. In the same way, ranges given to an attribute must not become rows.
    EXPECT_EQ(count(scratch, "SELECT count(*) FROM relation_types WHERE kind = 'relation' AND datatype IS NOT NULL"),
              0);
    EXPECT_EQ(count(scratch,
                    "SELECT count(*) FROM relation_type_ranges g JOIN relation_types r ON r.id = "
                    "g.relation_type_id WHERE r.kind = 'attribute'"),
              0);
    const auto ids = V(scratch.query_list<std::int64_t>("SELECT id FROM entity_types", {},
                                                        [](const Statement& s) { return s.get_int(0); }));
    for (const auto id : ids) {
      // Collects all ancestors of one class and asks whether the class is among them. UNION drops
      // ids already found, so the recursion ends even if the parents do form a ring, such as a
      // under b and b under a.
      const auto up = V(scratch.query_int(
          "WITH RECURSIVE up(id) AS (SELECT parent_id FROM entity_type_parents WHERE child_id = ?1 UNION SELECT "
          "p.parent_id FROM entity_type_parents p JOIN up ON p.child_id = up.id) SELECT count(*) FROM up WHERE id = ?1",
          {id}));
      EXPECT_EQ(up, 0) << "class " << id << " is its own ancestor";
    }
  }
}

TEST(OntologyPackIo, CheckOrderAndStoreReferences) {
  auto db = fresh_db();
  ASSERT_OK(seed_builtin_ontology(db));
  Pack pack;
  // This class has both a malformed key and a colour of 16. Only the first problem is reported,
  // and the key is checked before the colour, so the message names a key the user can search for.
  PackClass bad_both{"Bad", "B", "", std::nullopt, 16, {}, {}, false};
  pack.classes = {bad_both};
  EXPECT_EQ(check_pack_import(db, pack).error().message(),
            "bad_pack: bad key Bad: must be lowercase snake_case (a-z, 0-9, _), max 40 chars");

  // A class reference problem is found before a bad relation key.
  PackClass ref{"a", "A", "", std::nullopt, std::nullopt, {"zz"}, {}, false};
  PackRelation bad_rel;
  bad_rel.key = "R";
  bad_rel.kind = "relation";
  bad_rel.temporal = "state";
  pack.classes = {ref};
  pack.relations = {bad_rel};
  // All classes, with their references, are checked before the first relation. The bad relation
  // key "R" is therefore not reported until the classes are in order.
  EXPECT_EQ(check_pack_import(db, pack).error().message(), "bad_pack: class a points at unknown class zz");

  // References may name what only the store has; a class and a relation may share a key.
  PackRelation ok;
  ok.key = "person";
  ok.label = "person of";
  ok.kind = "relation";
  ok.temporal = "state";
  // The pack contains no classes, so person as a range can only be found in the store, and the
  // same goes for works_at. Classes and relations have separate key spaces, which is why a
  // relation named person does not collide with the class.
  ok.ranges = {"person"};
  ok.inverse_of = "works_at";
  pack.classes = {};
  pack.relations = {ok};
  EXPECT_TRUE(check_pack_import(db, pack));
}

// Built-in text survives an import: a blank label is refused, labels and descriptions are trimmed, and
// a description the pack leaves out keeps the stored one (it goes into the extraction prompt).
TEST(OntologyPackIo, AnImportNeverBlanksBuiltInText) {
  auto db = fresh_db();
  ASSERT_OK(seed_builtin_ontology(db));
  using Texts = std::pair<std::string, std::string>;
  // Returns the label and the description for a key. On failure it records a failed expectation
  // and returns two empty texts, so the caller's comparison fails as well instead of reading an
  // absent value.
  auto text_of = [&](const char* sql, const char* key) -> Texts {
    auto r = db.query_row<Texts>(sql, {key}, [](const Statement& s) -> StoreResult<Texts> {
      return Texts{KIVO_TRY(s.get_text(0)), KIVO_TRY(s.get_text(1))};
    });
    EXPECT_TRUE(r) << key;
    return r ? *r : Texts{};
  };
  const char* kClass = "SELECT label, description FROM entity_types WHERE key = ?1";
  const char* kRelation = "SELECT label, description FROM relation_types WHERE key = ?1";
  const auto person = text_of(kClass, "person");
  const auto about = text_of(kRelation, "about");
  // Both stored descriptions must have content. If they were empty, a kept description could not
  // be told from a blanked one further down.
  ASSERT_FALSE(person.second.empty());
  ASSERT_FALSE(about.second.empty());
  const auto pristine = dump_db(db);

  // Uses the reader without validation, since the loader would refuse these packs before the store
  // could show its own handling of blank labels and omitted descriptions.
  auto read = [](const std::string& text) {
    auto loaded = kivo::graph::read_ontology_pack(text);
    EXPECT_TRUE(std::holds_alternative<Pack>(loaded)) << text;
    return std::get<Pack>(loaded);
  };
  // Blank labels, as the reader gives them to the store.
  for (const char* text : {R"({"version":1,"classes":[{"key":"person","label":""}]})",
                           R"({"version":1,"classes":[{"key":"person","label":"   "}]})"}) {
    // A label of spaces is as blank as an empty one, because labels are trimmed before they are
    // judged. Both the apply and the preview refuse it, and the dump after the loop shows that
    // person was not touched.
    SCOPED_TRACE(text);
    const auto apply = apply_ontology_import(db, read(text));
    ASSERT_FALSE(apply);
    EXPECT_EQ(apply.error().message(), "bad_pack: class person: blank label");
    EXPECT_FALSE(preview_ontology_import(db, read(text)));
  }
  EXPECT_EQ(dump_db(db), pristine);

  // Left out: the stored descriptions stay; given: trimmed.
  const auto r1 = V(apply_ontology_import(
      db, read(R"({"version":1,"classes":[{"key":"person","label":"  Human  "}],)"
               R"("relations":[{"key":"about","label":" regards ","kind":"relation","temporal":"eternal"}]})")));
  EXPECT_EQ(r1.classes_updated, 1u);
  EXPECT_EQ(r1.relations_updated, 1u);
  EXPECT_EQ(text_of(kClass, "person"), (Texts{"Human", person.second}));
  EXPECT_EQ(text_of(kRelation, "about"), (Texts{"regards", about.second}));

  // The raw string leaves the escapes to the JSON parser, so the description arrives with a
  // non-breaking space at the front and a newline at the end. The trimming has to know more than
  // the plain space to give "A human being."
  ASSERT_OK(apply_ontology_import(db, read(R"({"version":1,"classes":[{"key":"person","label":"Person",)"
                                           R"("description":"\u00a0 A human being.\n"}]})")));
  EXPECT_EQ(text_of(kClass, "person"), (Texts{"Person", "A human being."}));
  // A description given as empty text is the pack's word: it empties the stored one.
  ASSERT_OK(apply_ontology_import(
      db, read(R"({"version":1,"classes":[{"key":"person","label":"Person","description":""}]})")));
  EXPECT_EQ(text_of(kClass, "person").second, "");
  // A new class without a description gets the empty text.
  ASSERT_OK(apply_ontology_import(db, read(R"({"version":1,"classes":[{"key":"crew","label":" Crew"}]})")));
  EXPECT_EQ(text_of(kClass, "crew"), (Texts{"Crew", ""}));
}

// Long parent chains in either order: every link written, every cycle still refused.
TEST(OntologyPackIo, LongChainsApplyInEitherOrderAndCyclesStayRefused) {
  // Long enough that a recursion per link or a full walk for every class would show up as a deep
  // stack or a very slow test.
  constexpr int kChain = 3000;
  // With parents first, the parent of each class is already stored when its child arrives. With
  // children first, the parent comes later in the pack, so links can only be written once all
  // classes have their rows.
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "children first" : "parents first");
    auto db = fresh_db(reversed ? "reversed" : "forward");
    ASSERT_OK(seed_builtin_ontology(db));
    Pack pack;
    pack.version = 1;
    for (int i = 0; i < kChain; ++i) {
      PackClass c;
      c.key = "c" + std::to_string(i);
      c.label = "C " + std::to_string(i);
      if (i > 0) c.parents = {"c" + std::to_string(i - 1)};
      pack.classes.push_back(std::move(c));
    }
    if (reversed) std::reverse(pack.classes.begin(), pack.classes.end());
    const auto rep = V(apply_ontology_import(db, pack));
    EXPECT_EQ(rep.classes_added, static_cast<std::uint64_t>(kChain));
    // The first class, c0, has no parent, so 3000 classes give 2999 links. A link dropped because
    // its parent was not there yet would lower this number.
    EXPECT_EQ(rep.links_added, static_cast<std::uint64_t>(kChain - 1));
    // Strips the leading c from the child's key, subtracts one and expects the parent to have that
    // number, so c7 must be under c6. Built-in classes do not disturb the count: their rest is no
    // number and casts to 0, which gives c-1, a key no class has.
    EXPECT_EQ(count(db,
                    "SELECT count(*) FROM entity_type_parents p JOIN entity_types c ON c.id = p.child_id JOIN "
                    "entity_types a ON a.id = p.parent_id WHERE 'c' || (CAST(substr(c.key, 2) AS INTEGER) - 1) = "
                    "a.key AND p.is_primary = 1"),
              kChain - 1);

    // Closing the chain into a ring, either end: a never-edited class keeps its parents, an edited one
    // gets no parent that is its own descendant.
    Pack ring;
    ring.version = 1;
    // The class c0 is the topmost ancestor of c2999. Putting it under c2999 would make every class
    // of the chain its own ancestor.
    PackClass top{"c0", "C 0", "", std::nullopt, std::nullopt, {"c" + std::to_string(kChain - 1)}, {}, false};
    ring.classes = {top};
    const auto none = V(apply_ontology_import(db, ring));
    EXPECT_EQ(none.links_added, 0u);
    EXPECT_EQ(count(db,
                    "SELECT count(*) FROM entity_type_parents p JOIN entity_types c ON c.id = p.child_id WHERE "
                    "c.key = 'c0'"),
              0);
    // The edit mark sends c0 down the other path of the merge, which only adds parents and does
    // not replace them. The cycle has to be recognised there too, so the same pack is applied
    // again.
    ASSERT_OK(db.execute("UPDATE entity_types SET edited_at = datetime('now') WHERE key = 'c0'"));
    EXPECT_EQ(V(apply_ontology_import(db, ring)).links_added, 0u);
    // A parent that closes no cycle is still added to the edited class.
    ring.classes[0].parents = {"person"};
    EXPECT_EQ(V(apply_ontology_import(db, ring)).links_added, 1u);
  }
}

}  // namespace
}  // namespace kivo::store::graph

namespace kivo::store::graph {
namespace {

using kivo::testing::fresh_dir;

// One record per hold: every hold of the sliced forms ends after its first record.
HoldSlicing one_record_a_hold(std::uint64_t* holds = nullptr) {
  HoldSlicing s;
  // With no time allowed, the budget is already used up when the first record is done, so every
  // hold stops there. This gives the largest number of gaps between holds, and the tests make use
  // of these gaps.
  s.budget = std::chrono::microseconds(0);
  // The counter is kept by pointer in the callback, so it has to live at least as long as the
  // returned slicing is in use. The callback's own argument is not needed.
  if (holds) s.after_hold = [holds](std::uint64_t) { ++*holds; };
  return s;
}

// A chain of `n` new classes as pack text (each the child of the one before), and the pack read from it.
std::string chain_text(int n, bool reversed) {
  // Each record is built as text. For i = 1 the result is {"key":"c1","label":"C
  // 1","parents":["c0"]}, while c0 has no parents field. The closing brace is added last because
  // the parents are optional.
  std::vector<std::string> records;
  for (int i = 0; i < n; ++i) {
    std::string r = R"({"key":"c)" + std::to_string(i) + R"(","label":"C )" + std::to_string(i) + R"(")";
    if (i > 0) r += R"(,"parents":["c)" + std::to_string(i - 1) + R"("])";
    records.push_back(r + "}");
  }
  if (reversed) std::reverse(records.begin(), records.end());
  std::string text = R"({"version":1,"classes":[)";
  for (std::size_t i = 0; i < records.size(); ++i) text += (i ? "," : "") + records[i];
  return text + R"(],"relations":[]})";
}

Pack read_pack(const std::string& text) {
  // Uses the validating loader, so the packs in these tests are ones a user could really import. A
  // problem is reported with its text first; std::get then throws, and the test does not go on
  // with a missing pack.
  auto loaded = kivo::graph::load_ontology_pack(text);
  if (const auto* problem = std::get_if<kivo::graph::PackProblem>(&loaded))
    ADD_FAILURE() << kivo::graph::fmt_pack_problem(*problem);
  return std::get<Pack>(std::move(loaded));
}

// An edited class (under organization), a retired relation and class, an edited relation; and a pack
// meeting each of them, a cycle through the stored ontology and a kind conflict.
void edit_builtins(const Connection& db) {
  const auto team = V(entity_type_id_by_key(db, "team")).value();
  EntityTypeChange ch;
  ch.label = "Squad";
  // The parent organization is set on purpose: the mixed pack puts organization under team, which
  // closes a cycle only because this stored link exists.
  ch.parents = std::vector<std::int64_t>{V(entity_type_id_by_key(db, "organization")).value()};
  ASSERT_OK(update_entity_type(db, team, ch));
  // The relation goes before the class, because role cannot be deleted while it is the only range
  // of holds_role. Both keys are retired afterwards.
  ASSERT_OK(delete_relation_type(db, V(relation_type_id_by_key(db, "holds_role")).value()));
  ASSERT_OK(delete_entity_type(db, V(entity_type_id_by_key(db, "role")).value()));
  ASSERT_OK(db.execute("UPDATE relation_types SET edited_at = datetime('now') WHERE key = 'uses'"));
}
// The first three classes meet the edits: team is edited, role is retired, and organization would
// go under its own child. Then uses is edited and names visits as its inverse before visits is
// defined, and status has the wrong kind. Descriptions are left out, so the stored ones have to
// stay.
constexpr std::string_view kMixedPack = R"({"version":3,"classes":[
  {"key":"team","label":"Team","parents":["project"]},
  {"key":"role","label":"Role"},
  {"key":"organization","label":"Org","parents":["team"]},
  {"key":"city","label":"City","shape":"circle","color":4,"parents":["place"],"disjoint":["person"]},
  {"key":"project","label":"Project"}, {"key":"place","label":"Place"}, {"key":"person","label":"Human"}],
 "relations":[
  {"key":"uses","label":"uses!","kind":"relation","temporal":"state","domains":["city"],"inverse_of":"visits"},
  {"key":"status","label":"uses!","kind":"relation","temporal":"state","domains":["city"]},
  {"key":"visits","label":"visits","kind":"relation","temporal":"state","domains":["city"],"ranges":["city"],
   "inverse_of":"uses"}]})";

// The sliced forms write, and preview, exactly what the one-hold forms do, a record per hold.
TEST(OntologyPackIo, TheSlicedImportWritesWhatTheOneHoldImportWrites) {
  struct Case {
    const char* name;
    std::string text;
    bool edited;
  };
  // Builds the text once, from a seeded database of its own. It writes only key, label, parents
  // and disjoint keys, so shape and colour are fields the pack does not mention. Just one label
  // differs from the seed.
  const auto exported = []() -> std::string {
    auto db = fresh_db("export");
    EXPECT_TRUE(seed_builtin_ontology(db));
    auto pack = build_ontology_pack(db).value();
    pack.classes[0].label += " (renamed)";
    std::string text = R"({"version":1,"classes":[)";
    for (std::size_t i = 0; i < pack.classes.size(); ++i) {
      const auto& c = pack.classes[i];
      nlohmann::json j{{"key", c.key}, {"label", c.label}, {"parents", c.parents}, {"disjoint", c.disjoint}};
      text += (i ? "," : "") + j.dump();
    }
    return text + R"(],"relations":[]})";
  }();
  // The chain is tried in both orders because slicing must not change which links can be resolved:
  // with children first, the parent may be written many holds after its child.
  const std::vector<Case> cases{{"chain", chain_text(120, false), false},
                                {"chain, children first", chain_text(120, true), false},
                                {"edits, retired keys, a cycle and a kind conflict", std::string(kMixedPack), true},
                                {"the built-in classes, one renamed", exported, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pack = read_pack(c.text);
    auto one = fresh_db("one");
    ASSERT_OK(seed_builtin_ontology(one));
    if (c.edited) edit_builtins(one);
    // The preview has to be taken before the apply, which changes the rows it compares with. These
    // two results are the reference for the sliced run.
    const auto preview = V(preview_ontology_import(one, pack));
    const auto report = V(apply_ontology_import(one, pack));

    auto conn = fresh_db("sliced");
    ASSERT_OK(seed_builtin_ontology(conn));
    // The second database gets exactly the same preparation, so the rows have the same ids and the
    // two dumps can be compared as text.
    if (c.edited) edit_builtins(conn);
    // The handle takes over the connection. From here on the database is reached through lock(),
    // which the sliced functions take and release again for each hold.
    StoreHandle store(std::move(conn));
    std::uint64_t preview_holds = 0, import_holds = 0;
    EXPECT_EQ(V(preview_ontology_import(store, pack, one_record_a_hold(&preview_holds))), preview);
    const auto outcome = V(import_ontology_pack(store, c.text, pack, one_record_a_hold(&import_holds)));
    EXPECT_EQ(outcome.preview, preview);
    EXPECT_EQ(outcome.report, report);
    // Proves that the work was really sliced. For a chain of 120 classes the preview needs at
    // least 120 holds and the import at least 240, so an import that did everything in one hold
    // would fail here even with the right result.
    EXPECT_GE(preview_holds, pack.classes.size() + pack.relations.size());
    EXPECT_GE(import_holds, 2 * (pack.classes.size() + pack.relations.size()));
    const auto db = store.lock();
    EXPECT_EQ(outcome.import_id, V(list_graph_audit(*db, "ontology.imported", 1, 0)).events.at(0).id);
    // The two databases were written at different moments, so times are masked in the dumps.
    // Everything else, ids included, has to be the same.
    EXPECT_EQ(dump_db(*db, testing::Moments::masked), dump_db(one, testing::Moments::masked));
  }
}

// An import cut short by the program stopping between two holds is left as the pending import and
// carried to its end later, by a call at start-up or by the next import: then the ontology is the one
// a whole import writes.
TEST(OntologyPackIo, AnImportCutShortGoesOnWhereItStopped) {
  const auto text = chain_text(150, false);
  const auto pack = read_pack(text);
  auto whole = fresh_db("whole");
  ASSERT_OK(seed_builtin_ontology(whole));
  const auto report = V(apply_ontology_import(whole, pack));
  auto classes = [](const Connection& db) { return count(db, "SELECT count(*) FROM entity_types"); };
  auto pending = [](const Connection& db) { return count(db, "SELECT count(*) FROM ontology_import_pending"); };
  // The number of classes before the import, which is 21. The limits below are counted from it.
  const auto builtin_classes = classes(whole) - 150;

  enum class Cut { stop_then_start, stop_then_import };
  for (const auto cut : {Cut::stop_then_start, Cut::stop_then_import}) {
    SCOPED_TRACE(static_cast<int>(cut));
    // A database file is needed here, because a second connection has to find what the first one
    // had committed when it stopped.
    const auto dir = fresh_dir("cut");
    {
      auto conn = V(open_database(dir / "kivo.sqlite"));
      ASSERT_OK(seed_builtin_ontology(conn));
      StoreHandle store(std::move(conn));
      auto slicing = one_record_a_hold();
      struct Stopped {};
      // The program stops between two holds of the import, once it has stored 60 classes: no hold
      // after that one runs.
      slicing.after_hold = [&](std::uint64_t) {
        // The callback takes the lock itself, so it has to be called with the hold released. It
        // throws once 21 + 60 = 81 classes are stored. The exception passes through the import and
        // ends it without the handling that a failed write would get.
        if (classes(*store.lock()) >= builtin_classes + 60) throw Stopped{};
      };
      EXPECT_THROW((void)import_ontology_pack(store, text, pack, slicing), Stopped);
      const auto db = store.lock();
      // Part of the pack is stored, as the pending import that has not ended.
      EXPECT_GT(classes(*db), builtin_classes);
      EXPECT_LT(classes(*db), builtin_classes + 150);
      EXPECT_EQ(pending(*db), 1);
      // The audit event belongs to the end of the import, so a half-done one has none, and the
      // pending row is the only sign that it was begun.
      EXPECT_EQ(V(list_graph_audit(*db, "ontology.imported", 1, 0)).total, 0);
    }
    // The next start (a new connection to the same file).
    StoreHandle store(V(open_database(dir / "kivo.sqlite")));
    if (cut == Cut::stop_then_import) {
      // An import of an empty pack shows that the pending one is finished first. The report
      // returned is that of the empty pack, so the caller does not receive the figures of an
      // import it did not ask for.
      const auto empty = read_pack(R"({"version":1,"classes":[],"relations":[]})");
      EXPECT_EQ(
          V(import_ontology_pack(store, R"({"version":1,"classes":[],"relations":[]})", empty, one_record_a_hold()))
              .report,
          SeedReport{});
    } else {
      const auto finished = V(finish_pending_ontology_import(store, one_record_a_hold()));
      ASSERT_TRUE(finished);
      // The report covers the whole import and not just the part done after the restart, so the
      // figures from before the stop must have been stored with the pending import.
      EXPECT_EQ(finished->report, report);
      EXPECT_FALSE(V(finish_pending_ontology_import(store)));  // nothing left
    }
    const auto db = store.lock();
    EXPECT_EQ(pending(*db), 0);
    const auto audit = V(list_graph_audit(*db, "ontology.imported", 10, 0));
    // With the empty import there are two events, otherwise one. Events are listed newest first,
    // so back() is the resumed import in both cases.
    ASSERT_EQ(audit.total, cut == Cut::stop_then_import ? 2 : 1);
    EXPECT_EQ(audit.events.back().detail["report"], serialize_seed_report(report));
    // The second event of the empty import makes the dumps differ, so the full comparison is
    // limited to the other case. The links and the version are compared for both.
    if (cut != Cut::stop_then_import) {
      EXPECT_EQ(dump_db(*db, testing::Moments::masked), dump_db(whole, testing::Moments::masked));
    }
    // The ontology is the whole import's.
    const char* ontology =
        "SELECT group_concat(c.key || '<' || coalesce(p.key, '') || p2.is_primary, ',') FROM entity_types c LEFT "
        "JOIN entity_type_parents p2 ON p2.child_id = c.id LEFT JOIN entity_types p ON p.id = p2.parent_id";
    EXPECT_EQ(V(db->query_text(ontology)), V(whole.query_text(ontology)));
    // Being interrupted must not cost an extra raise: the resumed import ends with the version of
    // an uninterrupted one, and the empty pack adds nothing.
    EXPECT_EQ(ontology_version(*db), ontology_version(whole));
  }

  // Stopped while its text is stored, the import has not begun: the next start drops the text and
  // leaves the ontology as it was.
  const auto dir = fresh_dir("unbegun");
  std::string seeded;
  {
    auto conn = V(open_database(dir / "kivo.sqlite"));
    ASSERT_OK(seed_builtin_ontology(conn));
    seeded = dump_db(conn, testing::Moments::masked);
    StoreHandle store(std::move(conn));
    struct Stopped {};
    auto slicing = one_record_a_hold();
    slicing.after_hold = [&](std::uint64_t) {
      // Stops at the first gap in which a piece of the text is stored. The pending row is written
      // later, so there is no pending import yet, and the text alone must not be taken for one.
      if (count(*store.lock(), "SELECT count(*) FROM ontology_import_text") > 0) throw Stopped{};
    };
    EXPECT_THROW((void)import_ontology_pack(store, text, pack, slicing), Stopped);
    EXPECT_EQ(pending(*store.lock()), 0);
  }
  StoreHandle store(V(open_database(dir / "kivo.sqlite")));
  // There is nothing to finish, so the optional is empty. The call still has work to do: the dump
  // equals the seeded one only if the stored text has been removed.
  EXPECT_FALSE(V(finish_pending_ontology_import(store)));
  EXPECT_EQ(dump_db(*store.lock(), testing::Moments::masked), seeded);
}

// An import whose write fails part-way is answered with that failure once what its earlier holds
// committed has been undone: the ontology is as it was before (its version raised once, as what was
// read meanwhile saw part of the pack), nothing is left pending, and the same import done again writes
// what a whole import writes. A class the import added that someone used between two of its holds
// stays, with that use.
TEST(OntologyPackIo, AnImportThatFailsPartWayLeavesTheOntologyAsItWas) {
  struct Case {
    const char* name;
    std::string text;
    bool edited;
    const char* boom;  // the failing write
    bool used;         // an entity is given the added class c10 between two holds
  };
  // The chain starts at c0, so c90 is the 91st class and 90 rows are there to undo. In the mixed
  // pack visits is the only relation with a range, so the trigger needs no condition and fires
  // after the other kinds of change have been made.
  const std::vector<Case> cases{
      {"new classes, failing at the 91st", chain_text(150, false), false,
       "BEFORE INSERT ON entity_types WHEN NEW.key = 'c90'", false},
      {"updates, new rows, replaced parents, disjoint pairs and links, failing at the last link",
       std::string(kMixedPack), true, "BEFORE INSERT ON relation_type_ranges", false},
      {"new classes, one used meanwhile", chain_text(150, false), false,
       "BEFORE INSERT ON entity_types WHEN NEW.key = 'c90'", true},
  };
  auto version = [](const Connection& db) { return count(db, "SELECT ontology_version FROM graph_settings"); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pack = read_pack(c.text);
    auto whole = fresh_db("whole");
    ASSERT_OK(seed_builtin_ontology(whole));
    if (c.edited) edit_builtins(whole);
    // The dump and the version are taken before the apply. The same database then becomes the
    // reference for the repeated import.
    const auto before = dump_db(whole, testing::Moments::masked);
    const auto version_before = version(whole);
    const auto report = V(apply_ontology_import(whole, pack));

    const auto dir = fresh_dir("failed");
    auto conn = V(open_database(dir / "kivo.sqlite"));
    ASSERT_OK(seed_builtin_ontology(conn));
    if (c.edited) edit_builtins(conn);
    ASSERT_EQ(dump_db(conn, testing::Moments::masked), before);
    StoreHandle store(std::move(conn));
    // The temporary trigger belongs to one connection, so it has to be created through the handle
    // that runs the import.
    ASSERT_OK(store.lock()->execute_batch(std::string("CREATE TEMP TRIGGER boom ") + c.boom +
                                          " BEGIN SELECT RAISE(ABORT, 'injected'); END;"));
    auto slicing = one_record_a_hold();
    std::uint64_t holds = 0;
    bool used = false;
    slicing.after_hold = [&](std::uint64_t) {
      ++holds;
      // Waits for the gap after c10 appears and gives it one entity, once. The early return must
      // come before the lock is taken, as later calls have nothing left to do.
      if (!c.used || used) return;
      const auto db = store.lock();
      if (count(*db, "SELECT count(*) FROM entity_types WHERE key = 'c10'") == 0) return;
      ASSERT_OK(db->execute(
          "INSERT INTO entities (id, canonical_name, type_id) SELECT 900, 'a use', id FROM entity_types WHERE key = "
          "'c10'"));
      used = true;
    };
    const auto r = import_ontology_pack(store, c.text, pack, slicing);
    ASSERT_FALSE(r);
    // The caller gets the error of the write that failed, not a message about the undoing.
    EXPECT_EQ(r.error().message(), "database: injected");
    EXPECT_GT(holds, 20u) << "the import failed before it had written much";
    {
      const auto db = store.lock();
      EXPECT_EQ(count(*db, "SELECT count(*) FROM ontology_import_pending"), 0);
      EXPECT_EQ(count(*db, "SELECT count(*) FROM ontology_import_text"), 0);
      // The import may keep working tables in the temp schema, and these would stay as long as the
      // connection does. They have to be gone, or the next import would meet old rows.
      EXPECT_EQ(count(*db, "SELECT count(*) FROM temp.sqlite_schema WHERE name LIKE 'ontology_import%'"), 0);
      EXPECT_EQ(version(*db), version_before + 1);
      if (c.used) {
        // The pattern wants a digit after the c, so the built-in customer is not matched. Of the
        // chain only c10 is left: removing it would break the entity that now uses it, while its
        // unused neighbours are undone.
        EXPECT_EQ(V(db->query_text("SELECT group_concat(key) FROM entity_types WHERE key GLOB 'c[0-9]*'")), "c10");
        EXPECT_EQ(count(*db,
                        "SELECT count(*) FROM entities e JOIN entity_types t ON t.id = e.type_id WHERE e.id = "
                        "900 AND t.key = 'c10'"),
                  1);
        // The kept class and its entity are removed by hand, the entity first as it refers to the
        // class. After that the dump can be compared with the state before the import in this case
        // too.
        ASSERT_OK(db->execute_batch("DELETE FROM entities WHERE id = 900; DELETE FROM entity_types WHERE key = 'c10'"));
      }
      // The version is the one value that is expected to differ, as the undone import raised it by
      // one. It is set back for the comparison and then returned to its real value, so the
      // repeated import starts from the true state.
      ASSERT_OK(db->execute("UPDATE graph_settings SET ontology_version = ?1", {version_before}));
      EXPECT_EQ(dump_db(*db, testing::Moments::masked), before);
      ASSERT_OK(db->execute("UPDATE graph_settings SET ontology_version = ?1", {version_before + 1}));
      ASSERT_OK(db->execute_batch("DROP TRIGGER boom"));
    }
    if (c.used) continue;  // the class and its use taken out by hand leave a gap in the ids
    // The same import again, now nothing fails: the whole import's ontology.
    const auto again = V(import_ontology_pack(store, c.text, pack, one_record_a_hold()));
    // A report equal to that of the first-time import shows that nothing was left behind: a class
    // that had stayed would be counted as updated and not as added.
    EXPECT_EQ(again.report, report);
    // The full dumps cannot match here, since the failed attempt raised the version once more. The
    // three queries therefore compare the content by key, this one for the classes with their
    // texts, flags and parents.
    const char* ontology =
        "SELECT group_concat(c.key || ':' || c.label || ':' || c.description || ':' || c.color_index || c.shape || "
        "c.builtin || c.pinned || '<' || coalesce(p.key, '') || coalesce(p2.is_primary, ''), ',') FROM (SELECT * "
        "FROM entity_types ORDER BY key) c LEFT JOIN entity_type_parents p2 ON p2.child_id = c.id LEFT JOIN "
        "entity_types p ON p.id = p2.parent_id";
    // Relations are sorted by key, and each is given with its inverse, domains and ranges. The
    // coalesce around the ranges is needed because a null in the chain would make the whole entry
    // null, and group_concat would leave that relation out.
    const char* relations =
        "SELECT group_concat(r.key || r.label || r.temporal || r.functional || coalesce(i.key, '-') || (SELECT "
        "group_concat(t.key) FROM relation_type_domains d JOIN entity_types t ON t.id = d.entity_type_id WHERE "
        "d.relation_type_id = r.id) || '/' || coalesce((SELECT group_concat(t.key) FROM relation_type_ranges g JOIN "
        "entity_types t ON t.id = g.entity_type_id WHERE g.relation_type_id = r.id), ''), ',') FROM (SELECT * FROM "
        "relation_types ORDER BY key) r LEFT JOIN relation_types i ON i.id = r.inverse_of";
    // The pairs are sorted by id and shown by key. The two texts agree only if the classes were
    // inserted in the same order in both databases.
    const char* disjoint =
        "SELECT group_concat(a.key || '|' || b.key, ',') FROM (SELECT * FROM entity_type_disjoint ORDER BY a_id, "
        "b_id) d JOIN entity_types a ON a.id = d.a_id JOIN entity_types b ON b.id = d.b_id";
    const auto db = store.lock();
    for (const char* q : {ontology, relations, disjoint}) EXPECT_EQ(V(db->query_text(q)), V(whole.query_text(q)));
  }
}

}  // namespace
}  // namespace kivo::store::graph
