// Entity resolution of a mention and the containment proposals, over a real migrated database.
#include "kivo/store/graph/resolution.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kivo/graph/vectors.hpp"

#include "../test_support.hpp"
#include "graph_support.hpp"

namespace kivo::store::graph {
namespace {

using store::testing::fresh_db;
using testing::dump_db;

// person 1; organization 2, product 3, project 4 (interchangeable); place 5 disjoint with person;
// city 6 under place; team 7 and company 8 under organization, which sits under agent 9 (so team and
// company share a non-root ancestor); animal 10 a root of its own.
constexpr const char* kClasses = R"sql(
INSERT INTO entity_types (id, key, label) VALUES (1, 'person', 'Person'), (2, 'organization', 'Organization'),
  (3, 'product', 'Product'), (4, 'project', 'Project'), (5, 'place', 'Place'), (6, 'city', 'City'),
  (7, 'team', 'Team'), (8, 'company', 'Company'), (9, 'agent', 'Agent'), (10, 'animal', 'Animal');
INSERT INTO entity_type_parents (child_id, parent_id) VALUES (6, 5), (7, 2), (8, 2), (2, 9);
INSERT INTO entity_type_disjoint (a_id, b_id) VALUES (1, 5), (5, 1);
INSERT INTO relation_types (id, key, label) VALUES (1, 'knows', 'knows');
)sql";

// A unit vector whose cosine with (1, 0) is `s`.
std::vector<float> at_similarity(float s) { return {s, std::sqrt(1.0F - s * s)}; }
// The mention lies on the first axis, so its cosine with at_similarity(s) is s itself, and the
// tests can name the similarity they want.
const std::vector<float> kMention = {1.0F, 0.0F};

// An entity with a profile starts with profile_n 1, as if one mention had been folded in; without
// one it starts at 0. The ASSERT macros in here leave only this helper, so after a failed insert
// the calling test still runs on.
void add_entity(const Connection& db, std::int64_t id, std::optional<std::int64_t> type, const std::string& name,
                std::optional<std::vector<float>> profile = std::nullopt, int live_facts = 0,
                const std::string& type_source = "extracted", const std::string& aliases = "[]") {
  std::optional<std::vector<std::uint8_t>> blob;
  if (profile) blob = kivo::graph::encode_embedding_blob(*profile);
  Param blob_param;
  if (blob) blob_param = Param(Param::Blob{*blob});
  const Param params[] = {id, type, name, blob_param, profile ? 1 : 0, type_source, aliases};
  ASSERT_TRUE(
      db.execute("INSERT INTO entities (id, type_id, canonical_name, profile_embedding, profile_n, "
                 "type_source, aliases) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                 std::span<const Param>(params)));
  // Each fact gets its own value, 0, 1, 2 and so on, so they are distinct statements. Their number
  // is how well connected the entity is, which decides between namesakes that have no usable
  // profile.
  for (int i = 0; i < live_facts; ++i)
    ASSERT_TRUE(db.execute("INSERT INTO facts (subject_id, predicate_id, object_value) VALUES (?1, 1, ?2)",
                           {id, std::to_string(i)}));
}

// The stored profile of an entity; empty when there is none.
std::vector<float> profile_of(const Connection& db, std::int64_t id) {
  // A missing row, a failed read, a null profile and a blob that does not decode all come back as
  // an empty vector. A caller that indexes the result must therefore know that a profile exists.
  auto blob = db.query_row<std::vector<std::uint8_t>>(
      "SELECT coalesce(profile_embedding, x'') FROM entities WHERE id = ?1", {id},
      [](const Statement& s) -> StoreResult<std::vector<std::uint8_t>> {
        return KIVO_TRY(s.get_opt_blob(0)).value_or(std::vector<std::uint8_t>{});
      });
  if (!blob) return {};
  return kivo::graph::decode_embedding_blob(*blob).value_or(std::vector<float>{});
}

// Each test gets a database of its own with the class tree loaded. The constructor uses EXPECT
// because the ASSERT macros contain a return statement, which a constructor does not allow.
struct Db {
  Connection db = fresh_db("resolution");
  Db() { EXPECT_TRUE(db.execute_batch(kClasses)); }
};

// Each proposal becomes its reason, an @ and the id of the existing entity, such as
// contains|Works@22. The order is kept, so comparing with a list also checks the ranking.
std::vector<std::string> reasons(const MentionResolution& r) {
  std::vector<std::string> out;
  for (const auto& p : r.proposals) out.push_back(p.reason + "@" + std::to_string(p.right_id));
  return out;
}

TEST(MentionResolution, BlankNameIsRefusedAndWritesNothing) {
  Db f;
  const auto before = dump_db(f.db);
  // The name mixes a space, a tab and U+3000, the ideographic space, so trimming ASCII blanks
  // alone would leave a name that looks filled.
  const auto r = resolve_entity_mention(f.db, 1, " \t\u3000 ", kMention);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "entity_name_required: Name cannot be empty");
  EXPECT_EQ(dump_db(f.db), before);
}

// With no vector there is no similarity to go by, so the number of live facts picks among
// namesakes of the same class. Entity 21 wins with 5 over 3, while entity 22 has 9 but belongs to
// another class.
TEST(MentionResolution, WithoutVectorTheBestConnectedNamesakeOfTheClassIsLinked) {
  Db f;
  add_entity(f.db, 20, 1, "Ada Lovelace", std::nullopt, 3);
  add_entity(f.db, 21, 1, "ada lovelace", std::nullopt, 5);
  add_entity(f.db, 22, 2, "Ada Lovelace", std::nullopt, 9);  // another class: not a same-class candidate
  // All timestamps are set far back, because an update within the same second as the insert could
  // not be seen otherwise.
  ASSERT_TRUE(f.db.execute("UPDATE entities SET updated_at = '2000-01-01 00:00:00'"));
  // The padding, the run of spaces and the capitals all differ from the stored names, so the match
  // depends on trimming, collapsing blanks and ignoring case.
  const auto r = V(resolve_entity_mention(f.db, 1, "  Ada   Lovelace ", std::nullopt));
  EXPECT_EQ(r.entity_id, 21);
  EXPECT_FALSE(r.created);
  EXPECT_TRUE(r.proposals.empty());
  // Linking touches the chosen entity only; the namesake that lost keeps its old timestamp.
  EXPECT_NE(V(f.db.query_text("SELECT updated_at FROM entities WHERE id = 21")), "2000-01-01 00:00:00");
  EXPECT_EQ(V(f.db.query_text("SELECT updated_at FROM entities WHERE id = 20")), "2000-01-01 00:00:00");

  // Equal counts: the lower id.
  add_entity(f.db, 30, 1, "Grace", std::nullopt, 2);
  add_entity(f.db, 31, 1, "Grace", std::nullopt, 2);
  EXPECT_EQ(V(resolve_entity_mention(f.db, 1, "Grace", std::nullopt)).entity_id, 30);
}

// Both profiles are close enough to link, so the higher similarity decides: 0.70 beats 0.62.
TEST(MentionResolution, WithinTheClassTheMostSimilarProfileIsLinkedAndAveraged) {
  Db f;
  add_entity(f.db, 20, 1, "Ada", at_similarity(0.70F));
  add_entity(f.db, 21, 1, "Ada", at_similarity(0.62F));
  // A count of 3 makes the weighting visible. The first component becomes (0.70 * 3 + 1) / 4 =
  // 0.775, whereas a plain average of the two vectors would give 0.85.
  ASSERT_TRUE(f.db.execute("UPDATE entities SET profile_n = 3 WHERE id = 20"));
  const auto r = V(resolve_entity_mention(f.db, 1, "Ada", kMention));
  EXPECT_EQ(r.entity_id, 20);
  EXPECT_FALSE(r.created);
  EXPECT_EQ(V(f.db.query_int("SELECT profile_n FROM entities WHERE id = 20")), 4);
  const auto mean = profile_of(f.db, 20);
  EXPECT_FLOAT_EQ(mean[0], (0.70F * 3.0F + 1.0F) / 4.0F);

  // Equal similarities: the first (lower id) stays.
  add_entity(f.db, 30, 1, "Bo", at_similarity(0.8F));
  add_entity(f.db, 31, 1, "Bo", at_similarity(0.8F));
  EXPECT_EQ(V(resolve_entity_mention(f.db, 1, "Bo", kMention)).entity_id, 30);
}

TEST(MentionResolution, ProfileFoldIsARunningMean) {
  Db f;
  add_entity(f.db, 20, 1, "Ada", std::vector<float>{1.0F});
  ASSERT_TRUE(f.db.execute("UPDATE entities SET profile_n = 3 WHERE id = 20"));
  // The old mean counts three times: (1 * 3 + 0) / 4 = 0.75. That value is exact in a float, so
  // the vectors can be compared with plain equality.
  ASSERT_TRUE(update_entity_profile(f.db, 20, std::vector<float>{0.0F}));
  EXPECT_EQ(profile_of(f.db, 20), (std::vector<float>{0.75F}));
  EXPECT_EQ(V(f.db.query_int("SELECT profile_n FROM entities WHERE id = 20")), 4);
  // An id with no entity is an error, not a silent update of zero rows.
  const auto missing = update_entity_profile(f.db, 99, std::vector<float>{1.0F});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "not found: entity");
}

// None of these similarities is enough to link, so each case creates a second Ada. At 0.36 and
// above the pair is also proposed for review; at 0.30 the two are taken as different people and
// nothing is proposed.
TEST(MentionResolution, UnsureSameClassMatchesCreateAndProposeByThreshold) {
  struct Case {
    float similarity;
    bool ambiguous;
  } cases[] = {{0.40F, true}, {0.36F, true}, {0.30F, false}};
  for (const auto& c : cases) {
    // Every case needs a new database, because the Ada created in one would be a perfect match for
    // the same mention in the next.
    Db f;
    add_entity(f.db, 20, 1, "Ada", at_similarity(c.similarity));
    const auto r = V(resolve_entity_mention(f.db, 1, "Ada", kMention));
    EXPECT_TRUE(r.created) << c.similarity;
    EXPECT_GT(r.entity_id, 20);
    // The new entity takes the mention's vector as its first profile, so later mentions have
    // something to be compared with.
    EXPECT_EQ(V(f.db.query_int("SELECT profile_n FROM entities WHERE id = ?1", {r.entity_id})), 1);
    // Two live "Ada" persons now: both carry their class label as the disambiguator.
    EXPECT_EQ(V(f.db.query_text("SELECT coalesce(disambiguator, '-') FROM entities WHERE id = 20")), "Person");
    if (c.ambiguous) {
      ASSERT_EQ(r.proposals.size(), 1U) << c.similarity;
      // The similarity is written with two decimals, so 0.40 gives ambiguous_name|0.40.
      EXPECT_EQ(r.proposals[0].reason, fmt::format("ambiguous_name|{:.2f}", c.similarity));
      // The new entity is on the left and the existing one on the right.
      EXPECT_EQ(r.proposals[0].left_id, r.entity_id);
      EXPECT_EQ(r.proposals[0].right_id, 20);
      EXPECT_EQ(r.proposals[0].stage, "adjudicating");
    } else {
      EXPECT_TRUE(r.proposals.empty()) << c.similarity;
    }
  }
}

// A namesake whose profile cannot be compared is preferred to creating another entity when the
// comparable one is too weak, here 0.45. Entities 21 and 22 both qualify, and 22 wins with two
// facts against one.
TEST(MentionResolution, AnIncomparableNamesakeIsTheFallback) {
  Db f;
  add_entity(f.db, 20, 1, "Ada", at_similarity(0.45F));
  add_entity(f.db, 21, 1, "Ada", std::nullopt, 1);
  add_entity(f.db, 22, 1, "Ada", std::vector<float>{1.0F, 0.0F, 0.0F}, 2);  // another width: no profile
  const auto r = V(resolve_entity_mention(f.db, 1, "Ada", kMention));
  EXPECT_EQ(r.entity_id, 22);
  EXPECT_FALSE(r.created);
  // The three-wide profile cannot be averaged with a two-wide mention, so it is replaced. The
  // count is 1, where folding would have made it 2, and the blob is 8 bytes, two floats of 4 bytes
  // each.
  EXPECT_EQ(V(f.db.query_int("SELECT profile_n FROM entities WHERE id = 22")), 1);
  EXPECT_EQ(V(f.db.query_int("SELECT length(profile_embedding) FROM entities WHERE id = 22")), 8);
}

// An entity without a class can be the same thing as a classed mention, so a close profile links
// them and fills in the missing class.
TEST(MentionResolution, AcrossClassesAnUnclassedNamesakeIsLinkedAndTakesTheClassUnlessHuman) {
  Db f;
  add_entity(f.db, 20, std::nullopt, "Ada", at_similarity(0.60F));
  auto r = V(resolve_entity_mention(f.db, 1, "Ada", kMention));
  EXPECT_EQ(r.entity_id, 20);
  EXPECT_FALSE(r.created);
  EXPECT_EQ(V(f.db.query_int("SELECT type_id FROM entities WHERE id = 20")), 1);

  // The same similarity still links, but a type_source of human means that the empty class was a
  // person's decision, and the link must not overwrite it.
  add_entity(f.db, 30, std::nullopt, "Bea", at_similarity(0.60F), 0, "human");
  r = V(resolve_entity_mention(f.db, 1, "Bea", kMention));
  EXPECT_EQ(r.entity_id, 30);
  EXPECT_EQ(V(f.db.query_int("SELECT type_id IS NULL FROM entities WHERE id = 30")), 1);

  // The owner is a namesake only on its exact lower-cased name, never through an alias.
  ASSERT_TRUE(
      f.db.execute("UPDATE entities SET aliases = '[\"me myself\"]', profile_embedding = ?1, profile_n = 1 "
                   "WHERE id = 1",
                   {Param(Param::Blob{kivo::graph::encode_embedding_blob(kMention)})}));
  // The owner's profile equals the mention, so the name alone decides here. The link leaves the
  // owner without a class even though the mention is a person.
  EXPECT_EQ(V(resolve_entity_mention(f.db, 1, "you", kMention)).entity_id, 1);
  EXPECT_EQ(V(f.db.query_int("SELECT type_id IS NULL FROM entities WHERE id = 1")), 1);
  EXPECT_TRUE(V(resolve_entity_mention(f.db, 1, "me myself", kMention)).created);

  // Ties across classes: the higher id.
  add_entity(f.db, 40, std::nullopt, "Cy", at_similarity(0.9F));
  // This is the reverse of the rule within a class, where the lower id wins a tie.
  add_entity(f.db, 41, std::nullopt, "Cy", at_similarity(0.9F));
  EXPECT_EQ(V(resolve_entity_mention(f.db, 1, "Cy", kMention)).entity_id, 41);
}

// For a mention without a class, having no class counts as a class of its own: unclassed namesakes
// are searched first, and classed ones come into play only after that.
TEST(MentionResolution, UnclassedMentionSearchesUnclassedFirst) {
  Db f;
  add_entity(f.db, 20, 1, "Ada", std::nullopt, 4);
  // No unclassed namesake, no vector: a new entity with a type-drift proposal to the classed one.
  const auto r = V(resolve_entity_mention(f.db, std::nullopt, "Ada", std::nullopt));
  EXPECT_TRUE(r.created);
  // The absent class is written as (untyped), and without a vector the reason ends with no
  // similarity.
  EXPECT_EQ(reasons(r), (std::vector<std::string>{"type_drift|(untyped) vs person@20"}));
  // Now an unclassed namesake exists and is found within the (absent) class.
  EXPECT_EQ(V(resolve_entity_mention(f.db, std::nullopt, "Ada", std::nullopt)).entity_id, r.entity_id);
}

TEST(MentionResolution, ClassesDecideBetweenLinkProposalAndSilence) {
  Db f;
  // A similarity of 0.99 would link at once if the classes allowed it, so the empty result is due
  // to the classes alone. City is caught through its parent place: disjointness passes down the
  // class tree.
  add_entity(f.db, 20, 5, "Paris", at_similarity(0.99F));   // place: disjoint with person
  add_entity(f.db, 21, 6, "Paris", at_similarity(0.99F));   // city: under a disjoint class
  add_entity(f.db, 22, 10, "Paris", at_similarity(0.99F));  // animal: unrelated, dropped
  auto r = V(resolve_entity_mention(f.db, 1, "Paris", kMention));
  EXPECT_TRUE(r.created);
  EXPECT_TRUE(r.proposals.empty());

  // Organization and product are interchangeable, so the pair is worth a review, yet even 0.80
  // does not link them, because both sides already have a class.
  add_entity(f.db, 30, 3, "Nimbus", at_similarity(0.8F));
  r = V(resolve_entity_mention(f.db, 2, "Nimbus", kMention));
  EXPECT_TRUE(r.created);
  EXPECT_EQ(reasons(r), (std::vector<std::string>{"type_drift|organization vs product 0.80@30"}));
  // The score keeps the similarity itself, while the reason holds it rounded to two decimals.
  EXPECT_FLOAT_EQ(r.proposals[0].score, 0.8F);

  // Team and company share organization, which has a parent: related, proposed (no vector, no score).
  add_entity(f.db, 40, 8, "Orbit", std::nullopt);
  r = V(resolve_entity_mention(f.db, 7, "Orbit", std::nullopt));
  EXPECT_EQ(reasons(r), (std::vector<std::string>{"type_drift|team vs company@40"}));
}

// All six namesakes are products or projects, which an organization mention may be confused with.
// Only 50 to 53 are proposed, so a common name cannot flood the review queue.
TEST(MentionResolution, AtMostFourTypeDriftProposalsInIdOrder) {
  Db f;
  for (int i = 0; i < 6; ++i) add_entity(f.db, 50 + i, i % 2 ? 3 : 4, "Vega", std::nullopt);
  const auto r = V(resolve_entity_mention(f.db, 2, "Vega", std::nullopt));
  ASSERT_EQ(r.proposals.size(), 4U);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.proposals[i].right_id, 50 + i);
}

