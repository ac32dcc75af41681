// Class and relation type edits over a real migrated database: validation before any write, the audit
// row and version raise inside the edit's transaction, parent cycles, inverse upkeep, in-use refusals.
#include "kivo/store/graph/ontology_edits.hpp"

#include <map>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "kivo/store/graph/audit.hpp"
#include "kivo/store/graph/ontology.hpp"
#include "kivo/store/graph/settings.hpp"

#include "../test_support.hpp"
#include "graph_support.hpp"

namespace kivo::store::graph {
namespace {

using store::testing::fresh_db;
using testing::dump_db;

// Builds a class with colour and shape left unset, so that creating it goes through the defaults
// unless a test fills them in.
NewEntityType cls(std::string key, std::vector<std::int64_t> parents = {}) {
  NewEntityType t;
  t.key = std::move(key);
  // Copied from t.key and not from the parameter, which has already been moved from.
  t.label = t.key;
  t.parents = std::move(parents);
  return t;
}

// Builds a relation without domains or ranges, which restricts neither side; tests that need a
// signature add one.
NewRelationType rel(std::string key, std::optional<std::int64_t> inverse = std::nullopt) {
  NewRelationType t;
  t.key = std::move(key);
  t.label = t.key;
  t.kind = "relation";
  t.temporal = "state";
  t.inverse_of = inverse;
  return t;
}

// Takes the domains as a required argument because an attribute without a class is refused.
NewRelationType attr(std::string key, std::vector<std::int64_t> domains, std::string datatype = "text") {
  NewRelationType t;
  t.key = std::move(key);
  t.label = t.key;
  t.kind = "attribute";
  t.temporal = "state";
  t.domains = std::move(domains);
  t.datatype = std::move(datatype);
  return t;
}

// Carries over only these four fields. Domains, ranges, datatype, unit and super-property stay
// unset, and unset does not mean the same for each: an update keeps the stored domains and
// datatype but clears the unit and the inverse.
RelationTypeChange change_of(const NewRelationType& t) {
  RelationTypeChange c;
  c.label = t.label;
  c.description = t.description;
  c.temporal = t.temporal;
  c.inverse_of = t.inverse_of;
  return c;
}

// An empty result means the relation has no inverse. The id has to exist, as the value is taken
// without a check.
std::optional<std::int64_t> inverse_of(const Connection& db, std::int64_t id) {
  return db
      .query_row<std::optional<std::int64_t>>("SELECT inverse_of FROM relation_types WHERE id = ?1", {id},
                                              [](const Statement& s) { return s.get_opt_int(0); })
      .value();
}

template <class R>
void expect_refused(const R& r, std::string_view text) {
  // Stops here if the call succeeded, since there would be no error to read on the next line. As
  // in any helper, this does not end the calling test.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), text);
}

TEST(ClassEdits, DefaultColourFromKey) {
  // The hash checked below ends in the hex digit b, which is 11, so the colour equals the hash
  // modulo the 16 colours.
  EXPECT_EQ(class_color_from_key("abc"), 11);
  // The hash the colour is taken from, checked directly: FNV-1a of "abc".
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // XOR comes before the multiplication, which is what sets FNV-1a apart from FNV-1. The cast
  // keeps bytes above 0x7f from being sign-extended, and the product wraps at 64 bits by design.
  for (const char c : std::string("abc")) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  EXPECT_EQ(h, 0xe71fa2190541574bULL);
  // The built-in classes' colours.
  EXPECT_EQ(class_color_from_key("person"), 8);
  EXPECT_EQ(class_color_from_key("topic"), 0);
  EXPECT_EQ(class_color_from_key("milestone"), 12);
}

// The cases share one database, so every accepted key must be new. The row with a bad key, a bad
// colour and a bad shape expects the key error, which fixes the order of the checks. The limits
// are tried on both sides: 40 and 41 characters, colour 15 and 16.
TEST(ClassEdits, CreateValidatesBeforeWritingAndStoresDefaults) {
  auto db = fresh_db();
  const std::string forty(40, 'a');
  struct Case {
    std::string key;
    std::optional<std::uint8_t> color;
    std::optional<std::string> shape;
    const char* error;  // null: accepted
  } cases[] = {
      {forty, std::nullopt, std::nullopt, nullptr},
      {forty + "a", std::nullopt, std::nullopt, "bad_key: lowercase a-z, 0-9 and _, at most 40 characters"},
      {"", std::nullopt, std::nullopt, "bad_key: lowercase a-z, 0-9 and _, at most 40 characters"},
      {"Person", std::nullopt, std::nullopt, "bad_key: lowercase a-z, 0-9 and _, at most 40 characters"},
      {"a-b", std::nullopt, std::nullopt, "bad_key: lowercase a-z, 0-9 and _, at most 40 characters"},
      {"caf\xc3\xa9", std::nullopt, std::nullopt, "bad_key: lowercase a-z, 0-9 and _, at most 40 characters"},
      {"bad_Key", 99, "oval", "bad_key: lowercase a-z, 0-9 and _, at most 40 characters"},
      {"c15", 15, std::nullopt, nullptr},
      {"c16", 16, std::nullopt, "bad_color: colour index is 0 to 15"},
      {"sq", std::nullopt, "Square", "bad_shape: shape is circle or square"},
      {"sq2", std::nullopt, "square", nullptr},
  };
  for (const auto& c : cases) {
    auto t = cls(c.key);
    t.color = c.color;
    t.shape = c.shape;
    // Taken anew for each case, because accepted cases before it have added rows.
    const auto before = dump_db(db);
    const auto r = create_entity_type(db, t);
    if (c.error) {
      expect_refused(r, c.error);
      EXPECT_EQ(dump_db(db), before) << c.key;
    } else {
      EXPECT_TRUE(r) << c.key << ": " << r.error().message();
    }
  }
  const auto abc = V(create_entity_type(db, cls("abc")));
  // No colour was given, so it comes from the key: the same 11 that class_color_from_key returns
  // for "abc".
  EXPECT_EQ(V(db.query_int("SELECT color_index FROM entity_types WHERE id = ?1", {abc})), 11);
  EXPECT_EQ(V(db.query_text("SELECT shape FROM entity_types WHERE id = ?1", {abc})), "circle");
  // Yields 1 only if both hold: a new class carries no edit stamp and is not marked as built in.
  EXPECT_EQ(V(db.query_int("SELECT edited_at IS NULL AND builtin = 0 FROM entity_types WHERE id = ?1", {abc})), 1);
  EXPECT_EQ(V(db.query_text("SELECT shape FROM entity_types WHERE key = 'sq2'")), "square");

  const auto before = dump_db(db);
  expect_refused(create_entity_type(db, cls("abc")), "key_taken: a class has that key");
  EXPECT_EQ(dump_db(db), before);
}

// Runs one create, one update and one delete, and expects three audit rows and a version exactly
// three higher. An edit that raised the version twice, or logged without raising it, would fail
// here.
TEST(ClassEdits, EveryEditAuditsOnceAndRaisesTheVersionOnce) {
  auto db = fresh_db();
  const auto v0 = V(read_graph_settings(db)).ontology_version;
  const auto a = V(create_entity_type(db, cls("alpha")));
  EntityTypeChange ch;
  ch.label = "Alpha!";
  ASSERT_OK(update_entity_type(db, a, ch));
  ASSERT_OK(delete_entity_type(db, a));
  EXPECT_EQ(V(read_graph_settings(db)).ontology_version, v0 + 3);
  const auto log = V(list_graph_audit(db, "ontology.class.", 10, 0));
  ASSERT_EQ(log.total, 3);
  // The log lists the newest event first, so the deletion comes before the creation.
  EXPECT_EQ(log.events[0].action, "ontology.class.deleted");
  EXPECT_EQ(log.events[1].action, "ontology.class.updated");
  EXPECT_EQ(log.events[2].action, "ontology.class.created");
  for (const auto& e : log.events) {
    EXPECT_EQ(e.actor, "you");
    EXPECT_EQ(e.target_kind, "entity_type");
    // The id and key are still in the log although the class is gone by now, so the events do not
    // depend on the class row.
    EXPECT_EQ(e.target_id, a);
    EXPECT_EQ(e.detail.dump(), R"({"key":"alpha"})");
  }
}

TEST(ClassEdits, ParentsPrimaryFirstAndCyclesRefused) {
  auto db = fresh_db();
  const auto a = V(create_entity_type(db, cls("a")));
  const auto b = V(create_entity_type(db, cls("b")));
  // Class a is listed twice but stored once. The first parent in the list becomes the primary one,
  // hence a:1 and b:0.
  const auto c = V(create_entity_type(db, cls("c", {a, b, a})));
  EXPECT_EQ(V(db.query_text("SELECT group_concat(parent_id || ':' || is_primary, ',') FROM (SELECT * FROM "
                            "entity_type_parents WHERE child_id = ?1 ORDER BY parent_id)",
                            {c})),
            std::to_string(a) + ":1," + std::to_string(b) + ":0");
  const auto d = V(create_entity_type(db, cls("d", {c})));

  // a <- c <- d: making d (or c) a parent of a closes a cycle; a itself is its own parent.
  for (const auto& [child, parent, text] : {std::tuple{a, d, "cycle: that parent is already a subclass of this one"},
                                            std::tuple{a, c, "cycle: that parent is already a subclass of this one"},
                                            std::tuple{a, a, "self_parent: a class cannot be its own parent"}}) {
    const auto before = dump_db(db);
    EntityTypeChange ch;
    ch.label = "A";
    // The valid parent b comes first in the list, so a version that wrote parents one by one and
    // stopped at the bad one would leave a trace in the dump. The same holds for the new label.
    ch.parents = std::vector<std::int64_t>{b, parent};
    expect_refused(update_entity_type(db, child, ch), text);
    EXPECT_EQ(dump_db(db), before);  // no edit stamp, no audit row, no version raise
  }

  EntityTypeChange keep;
  keep.label = "D";
  ASSERT_OK(update_entity_type(db, d, keep));  // parents absent: kept
  // The result includes the class itself and comes in ascending order of id. With d's parent c
  // still in place, the walk goes on from c to a and b.
  EXPECT_EQ(V(type_ancestor_ids(db, std::vector<std::int64_t>{d})), (std::vector<std::int64_t>{a, b, c, d}));
  // An empty list, unlike an absent one, removes every parent.
  keep.parents = std::vector<std::int64_t>{};
  ASSERT_OK(update_entity_type(db, d, keep));
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM entity_type_parents WHERE child_id = ?1", {d})), 0);
  EXPECT_EQ(V(db.query_int("SELECT edited_at IS NOT NULL FROM entity_types WHERE id = ?1", {d})), 1);
}

// Random parent edits against an in-memory oracle: an edit is refused exactly when it would make a
// class its own ancestor, and the stored hierarchy never holds a cycle.
TEST(ClassEdits, RandomParentEditsNeverStoreACycle) {
  auto db = fresh_db();
  constexpr int kClasses = 8;
  std::vector<std::int64_t> ids;
  for (int i = 0; i < kClasses; ++i) ids.push_back(V(create_entity_type(db, cls("k" + std::to_string(i)))));
  std::map<std::int64_t, std::set<std::int64_t>> parents;  // the oracle
  // Follows parent links from a class. The start is not added at the outset, so it is in the
  // result only if the links lead back to it, which is how a cycle shows up below. The seen set
  // keeps the walk finite even then.
  auto ancestors = [&](std::int64_t start) {
    std::set<std::int64_t> seen;
    std::vector<std::int64_t> todo{start};
    while (!todo.empty()) {
      const auto x = todo.back();
      todo.pop_back();
      for (const auto p : parents[x])
        if (seen.insert(p).second) todo.push_back(p);
    }
    return seen;
  };
  // A fixed seed repeats the same edits on every run. The raw generator output is taken modulo the
  // range because the standard fixes it, while the results of the distribution classes may differ
  // between libraries.
  std::mt19937 rng(7);
  for (int round = 0; round < 150; ++round) {
    const auto child = ids[rng() % kClasses];
    std::vector<std::int64_t> list;
    // Draws zero, one or two parents; they may repeat or be the child itself, so duplicates and
    // self-parents are tried as well.
    for (int n = static_cast<int>(rng() % 3); n > 0; --n) list.push_back(ids[rng() % kClasses]);
    bool refuse = false;
    // A parent closes a cycle if it is the child or already has the child among its ancestors. If
    // k1 has parent k0, then giving k0 the parent k1 is refused, since ancestors(k1) contains k0.
    for (const auto p : list) refuse = refuse || p == child || ancestors(p).contains(child);
    EntityTypeChange ch;
    ch.label = "x";
    ch.parents = list;
    const auto r = update_entity_type(db, child, ch);
    ASSERT_EQ(!r, refuse) << "round " << round;
    // An accepted list replaces the old parents and does not add to them. After a refusal the
    // oracle stays as it was, and the checks below then prove that the database did too.
    if (r) parents[child] = std::set<std::int64_t>(list.begin(), list.end());
    for (const auto id : ids) {
      auto want = ancestors(id);
      // type_ancestor_ids counts the class itself while the oracle does not, so it is added before
      // comparing.
      want.insert(id);
      const auto got = V(type_ancestor_ids(db, std::vector<std::int64_t>{id}));
      ASSERT_EQ(std::set<std::int64_t>(got.begin(), got.end()), want);
      // Needed on its own, because adding the class to the expected set above would hide a cycle.
      ASSERT_FALSE(ancestors(id).contains(id));
    }
  }
}

TEST(ClassEdits, UpdateKeepsOrReplacesDisjointAndColour) {
  auto db = fresh_db();
  const auto a = V(create_entity_type(db, cls("a")));
  const auto b = V(create_entity_type(db, cls("b")));
  auto t = cls("c");
  t.disjoint = {a, b};
  t.color = 3;
  const auto c = V(create_entity_type(db, t));
  EntityTypeChange ch;
  ch.label = "C";
  ch.pinned = true;
  ASSERT_OK(update_entity_type(db, c, ch));
  // Two disjoint classes make four rows, because each pair is stored in both directions. The
  // update named no disjoint list, so they were kept.
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM entity_type_disjoint")), 4);
  // Packs two columns into one number: 31 is colour 3, kept from the creation, and pinned 1, set
  // by the update.
  EXPECT_EQ(V(db.query_int("SELECT color_index * 10 + pinned FROM entity_types WHERE id = ?1", {c})), 31);
  // The list holds the class itself, which is dropped. What remains is the pair with a, in two
  // rows, and the pair with b is gone.
  ch.disjoint = std::vector<std::int64_t>{c, a};
  ch.color = 9;
  ASSERT_OK(update_entity_type(db, c, ch));
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM entity_type_disjoint")), 2);
  // The update was made on c, so finding the row that starts from a shows that the reverse
  // direction is written as well.
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM entity_type_disjoint WHERE a_id = ?1 AND b_id = ?2", {a, c})), 1);
  EXPECT_EQ(V(db.query_int("SELECT color_index FROM entity_types WHERE id = ?1", {c})), 9);
  expect_refused(update_entity_type(db, 999, ch), "not found: entity type");
  ch.color = 16;
  const auto before = dump_db(db);
  expect_refused(update_entity_type(db, c, ch), "bad_color: colour index is 0 to 15");
  EXPECT_EQ(dump_db(db), before);
}

// Goes through the reasons to refuse a deletion one at a time, clearing each before the next,
// until org can be deleted and its effects on relations, attributes and subclasses can be checked.
TEST(ClassEdits, DeleteRefusesWhatIsInUseAndRetiresBuiltIns) {
  auto db = fresh_db();
  const auto person = V(create_entity_type(db, cls("person")));
  const auto org = V(create_entity_type(db, cls("org")));
  const auto team = V(create_entity_type(db, cls("team", {org})));

  // One entity, even merged.
  ASSERT_OK(
      db.execute("INSERT INTO entities (id, type_id, canonical_name, merged_into) VALUES (5, ?1, 'X', 1)", {person}));
  // Entity 5 has already been merged away and still blocks the deletion, because its row goes on
  // referring to the class.
  auto before = dump_db(db);
  expect_refused(delete_entity_type(db, person), "in_use: 1 entities use this class");
  EXPECT_EQ(dump_db(db), before);
  ASSERT_OK(db.execute("UPDATE entities SET type_id = NULL WHERE id = 5"));

  // A relation whose only range is org; another that lists org beside person.
  auto only = rel("works_at");
  only.domains = {person};
  // With org gone this side would be empty, and an empty side accepts any class, so the relation
  // would silently lose its restriction. That is why it blocks the deletion.
  only.ranges = {org};
  const auto works_at = V(create_relation_type(db, only));
  auto wide = rel("knows");
  // Here person remains after org is removed, so this relation is narrowed and not counted: the
  // refusal below reports one relation, not two.
  wide.domains = {person, org};
  const auto knows = V(create_relation_type(db, wide));
  expect_refused(delete_entity_type(db, org), "in_use: 1 relations need this class in their signature");
  ASSERT_OK(delete_relation_type(db, works_at));

  // An attribute only org carries, with a live fact: refused rather than taking the fact along.
  const auto size = V(create_relation_type(db, attr("size", {org}, "number")));
  const auto shared = V(create_relation_type(db, attr("email", {org, person})));
  // The entity belongs to team, a subclass of org, so it does not count as an entity using org.
  // The deletion gets past that check and reaches the one about attribute facts.
  ASSERT_OK(db.execute("INSERT INTO entities (id, type_id, canonical_name) VALUES (6, ?1, 'Acme')", {team}));
  ASSERT_OK(
      db.execute("INSERT INTO facts (id, subject_id, predicate_id, object_value) VALUES (1, 6, ?1, '3')", {size}));
  before = dump_db(db);
  expect_refused(delete_entity_type(db, org), "in_use: 1 facts use attributes that only this class has");
  EXPECT_EQ(dump_db(db), before);

  // Once the fact is withdrawn the attribute goes with the class; the others are narrowed.
  ASSERT_OK(db.execute("UPDATE facts SET invalidated_at = datetime('now') WHERE id = 1"));
  // Only set so that the deletion has a built-in class to retire; classes created through the API
  // are not marked as built in.
  ASSERT_OK(db.execute("UPDATE entity_types SET builtin = 1 WHERE id = ?1", {org}));
  ASSERT_OK(delete_entity_type(db, org));
  EXPECT_EQ(V(relation_type_id_by_key(db, "size")), std::nullopt);
  // Both the relation and the shared attribute lose org from their domains and keep person, while
  // the attribute that had org alone is gone.
  EXPECT_EQ(V(relation_side_ids(db, RelationSide::domains, knows)), (std::vector<std::int64_t>{person}));
  EXPECT_EQ(V(relation_side_ids(db, RelationSide::domains, shared)), (std::vector<std::int64_t>{person}));
  // The subclass survives and merely loses its parent link.
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM entity_type_parents WHERE child_id = ?1", {team})), 0);
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM ontology_retired_keys WHERE kind = 'entity_type' AND key = 'org'")),
            1);
  // The refused attempts earlier in this test logged nothing, so there is a single event.
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM graph_audit_events WHERE action = 'ontology.class.deleted'")), 1);
  // Creating the key again brings it out of retirement.
  ASSERT_OK(create_entity_type(db, cls("org")));
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM ontology_retired_keys")), 0);
  expect_refused(delete_entity_type(db, 999), "not found: entity type");
}

// Several cases break two rules at once, and the message expected shows which is checked first:
// temporal before kind, and for an attribute the class before the datatype.
TEST(RelationEdits, ShapeRulesInOrder) {
  struct Case {
    RelationShape shape;
    const char* error;
  };
  auto s = [](std::string_view kind, std::string_view temporal) {
    RelationShape r;
    r.kind = kind;
    r.temporal = temporal;
    return r;
  };
  // Works on its own copy of the shape, so each case starts from a fresh one and changes only what
  // it is about.
  auto with = [](RelationShape r, auto f) {
    f(r);
    return r;
  };
  const Case cases[] = {
      {s("Relation", "State"), "bad_temporal: temporal is state, event or eternal"},
      {s("Relation", "state"), "bad_kind: kind is relation or attribute"},
      {with(s("relation", "event"), [](auto& r) { r.symmetric = r.asymmetric = true; }),
       "axioms_conflict: symmetric and asymmetric never both"},
      {with(s("relation", "eternal"), [](auto& r) { r.symmetric = r.transitive = true; }), nullptr},
      {with(s("attribute", "state"), [](auto& r) { r.datatype = "colour"; }),
       "attr_needs_class: an attribute needs a class"},
      {with(s("attribute", "state"),
            [](auto& r) {
              // With a class present the check moves on, and the same bad datatype that was masked
              // in the case before is now the one reported.
              r.domain_count = 1;
              r.datatype = "colour";
            }),
       "bad_datatype: datatype is text, number, date or bool"},
      {with(s("attribute", "state"), [](auto& r) { r.domain_count = 1; }),
       "bad_datatype: datatype is text, number, date or bool"},
      {with(s("attribute", "state"),
            [](auto& r) {
              r.domain_count = 1;
              r.datatype = "number";
              // These two are allowed on an attribute, since they limit how often a value may
              // occur; transitive, in the last case, is refused.
              r.functional = r.inverse_functional = true;
            }),
       nullptr},
      {with(s("attribute", "state"),
            [](auto& r) {
              r.domain_count = 1;
              // A valid datatype is needed here, or the datatype error would come first and the
              // link rule would not be reached.
              r.datatype = "date";
              r.has_super = true;
            }),
       "attribute_links: an attribute has no inverse or super-property"},
      {with(s("attribute", "state"),
            [](auto& r) {
              r.domain_count = 2;
              r.datatype = "bool";
              r.transitive = true;
            }),
       "attribute_axioms: an attribute has no edge axioms"},
  };
  for (const auto& c : cases) {
    const auto r = check_relation_shape(c.shape);
    if (c.error)
      expect_refused(r, c.error);
    else
      EXPECT_TRUE(r) << r.error().message();
  }
}

// A field that does not suit the kind is dropped on creation without an error: a relation loses
// its datatype and unit, an attribute its ranges.
TEST(RelationEdits, CreateStoresByKindAndRefusesBadLinks) {
  auto db = fresh_db();
  const auto person = V(create_entity_type(db, cls("person")));
  auto r = rel("knows");
  r.datatype = "text";
  r.unit = "m";
  r.domains = {person};
  r.ranges = {person};
  const auto knows = V(create_relation_type(db, r));
  EXPECT_EQ(V(db.query_int("SELECT datatype IS NULL AND unit IS NULL FROM relation_types WHERE id = ?1", {knows})), 1);
  auto a = attr("height", {person}, "number");
  a.ranges = {person};
  a.unit = "cm";
  const auto height = V(create_relation_type(db, a));
  EXPECT_TRUE(V(relation_side_ids(db, RelationSide::ranges, height)).empty());
  EXPECT_EQ(V(db.query_text("SELECT datatype || '/' || unit FROM relation_types WHERE id = ?1", {height})),
            "number/cm");

  // One dump covers all the refusals below, so none of them may leave a row behind.
  const auto before = dump_db(db);
  expect_refused(create_relation_type(db, rel("knows")), "key_taken: a relation has that key");
  expect_refused(create_relation_type(db, rel("x", 999)), "unknown_relation: that relation does not exist");
  expect_refused(create_relation_type(db, rel("y", height)),
                 "link_target_is_attr: an attribute cannot be an inverse or a super-property");
  auto bad_side = rel("z");
  // The first domain exists and the second does not. This is not one of the named refusals but an
  // error from the database, so anything written before it has to be rolled back.
  bad_side.domains = {person, 777};
  EXPECT_EQ(create_relation_type(db, bad_side).error().kind(), StoreError::Kind::database);
  expect_refused(create_relation_type(db, rel("Bad")), "bad_key: lowercase a-z, 0-9 and _, at most 40 characters");
  EXPECT_EQ(dump_db(db), before);
}

// Keeps to the rule that if one relation names another as its inverse, the other names it back,
// through creation, reassignment, update and deletion.
TEST(RelationEdits, InversePairsStayMutual) {
  auto db = fresh_db();
  const auto n = V(create_relation_type(db, rel("n")));
  // Only p is given an inverse; the link from n back to p is written along with it.
  const auto p = V(create_relation_type(db, rel("p", n)));
  EXPECT_EQ(inverse_of(db, n), p);
  EXPECT_EQ(inverse_of(db, p), n);
  // R takes N from P.
  const auto r = V(create_relation_type(db, rel("r", n)));
  EXPECT_EQ(inverse_of(db, r), n);
  EXPECT_EQ(inverse_of(db, n), r);
  // A relation has one inverse at most. When r takes n, the former partner p is released, as it
  // would otherwise go on pointing at a relation that no longer points back.
  EXPECT_EQ(inverse_of(db, p), std::nullopt);

  // The same inverse again writes nothing.
  EXPECT_FALSE(V(set_relation_inverse(db, r, n)));
  // Update without an inverse removes it on both sides.
  auto change = change_of(rel("r"));
  // The change carries no inverse, and for this field absent means remove, unlike the parents of a
  // class, where absent means keep.
  ASSERT_OK(update_relation_type(db, r, change));
  EXPECT_EQ(inverse_of(db, r), std::nullopt);
  EXPECT_EQ(inverse_of(db, n), std::nullopt);

  // A partner that does not point back is not released.
  ASSERT_OK(db.execute("UPDATE relation_types SET inverse_of = ?2 WHERE id = ?1", {p, n}));
  // The statement above makes p point at n while n points nowhere. Pairing r with p replaces p's
  // link and leaves n alone, and the result is true because something was written.
  EXPECT_TRUE(V(set_relation_inverse(db, r, p)));
  EXPECT_EQ(inverse_of(db, r), p);
  EXPECT_EQ(inverse_of(db, p), r);
  EXPECT_EQ(inverse_of(db, n), std::nullopt);

  // Self links and attributes refused on update; deleting one side clears the other.
  change.inverse_of = r;
  expect_refused(update_relation_type(db, r, change),
                 "self_inverse: a relation cannot be its own inverse; use symmetric");
  // The inverse is cleared first so that the self-super rule is the one that answers.
  change.inverse_of = std::nullopt;
  change.sub_property_of = r;
  expect_refused(update_relation_type(db, r, change), "self_super: a relation cannot be its own super-property");
  ASSERT_OK(delete_relation_type(db, p));
  EXPECT_EQ(inverse_of(db, r), std::nullopt);
}

TEST(RelationEdits, AttributeUpdateKeepsDatatypeClearsUnitAndDropsRanges) {
  auto db = fresh_db();
  const auto org = V(create_entity_type(db, cls("org")));
  auto a = attr("headcount", {org}, "number");
  a.unit = "people";
  const auto id = V(create_relation_type(db, a));
  // Written straight to the table because creation drops the ranges of an attribute. It gives the
  // update a stored row to remove, besides the range passed in the change.
  ASSERT_OK(db.execute("INSERT INTO relation_type_ranges VALUES (?1, ?2)", {id, org}));
  auto c = change_of(a);
  c.ranges = std::vector<std::int64_t>{org};
  ASSERT_OK(update_relation_type(db, id, c));  // no datatype: validated as text, stored one kept
  // Leaving out datatype and unit has different effects: the stored number stays, while the unit
  // people is cleared.
  EXPECT_EQ(V(db.query_int("SELECT datatype = 'number' AND unit IS NULL AND edited_at IS NOT NULL FROM "
                           "relation_types WHERE id = ?1",
                           {id})),
            1);
  EXPECT_TRUE(V(relation_side_ids(db, RelationSide::ranges, id)).empty());
  // An empty list asks for the removal of all classes, which an attribute may not have. Going back
  // to an absent list keeps the stored org and lets the next update through.
  c.domains = std::vector<std::int64_t>{};
  expect_refused(update_relation_type(db, id, c), "attr_needs_class: an attribute needs a class");
  c.domains = std::nullopt;
  c.datatype = "date";
  c.unit = "days";
  ASSERT_OK(update_relation_type(db, id, c));
  EXPECT_EQ(V(db.query_text("SELECT datatype || '/' || unit FROM relation_types WHERE id = ?1", {id})), "date/days");
  expect_refused(update_relation_type(db, 999, c), "not found: relation type");
}

// Live facts block the deletion of a relation, while invalidated ones are deleted together with
// it.
TEST(RelationEdits, DeleteChecksLiveFactsAndRetiresBuiltIns) {
  auto db = fresh_db();
  const auto r = V(create_relation_type(db, rel("works_at")));
  // Set directly so that the deletion has a key to retire.
  ASSERT_OK(db.execute("UPDATE relation_types SET builtin = 1 WHERE id = ?1", {r}));
  ASSERT_OK(db.execute("INSERT INTO entities (id, canonical_name) VALUES (2, 'A'), (3, 'B')"));
  ASSERT_OK(db.execute("INSERT INTO facts (id, subject_id, predicate_id, object_id) VALUES (1, 2, ?1, 3)", {r}));
  // Read before the refused deletion, so the later check for v + 1 also proves that the refusal
  // did not raise the version.
  const auto v = V(read_graph_settings(db)).ontology_version;
  const auto before = dump_db(db);
  expect_refused(delete_relation_type(db, r), "in_use: 1 facts use this relation");
  EXPECT_EQ(dump_db(db), before);
  ASSERT_OK(db.execute("UPDATE facts SET invalidated_at = datetime('now')"));
  ASSERT_OK(delete_relation_type(db, r));
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM facts")), 0);  // the invalidated fact went with it
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM ontology_retired_keys WHERE kind = 'relation_type'")), 1);
  EXPECT_EQ(V(read_graph_settings(db)).ontology_version, v + 1);
  // Creating the key again takes it off the retired list, the same as for classes.
  ASSERT_OK(create_relation_type(db, rel("works_at")));
  EXPECT_EQ(V(db.query_int("SELECT count(*) FROM ontology_retired_keys")), 0);
  expect_refused(delete_relation_type(db, 999), "not found: relation type");
}

}  // namespace
}  // namespace kivo::store::graph
