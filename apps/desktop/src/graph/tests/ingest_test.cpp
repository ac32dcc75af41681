// Ingestion of extraction replies into the fact ledger over a real store with the built-in ontology:
// a table of reply fixtures with their outcome counters, drop rows and stored or pending facts.
#include "graph/ingest.hpp"

#include <set>
#include <sstream>

#include "kivo/store/graph/chunks.hpp"
#include "kivo/store/graph/facts.hpp"
#include "kivo/store/graph/ontology_edits.hpp"
#include "kivo/store/graph/ontology_seed.hpp"
#include "kivo/store/graph/type_embeddings.hpp"

#include "graph/context.hpp"
#include "graph/growth.hpp"
#include "graph/sources.hpp"
#include "graph_support.hpp"

namespace kivo::graphjobs {
namespace {

using testing::GraphFixture;
using E = llm::ExtractedEntity;

// One note, cut into chunks, with the built-in ontology loaded. Each call to ingest plays a model
// reply for that chunk. The mention cache lives as long as the fixture, so a second reply meets
// the names resolved by the first.
struct IngestFixture : GraphFixture {
  ExtractionContext context;
  MentionCache mentions;
  IngestChunk chunk;
  std::int64_t note = 0;
  IngestFixture() {
    // add_note takes the store lock itself, so it is called before this constructor takes it.
    note = add_note("Weekly Sync", "Ana Lopez works at Acme Corp.");
    auto db = store.lock();
    EXPECT_TRUE(store::graph::seed_builtin_ontology(*db));
    // Built after the seeding because it is a snapshot of the ontology in the database; classes
    // added later are unknown to it until it is built again.
    context = build_extraction_context(*db).value();
    auto doc = chunk_graph_source(*db, SourceKind::note, note).value().value();
    // Chunks must be stored before a reply can be ingested, since the reply is filed under the id
    // of a stored chunk.
    EXPECT_TRUE(store::graph::slice_source_chunks(*db, SourceKind::note, note, doc.text_hash, doc.chunks));
    const auto chunks = store::graph::list_unextracted_chunks(*db, SourceKind::note, note).value();
    chunk = {chunks.at(0).id, chunks.at(0).seq};
  }
  // For replies that should succeed. A failure is reported with its message, and an empty outcome
  // is returned so that the test can go on to its other checks.
  IngestOutcome ingest(const llm::ExtractionReply& reply) {
    auto r = try_ingest(reply);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? *r : IngestOutcome{};
  }
  store::StoreResult<IngestOutcome> try_ingest(const llm::ExtractionReply& reply) {
    IngestContext ctx;
    ctx.source_kind = SourceKind::note;
    ctx.source_id = note;
    ctx.source_title = "Weekly Sync";
    // These pointers refer to the fixture's own members, which outlive the call. A context or
    // cache changed by a test is therefore picked up at the next ingest.
    ctx.phrases = &context.phrases;
    ctx.class_ids = &context.class_id_by_key;
    ctx.attributes = &context.attributes;
    ctx.mentions = &mentions;
    auto db = store.lock();
    return ingest_extraction_reply(*db, chunk, reply, ctx);
  }
  void execute(std::string_view sql) {
    auto db = store.lock();
    ASSERT_TRUE(db->execute_batch(std::string(sql)));
  }
  // One entry for each stored drop row, sorted by reason, so expected lists must be in
  // alphabetical order as well.
  std::vector<std::string> drop_reasons() {
    auto db = store.lock();
    return db
        ->query_list<std::string>("SELECT reason FROM extraction_drops ORDER BY reason", {},
                                  [](const store::Statement& s) { return s.get_text(0); })
        .value();
  }
};

using testing::F;

// Entities of differing classes, so that a relation can be tried with ends that fit, ends that fit
// only when swapped, and ends that fit neither way.
const std::vector<E> kPeople = {{"Ana Lopez", "person", ""},
                                {"Acme Corp", "organization", ""},
                                {"Falcon", "project", ""},
                                {"Write docs", "task", ""},
                                {"Bob Stone", "person", ""}};

// Each case runs one reply against a fresh store and checks the counters and the drop rows apart
// from each other, because a row may be written for a fact that is kept.
TEST(Ingestion, ReplyFixtures) {
  struct Case {
    const char* what;
    llm::ExtractionReply reply;
    std::uint64_t facts_new, pending, dropped, corrected;
    // Reasons of the rows written, which need not match the dropped counter. The reversed relation
    // is stored with dropped at 0 and still leaves a direction_corrected row.
    std::vector<std::string> drops;
  };
  auto reply = [](std::vector<llm::ExtractedFact> facts, std::vector<E> entities = kPeople) {
    llm::ExtractionReply r;
    r.entities = std::move(entities);
    r.facts = std::move(facts);
    return r;
  };
  // The confidence cases pin both sides of each limit. Below 0.4 a fact is dropped, from 0.4 up to
  // 0.6 it is pending, and from 0.6 it is stored. A fact about the owner needs 0.9, so 0.89 still
  // waits. The owner's label is matched without regard to case or outer spaces, as " YOU " shows.
  // A fact with the same entity at both ends vanishes without a counter or a row.
  const Case cases[] = {
      {"0.39 is dropped", reply({F("Ana Lopez", "works_at", "Acme Corp", 0.39F)}), 0, 0, 1, 0, {"low_confidence"}},
      {"0.4 waits", reply({F("Ana Lopez", "works_at", "Acme Corp", 0.4F)}), 0, 1, 0, 0, {}},
      {"0.59 waits", reply({F("Ana Lopez", "works_at", "Acme Corp", 0.59F)}), 0, 1, 0, 0, {}},
      {"0.6 is stored", reply({F("Ana Lopez", "works_at", "Acme Corp", 0.6F)}), 1, 0, 0, 0, {}},
      {"the owner at 0.89 waits", reply({F("you", "works_at", "Acme Corp", 0.89F)}), 0, 1, 0, 0, {}},
      {"the owner at 0.9 is stored", reply({F(" YOU ", "works_at", "Acme Corp", 0.9F)}), 1, 0, 0, 0, {}},
      {"above 1 counts as 1", reply({F("Ana Lopez", "works_at", "Acme Corp", 7.0F)}), 1, 0, 0, 0, {}},
      {"reversed relation",
       reply({F("Acme Corp", "works_at", "Ana Lopez", 0.9F)}),
       1,
       0,
       0,
       1,
       {"direction_corrected"}},
      {"fits neither way", reply({F("Falcon", "works_at", "Bob Stone", 0.9F)}), 1, 0, 0, 0, {"domain_mismatch"}},
      {"value branch", reply({F("Ana Lopez", "founded", "2019-05", 0.9F)}), 1, 0, 0, 0, {}},
      {"attribute by its dotted name",
       reply({F("Write docs", "task.due_date", std::nullopt, 0.9F, "2026-01-09")}),
       1,
       0,
       0,
       0,
       {}},
      {"attribute of a subject outside its domains",
       reply({F("Ana Lopez", "due_date", "2026-01-09", 0.9F)}),
       0,
       0,
       1,
       0,
       {"attr_domain_mismatch"}},
      {"attribute without value",
       reply({F("Write docs", "due_date", std::nullopt, 0.9F)}),
       0,
       0,
       1,
       0,
       {"attr_no_value"}},
      {"the other speaker",
       reply({F("them", "works_at", "Acme Corp", 0.9F)}, {{"they", "person", ""}}),
       0,
       0,
       2,
       0,
       {"speaker_label", "speaker_label"}},
      {"the source title", reply({}, {{"weekly sync", "event", ""}}), 0, 0, 1, 0, {"source_title"}},
      {"undeclared subject of a value",
       reply({F("Zed Q", "founded", "1999", 0.9F)}, {}),
       0,
       0,
       1,
       0,
       {"subject_not_declared"}},
      {"relation without object",
       reply({F("Ana Lopez", "works_at", std::nullopt, 0.9F)}),
       0,
       0,
       1,
       0,
       {"object_missing"}},
      {"one entity on both sides", reply({F("Ana Lopez", "knows", "Ana Lopez", 0.9F)}), 0, 0, 0, 0, {}},
  };
  for (const auto& c : cases) {
    // A new fixture for each case, so no fact, cached name or drop row carries over from the one
    // before.
    IngestFixture f;
    const auto out = f.ingest(c.reply);
    EXPECT_EQ(out.facts_new, c.facts_new) << c.what;
    EXPECT_EQ(out.pending_added, c.pending) << c.what;
    EXPECT_EQ(out.dropped, c.dropped) << c.what;
    EXPECT_EQ(out.direction_corrected, c.corrected) << c.what;
    // One row per reason and detail: the listed reasons, sorted.
    EXPECT_EQ(f.drop_reasons(), c.drops) << c.what;
  }
}

TEST(Ingestion, WhatTheFactsSayAfterTheBranches) {
  // Three facts in one reply, each taking another branch: a relation given backwards, a value in
  // place of an entity, and a relation whose ends fit neither way.
  IngestFixture f;
  llm::ExtractionReply r;
  r.entities = kPeople;
  r.facts = {F("Acme Corp", "works_at", "Ana Lopez", 0.9F), F("Ana Lopez", "founded", "2019-05", 0.9F),
             F("Falcon", "works_at", "Bob Stone", 0.9F)};
  const auto out = f.ingest(r);
  // All three are stored, including the one that does not fit; it only loses its relation.
  ASSERT_EQ(out.fact_ids.size(), 3U);
  // Stored reversed under the relation; the value with an attribute miss; the mismatch without relation.
  EXPECT_EQ(f.count("SELECT count(*) FROM facts f JOIN entities s ON s.id = f.subject_id JOIN relation_types r "
                    "ON r.id = f.predicate_id WHERE s.canonical_name = 'Ana Lopez' AND r.key = 'works_at'"),
            1);
  // The undeclared object "2019-05" is kept as a JSON value on the fact, not turned into an
  // entity.
  EXPECT_EQ(f.count("SELECT count(*) FROM facts WHERE object_value = '{\"value\":\"2019-05\"}'"), 1);
  EXPECT_EQ(f.count("SELECT count(*) FROM ontology_misses WHERE kind = 'attribute_type' AND key = 'founded'"), 1);
  // The Falcon fact: both entities are kept, while the relation they do not fit is left null.
  EXPECT_EQ(f.count("SELECT count(*) FROM facts WHERE predicate_id IS NULL AND object_id IS NOT NULL"), 1);
  // The evidence keeps the predicate as the model gave it, for the turned fact and for the one
  // stored without a relation. The founded fact is not among the two.
  EXPECT_EQ(f.count("SELECT count(*) FROM fact_evidence WHERE proposed_predicate = 'works_at'"), 2);
  EXPECT_TRUE(std::is_sorted(out.fact_ids.begin(), out.fact_ids.end()));
  // Counts declared entities, used or not: "Write docs" appears in no fact and is still included.
  EXPECT_EQ(out.declared_entities.size(), kPeople.size());

  // Replaying the same reply stores no new fact and resolves every name from the source's cache:
  // renamed in the store meanwhile, a name looked up there again would make a new entity.
  {
    auto db = f.store.lock();
    // Name and aliases are both overwritten, so a lookup by either would miss. The block ends
    // before the next ingest, which takes the store lock itself.
    ASSERT_TRUE(db->execute("UPDATE entities SET canonical_name = 'renamed ' || id, aliases = '[]' WHERE id <> 1"));
  }
  const auto again = f.ingest(r);
  EXPECT_EQ(again.facts_new, 0U);
  EXPECT_EQ(again.entities_created, 0U);
  // The replay returns the ids of the existing facts, so a caller gets the same list whether the
  // facts were new or already known.
  EXPECT_EQ(again.fact_ids, out.fact_ids);
}

// A predicate in the passive ("managed by") names its relation read the other way: the fact is kept under
// that relation with subject and object turned round, which is the reading, not a correction.
TEST(Ingestion, APassivePredicateIsStoredUnderItsRelationTurnedRound) {
  IngestFixture f;
  llm::ExtractionReply r;
  r.entities = kPeople;
  // "Bob Stone managed by Ana Lopez" has to come out as Ana Lopez manages Bob Stone.
  r.facts = {F("Bob Stone", "managed by", "Ana Lopez", 0.9F)};
  const auto out = f.ingest(r);
  EXPECT_EQ(out.facts_new, 1U);
  // Both ends are persons, so the types could not tell the direction; the turn comes from the
  // wording. That is why neither the counter nor a drop row records a correction.
  EXPECT_EQ(out.direction_corrected, 0U);
  EXPECT_TRUE(f.drop_reasons().empty());
  EXPECT_EQ(f.count("SELECT count(*) FROM facts f JOIN entities s ON s.id = f.subject_id JOIN entities o ON o.id = "
                    "f.object_id JOIN relation_types r ON r.id = f.predicate_id WHERE s.canonical_name = 'Ana Lopez' "
                    "AND o.canonical_name = 'Bob Stone' AND r.key = 'manages'"),
            1);
  // The turned fact is the only one; the passive reading is not stored beside it.
  EXPECT_EQ(f.count("SELECT count(*) FROM facts"), 1);
}

// A chunk's prompt lists the part of a large ontology near the chunk: the classes nearest its vector with
// every ancestor, the pinned classes, the nearest relations and the classes their signatures name; without a
// vector the whole ontology.
TEST(ExtractionPrompt, ALargeOntologyIsCutToWhatLiesNearTheChunkWithAncestorsAndSignatures) {
  IngestFixture f;
  auto db = f.store.lock();
  // Forty more classes, and one below customer: the nearest twelve are then a small part of the whole.
  for (int i = 0; i < 40; ++i) {
    const std::string key = "filler_" + std::to_string(i);
    store::graph::NewEntityType t;
    t.key = t.label = key;
    // Each description carries its own key, so the texts differ and their hash vectors differ too.
    t.description = "A class of its own number " + key;
    ASSERT_TRUE(store::graph::create_entity_type(*db, t));
  }
  const auto customer_id = f.context.class_id_by_key.at("customer");
  store::graph::NewEntityType below;
  below.key = "key_account";
  below.label = "key account";
  below.description = "A customer that is looked after by name.";
  // Makes a chain of key_account, customer and organization, long enough to show that ancestors
  // are followed beyond the direct parent.
  below.parents = {customer_id};
  ASSERT_TRUE(store::graph::create_entity_type(*db, below));
  // The context is a snapshot, so it is rebuilt to take in the new classes before their ids are
  // looked up below.
  f.context = build_extraction_context(*db).value();
  ASSERT_FALSE(f.context.small) << "the ontology must be large enough to be cut";
  // Taken before the vectors are stored, because the test needs the exact text of a class to
  // compute its vector again.
  const auto stale = store::graph::list_stale_type_embeddings(*db, "scripted-embed").value();
  testing::embed_classes_as_scripted(*db);
  const std::int64_t key_account = f.context.class_id_by_key.at("key_account");
  // Despite the name, this holds the vector of key_account's full text. The same text was embedded
  // for that class, so the distance to it is as small as it can be.
  std::vector<float> near_customer;
  for (const auto& e : stale)
    if (e.kind == "entity" && e.id == key_account && !e.label_only) near_customer = testing::hash_unit_vector(e.text);
  ASSERT_FALSE(near_customer.empty());
  {
    // The ancestors are not among the nearest classes themselves, so only the ancestor rule lists them.
    const auto nearest = store::graph::nearest_entity_type_ids(*db, near_customer, 12).value();
    // Guards the setup: if organization were among the nearest twelve by chance of the hashes,
    // finding it in the prompt would prove nothing about ancestors.
    ASSERT_NE(std::find(nearest.begin(), nearest.end(), key_account), nearest.end());
    ASSERT_EQ(std::find(nearest.begin(), nearest.end(), f.context.class_id_by_key.at("organization")), nearest.end());
  }

  // Without a chunk vector there is nothing to measure nearness by, so the classes are those of
  // the whole ontology.
  EXPECT_EQ(build_extraction_prompt_context(f.context, *db, std::nullopt).value().classes, f.context.whole.classes);
  const auto cut = build_extraction_prompt_context(f.context, *db, near_customer).value();
  std::set<std::string> keys;
  for (const auto& c : cut.classes) keys.insert(c.key);
  EXPECT_TRUE(keys.contains("key_account")) << "the nearest class";
  EXPECT_TRUE(keys.contains("customer")) << "its parent";
  EXPECT_TRUE(keys.contains("organization")) << "its parent's parent";
  // Together with the checks on ancestors, this shows that the list was really cut and did not
  // just contain everything.
  EXPECT_LT(cut.classes.size(), f.context.whole.classes.size());
  // Pinned classes must be listed however far they lie from the chunk.
  for (auto id : f.context.whole.pinned) {
    EXPECT_TRUE(keys.contains(f.context.class_key_by_id.at(id))) << id;
  }
  EXPECT_EQ(cut.pinned, f.context.whole.pinned);
  EXPECT_FALSE(cut.relations.empty());
  EXPECT_LT(cut.relations.size(), f.context.whole.relations.size());
  // Fewer classes and relations must also show in the estimated prompt size, which is what the cut
  // is meant to lower.
  EXPECT_LT(prompt_ontology_estimate(cut), prompt_ontology_estimate(f.context.whole));
  // A signature reads "task → person|team": every class it names is listed too.
  for (const auto& r : cut.relations) {
    std::string sig = r.signature;
    // The arrow takes three bytes in UTF-8, hence the 3. "task → person|team" becomes "task |
    // person|team", which splits at one separator into "task ", " person" and "team".
    for (std::size_t at; (at = sig.find("\u2192")) != std::string::npos;) sig.replace(at, 3, "|");
    std::stringstream pieces(sig);
    for (std::string piece; std::getline(pieces, piece, '|');) {
      piece.erase(0, piece.find_first_not_of(' '));
      // For a piece of spaces alone, the line above has already emptied it. The search then gives
      // npos, which wraps to 0 when 1 is added, so the erase does no harm.
      piece.erase(piece.find_last_not_of(' ') + 1);
      // Empty pieces and "*" name no class, and words that are not class keys are skipped, so only
      // real classes must appear in the cut list.
      if (!piece.empty() && piece != "*" && f.context.class_id_by_key.contains(piece)) {
        EXPECT_TRUE(keys.contains(piece)) << r.key << " names " << piece;
      }
    }
  }
}

TEST(Ingestion, APendingFactAgainstAStoredOneIsNotAddedAgain) {
  IngestFixture f;
  llm::ExtractionReply stored;
  stored.entities = kPeople;
  stored.facts = {F("Ana Lopez", "works_at", "Acme Corp", 0.9F)};
  EXPECT_EQ(f.ingest(stored).facts_new, 1U);
  llm::ExtractionReply weaker = stored;
  // 0.5 lies in the pending range, so on an empty ledger this fact would wait for a decision.
  weaker.facts = {F("Ana Lopez", "works_at", "Acme Corp", 0.5F)};
  const auto out = f.ingest(weaker);
  EXPECT_EQ(out.pending_added, 0U) << "the ledger already holds it";
  EXPECT_EQ(out.facts_new, 0U);
  // Checked in the table as well as in the counter, so a row written without being counted would
  // be noticed.
  EXPECT_EQ(f.count("SELECT count(*) FROM pending_facts"), 0);
}

TEST(Ingestion, AStoreFailureOnTheWayIsTheChunksFailure) {
  // A store that cannot answer whether a relation's ends fit, or cannot keep a miss, fails the reply:
  // the fact is not stored as if the check had said "fits", and no miss is silently lost.
  constexpr std::string_view kMissesRefused =
      "CREATE TEMP TRIGGER no_miss BEFORE INSERT ON ontology_misses BEGIN SELECT RAISE(ABORT, 'disk full'); END;";
  // The breakage is SQL run just before the reply, so the setup of the fixture is untouched by it.
  struct Case {
    const char* what;
    std::string_view breakage;
    llm::ExtractionReply reply;
  };
  auto reply = [](std::vector<llm::ExtractedFact> facts, std::vector<E> entities = kPeople) {
    llm::ExtractionReply r;
    r.entities = std::move(entities);
    r.facts = std::move(facts);
    return r;
  };
  const Case cases[] = {
      // A table of the same name in the temporary schema hides the ranges: their read fails.
      {"signature check", "CREATE TEMP TABLE relation_type_ranges (unrelated INTEGER);",
       reply({F("Acme Corp", "works_at", "Ana Lopez", 0.9F)})},
      {"relation miss", kMissesRefused, reply({F("Ana Lopez", "mentors", "Bob Stone", 0.9F)})},
      {"attribute miss", kMissesRefused, reply({F("Ana Lopez", "founded", "2019-05", 0.9F)})},
      {"class miss", kMissesRefused, reply({}, {{"Zed Q", "spaceship", ""}})},
  };
  for (const auto& c : cases) {
    // Temporary tables and triggers belong to a database connection, so a new store for each case
    // leaves the previous breakage behind.
    IngestFixture f;
    f.execute(c.breakage);
    // Uses try_ingest because the failure is the expected result; ingest would report it as a test
    // error.
    const auto r = f.try_ingest(c.reply);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind(), store::StoreError::Kind::database) << c.what;
    // The count runs after the failed call, so it also shows that no fact written on the way was
    // left behind.
    EXPECT_EQ(f.count("SELECT count(*) FROM facts"), 0) << c.what;
    // Matters for the signature case: its reply is the reversed relation, which with readable
    // ranges leaves a direction_corrected row.
    EXPECT_EQ(f.count("SELECT count(*) FROM extraction_drops"), 0) << c.what << ": nothing noted as corrected";
  }
}

TEST(ExtractionDrops, RowsAreUpsertedWithTheirCuts) {
  IngestFixture f;
  // Ten characters over the limit of 120, so both notes below are cut. The second, with its
  // "tail", differs only in the part that is cut off and becomes the same key.
  const std::string long_detail(130, 'd');
  auto db = f.store.lock();
  note_extraction_drop(*db, SourceKind::note, f.note, "low_confidence", long_detail, "first");
  note_extraction_drop(*db, SourceKind::note, f.note, "low_confidence", long_detail + "tail", std::nullopt);
  auto rows = store::graph::list_extraction_drops(*db, 10).value();
  ASSERT_EQ(rows.size(), 1U) << "details that differ only after 120 characters share a row";
  // The second note raises the count of the existing row instead of adding one.
  EXPECT_EQ(rows[0].count, 2);
  EXPECT_EQ(rows[0].detail.size(), 120U);
  EXPECT_EQ(rows[0].example, "first") << "no example does not erase one";
  // The title was not passed to note_extraction_drop; it belongs to the note that the row's source
  // refers to.
  EXPECT_EQ(rows[0].source_title, "Weekly Sync");
}

TEST(Ingestion, ReplyLevelDropsAndTheOwner) {
  IngestFixture f;
  llm::ExtractionReply r;
  r.salvaged = true;
  // The three malformed items count one each and the salvaged reply adds one more, which makes the
  // 4 below.
  r.malformed_items = 3;
  // Two labels for the owner, declared as if they were persons. They are passed over without being
  // counted as drops.
  r.entities = {{"You", "person", ""}, {"me", "person", ""}};
  const auto out = f.ingest(r);
  EXPECT_EQ(out.dropped, 4U);
  EXPECT_TRUE(out.entity_ids.empty()) << "the owner is never resolved as a mention";
  // Malformed items share one row that carries their number, and the chunk is named by its
  // sequence number, here 0.
  EXPECT_EQ(f.count("SELECT count(*) FROM extraction_drops WHERE detail = 'chunk #0: 3 items'"), 1);
  EXPECT_EQ(f.count("SELECT count(*) FROM entities"), 1) << "only the owner";
}

TEST(OntologyGrowth, APhraseFromOneSourceNeverGrowsAndANoOpWritesNoAudit) {
  IngestFixture f;
  llm::ExtractionReply r;
  r.entities = kPeople;
  // The phrase occurs twice, but in one note. Growth goes by the number of sources, not of facts,
  // so this is not enough.
  r.facts = {F("Ana Lopez", "mentors", "Bob Stone", 0.9F), F("Bob Stone", "mentors", "Ana Lopez", 0.9F)};
  (void)f.ingest(r);
  auto grow = [&] {
    // The lock is released when the lambda returns, so audits() and the counts can take it again.
    auto db = f.store.lock();
    auto g = auto_extend_ontology(*db);
    EXPECT_TRUE(g) << (g ? "" : g.error().message());
    return g ? *g : OntologyGrowth{};
  };
  const auto audits = [&] {
    return f.count("SELECT count(*) FROM graph_audit_events WHERE action = 'ontology.auto_extend'");
  };
  auto g = grow();
  EXPECT_TRUE(g.relations.empty()) << "one source only";
  EXPECT_EQ(g.facts_remapped, 0);
  // A run that changes nothing must leave the audit log empty, or each idle pass would add a row.
  EXPECT_EQ(audits(), 0);

  // The same phrase in a second source: the relation is made and both facts adopted.
  const auto other = f.add_note("Other", "Ana Lopez mentors Carla Diaz.");
  {
    auto db = f.store.lock();
    auto doc = chunk_graph_source(*db, SourceKind::note, other).value().value();
    ASSERT_TRUE(store::graph::slice_source_chunks(*db, SourceKind::note, other, doc.text_hash, doc.chunks));
    // Moves the fixture to the second note. The chunk id and f.note have to change together,
    // because ingest files the reply under both.
    f.chunk.id = store::graph::list_unextracted_chunks(*db, SourceKind::note, other).value().at(0).id;
  }
  f.note = other;
  llm::ExtractionReply r2;
  r2.entities = {{"Ana Lopez", "person", ""}, {"Carla Diaz", "person", ""}};
  r2.facts = {F("Ana Lopez", "mentors", "Carla Diaz", 0.9F)};
  (void)f.ingest(r2);
  // A miss that cannot be deleted fails the growth as a whole: nothing made, nothing remapped.
  f.execute(
      "CREATE TEMP TRIGGER keep_miss BEFORE DELETE ON ontology_misses BEGIN SELECT RAISE(ABORT, 'disk full'); "
      "END;");
  {
    auto db = f.store.lock();
    const auto failed = auto_extend_ontology(*db);
    // The growth has to remove the used misses as its last part of the bargain, so the blocked
    // delete must undo the relation and the remapping as well.
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "database: disk full");
  }
  EXPECT_EQ(f.count("SELECT count(*) FROM relation_types WHERE key = 'mentors'"), 0);
  // Two facts from the first note and one from the second, all still without a relation.
  EXPECT_EQ(f.count("SELECT count(*) FROM facts WHERE predicate_id IS NULL AND invalidated_at IS NULL"), 3);
  f.execute("DROP TRIGGER keep_miss;");
  g = grow();
  EXPECT_EQ(g.relations, (std::vector<std::string>{"mentors"}));
  // The same three facts, now adopted, including those stored before the relation existed.
  EXPECT_EQ(g.facts_remapped, 3);
  EXPECT_EQ(g.batches.size(), 1U);
  EXPECT_EQ(audits(), 1);
  // The miss is consumed, so the next run does not find the phrase again and has nothing to grow
  // from.
  EXPECT_EQ(f.count("SELECT count(*) FROM ontology_misses WHERE kind = 'relation_type' AND key = 'mentors'"), 0);
  EXPECT_EQ(f.count("SELECT count(*) FROM facts WHERE predicate_id IS NULL AND invalidated_at IS NULL"), 0);