// Containment runs both ways: an existing name or alias inside the mention counts, and so does the
// mention inside a longer existing name.
TEST(MentionResolution, ContainmentProposalsMatchPlainSubstrings) {
  Db f;
  // Several entities here contain or are contained in the mention, and all but two must be left
  // out: 21 because it was merged away, 23 because a person is a different class from an
  // organization, and the owner although it has no class and its name holds the whole mention.
  add_entity(f.db, 20, 2, "Nimbus Works", at_similarity(0.5F));
  add_entity(f.db, 21, 2, "Nimbus Works", std::nullopt);
  ASSERT_TRUE(f.db.execute("UPDATE entities SET merged_into = 20 WHERE id = 21"));
  add_entity(f.db, 22, 2, "Works", std::nullopt, 0, "extracted", "[\"Nimbus\"]");  // alias match
  add_entity(f.db, 23, 1, "Nimbus Works Berlin Person", std::nullopt);             // person: different class
  ASSERT_TRUE(f.db.execute("UPDATE entities SET canonical_name = 'Nimbus Works Berlin GmbH you' WHERE id = 1"));
  const auto r = V(resolve_entity_mention(f.db, 2, "Nimbus Works Berlin", kMention));
  EXPECT_TRUE(r.created);
  EXPECT_EQ(reasons(r), (std::vector<std::string>{"contains|Works@22", "contains|Nimbus Works@20"}));
  // The score is the cosine with the entity's profile, 0.5 here; entity 22 has no profile and gets
  // 0.
  EXPECT_FLOAT_EQ(r.proposals[1].score, 0.5F);
  EXPECT_EQ(r.proposals[0].score, 0.0F);

  // "%" and "_" in a name are characters, not wildcards.
  add_entity(f.db, 30, std::nullopt, "abcme holdings", std::nullopt);
  add_entity(f.db, 31, std::nullopt, "100% Fun Ltd", std::nullopt);
  // Used as a LIKE pattern, a_cme would match abcme, because an underscore stands for any one
  // character. The name has to be escaped or searched for as plain text.
  EXPECT_TRUE(V(resolve_entity_mention(f.db, std::nullopt, "a_cme", std::nullopt)).proposals.empty());
  EXPECT_EQ(reasons(V(resolve_entity_mention(f.db, std::nullopt, "100% Fun", std::nullopt))),
            (std::vector<std::string>{"contains|100% Fun Ltd@31"}));
  EXPECT_TRUE(V(resolve_entity_mention(f.db, std::nullopt, "1%0 Fun", std::nullopt)).proposals.empty());
  // Three characters: no search at all.
  add_entity(f.db, 40, std::nullopt, "Zed Industries", std::nullopt);
  EXPECT_TRUE(V(resolve_entity_mention(f.db, std::nullopt, "Zed", std::nullopt)).proposals.empty());
}

// The proposal step is called directly, with no database. Its arguments are the candidates, the
// disjoint class ids, the mention's class key, the id for the left side, the mention's vector and
// the cap.
TEST(ContainmentProposals, FilterCapAndScore) {
  const std::vector<float> v = {1.0F, 0.0F};
  const auto cand = [](std::int64_t id, std::optional<std::string> key, std::optional<std::int64_t> type,
                       std::optional<std::vector<float>> profile) {
    return ContainmentCandidate{id, "N" + std::to_string(id), std::move(key), type, std::move(profile)};
  };
  // The candidates cover the cases for class and profile: a known or absent class, and a profile
  // that is equal, missing, opposite, empty or all zeros.
  const std::vector<ContainmentCandidate> six = {cand(1, "person", 1, v),
                                                 cand(2, "place", 5, v),
                                                 cand(3, std::nullopt, std::nullopt, std::nullopt),
                                                 cand(4, "organization", 2, std::vector<float>{-1.0F, 0.0F}),
                                                 cand(5, "product", 3, std::vector<float>{}),
                                                 cand(6, "organization", 2, std::vector<float>{0.0F, 0.0F})};
  const auto ids = [](const std::vector<NewResolutionReview>& rs) {
    std::vector<std::int64_t> out;
    for (const auto& r : rs) out.push_back(r.right_id);
    return out;
  };
  // A cap of 0 and an empty candidate list both give an empty result, not an error.
  EXPECT_TRUE(propose_containment_reviews(six, {}, std::nullopt, 9, v, 0).empty());
  EXPECT_TRUE(propose_containment_reviews({}, {}, std::nullopt, 9, v, 4).empty());
  // No class on the mention: everything passes, the cap cuts.
  EXPECT_EQ(ids(propose_containment_reviews(six, {}, std::nullopt, 9, v, 4)), (std::vector<std::int64_t>{1, 2, 3, 4}));
  // organization: person and place are different classes; the disjoint set drops even an equal key.
  EXPECT_EQ(ids(propose_containment_reviews(six, {2}, std::string("organization"), 9, v, 4)),
            (std::vector<std::int64_t>{3, 5}));
  // The cap of 9 is above the six candidates, so only the filter removes any. With no disjoint ids
  // both organizations are back, next to the unclassed candidate and the product. In the check
  // before, candidate 5 was kept under a cap of 4, so the cap counts the proposals that pass the
  // filter, not the candidates looked at.
  const auto all = propose_containment_reviews(six, {}, std::string("organization"), 9, v, 9);
  ASSERT_EQ(ids(all), (std::vector<std::int64_t>{3, 4, 5, 6}));
  EXPECT_EQ(all[0].score, 0.0F);
  // A negative cosine is passed on as it is and not raised to 0, so an opposite profile ranks
  // below a missing one.
  EXPECT_FLOAT_EQ(all[1].score, -1.0F);
  // The empty profile cannot be compared and the all-zero one has no direction. Both score 0,
  // where dividing by a zero length would give NaN.
  EXPECT_EQ(all[2].score, 0.0F);
  EXPECT_EQ(all[3].score, 0.0F);
  EXPECT_EQ(all[1].reason, "contains|N4");
  EXPECT_EQ(all[1].left_id, 9);
  EXPECT_EQ(all[1].stage, "adjudicating");
  // Without a vector every score is 0.
  for (const auto& r : propose_containment_reviews(six, {}, std::nullopt, 9, std::nullopt, 9)) EXPECT_EQ(r.score, 0.0F);
}

}  // namespace
}  // namespace kivo::store::graph