  // Nothing left to do: no audit row.
  g = grow();
  EXPECT_TRUE(g.relations.empty() && g.classes.empty() && g.batches.empty());
  // Still the one row from the run that made the relation.
  EXPECT_EQ(audits(), 1);
}

TEST(SpeakerLabels, Table) {
  const std::pair<std::string_view, SpeakerLabel> cases[] = {
      {"you", SpeakerLabel::owner},
      {" YOU\t", SpeakerLabel::owner},
      {"I", SpeakerLabel::owner},
      {"Myself", SpeakerLabel::owner},
      {"me", SpeakerLabel::owner},
      {"them", SpeakerLabel::other_speaker},
      {"They", SpeakerLabel::other_speaker},
      {"the other speaker", SpeakerLabel::other_speaker},
      {"OTHER", SpeakerLabel::other_speaker},
      {"the other speakers", SpeakerLabel::none},
      {"you'", SpeakerLabel::none},
      {"yours", SpeakerLabel::none},
      {"", SpeakerLabel::none},
      {"   ", SpeakerLabel::none},
  };
  // Labels match as whole text after trimming and case folding. So " YOU\t" is the owner, while
  // "yours", "you'" and the plural "the other speakers" are ordinary names, and blank text is no
  // label.
  for (const auto& [text, want] : cases) EXPECT_EQ(speaker_label_kind(text), want) << "'" << text << "'";
}

}  // namespace
}  // namespace kivo::graphjobs
