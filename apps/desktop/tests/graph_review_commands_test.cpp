// The review inbox and the decision commands through the real dispatcher on a real database.
#include "graph_command_fixture.hpp"

namespace kivo::desktop::testing {
namespace {

using ReviewCommands = GraphCommandTest;
using Kinds = std::vector<std::string>;
// The notices of a decision that changes the graph, in the order they are sent. The lists are
// compared as they stand, so a swapped or doubled notice fails too.
const Kinds kReviewThenGraph = {"review", "graph"};

TEST_F(ReviewCommands, InboxPageKeepsItsFieldOrderAndSettlesStaleConflictsOnAnyCall) {
  // Fact 3 says Ada works at "acme", while fact 1 says she works at Acme. Conflict 1 sets the two
  // against each other.
  script(R"sql(
INSERT INTO facts (id, subject_id, predicate_id, object_id, confidence) VALUES (3, 2, 1, 4, 0.7499);
INSERT INTO fact_conflicts (id, old_fact_id, new_fact_id, reason) VALUES (1, 1, 3, 'no_time');
)sql");
  auto before = ok("graph_review", {{"queue", "conflicts"}});
  EXPECT_EQ(before["counts"]["conflicts"], 1);
  // Compared as text, so a confidence rounded to 0.75 on its way to the page would show.
  EXPECT_EQ(before["items"][0]["new_confidence"].dump(), "0.7499");
  // Rejecting the new fact leaves conflict 1 open with nothing to decide. It is not settled here
  // but by the next graph_review call.
  ok("graph_reject_fact", {{"fact", 3}});
  EXPECT_EQ(take_notices(), kReviewThenGraph);
  // Even a refused queue name settles the conflict whose new fact is gone.
  EXPECT_EQ(err("graph_review", {{"queue", "Conflicts"}}), "bad_queue");
  // The queue's name has to match exactly, capitals included, yet the sweep has already run by the
  // time the name is refused.
  EXPECT_EQ(count("SELECT count(*) FROM fact_conflicts WHERE status = 'resolved' AND resolution = 'stale'"), 1);

  // A limit of 0 still returns the one item and an offset of -3 starts at the first, so both are
  // brought into range instead of being refused.
  const std::string page = text("graph_review", {{"queue", "pending"}, {"limit", 0}, {"offset", -3}});
  // The page is compared byte for byte, which fixes the order of the fields. `created_at` comes
  // from the clock, so it is read by a second call and put into the expected text. The quote is
  // the text of the chunk the candidate came from.
  EXPECT_EQ(page, R"({"counts":{"pending":1,"duplicates":0,"conflicts":0,"unconfirmed":1,"lowconf":1,"violations":0,)"
                  R"("defects":0,"merges":0},"queue":"pending","items":[{"id":10,"subject_id":2,"subject_name":"Ada",)"
                  R"("predicate_id":1,"predicate_label":"works at","proposed_predicate":null,"object_id":4,)"
                  R"("object_name":"acme","object_value":null,"valid_from":null,"valid_from_precision":null,)"
                  R"("valid_to":null,"valid_to_precision":null,"confidence":0.6,"chunk_id":1,)"
                  R"("quote":"Ada works at Acme.","proposed_by":null,"created_at":)" +
                      ok("graph_review", {{"queue", "pending"}})["items"][0]["created_at"].dump() +
                      R"(,"source_kind":"note","source_id":1,"source_title":"  Work  "}],"total":1})");
  // 0.75 exactly is not low; the value fact of 0.5 is.
  auto low = ok("graph_review", {{"queue", "lowconf"}});
  // Fact 1 at 0.8 stays out and fact 3 at 0.7499 was rejected above, which leaves the fact of 0.5.
  ASSERT_EQ(low["items"].size(), 1u);
  EXPECT_EQ(low["items"][0]["object_name"], "\"blue\"");  // a bare value has no summary: its stored text
  // An offset past the end gives an empty list, not an error.
  EXPECT_EQ(ok("graph_review", {{"queue", "merges"}, {"offset", 50}})["items"], json::array());
  // Nothing since the rejection has sent a notice, not even the call that settled the stale
  // conflict.
  EXPECT_TRUE(take_notices().empty());
}

// Every queue answers its own page: the queue's name, its items and its total, beside the counts.
TEST_F(ReviewCommands, EachQueueAnswersAPageUnderItsOwnName) {
  // The path is stored as JSON text holding two fact ids; the checks at the end of this test see
  // it opened up into objects.
  script(R"sql(
INSERT INTO axiom_violations (id, kind, left_fact, right_fact, path) VALUES (1, 'functional', 1, 2, '[1, 2]');
)sql");
  // The expected numbers follow from the fixture: candidate 10 is pending, fact 2 at 0.5 is low,
  // and the violation is the one inserted above.
  const struct {
    const char* queue;
    std::size_t items;
  } cases[] = {{"pending", 1},   {"duplicates", 0}, {"conflicts", 0}, {"unconfirmed", 1},
               {"lowconf", 1},   {"violations", 1}, {"defects", 0},   {"merges", 0}};
  for (const auto& c : cases) {
    const auto page = ok("graph_review", {{"queue", c.queue}});
    std::vector<std::string> keys;
    for (const auto& [k, v] : page.items()) keys.push_back(k);
    // The names are collected in the order the page holds them, so this checks their order as well
    // as their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"counts", "queue", "items", "total"})) << c.queue;
    EXPECT_EQ(page["queue"], c.queue);
    EXPECT_EQ(page["items"].size(), c.items) << c.queue;
    // This holds for merges because there are none here. Once a merge has been reverted, its total
    // and its count differ, as the merge test below shows.
    EXPECT_EQ(page["total"], page["counts"][c.queue]) << c.queue;
  }
  const auto violation = ok("graph_review", {{"queue", "violations"}})["items"][0];
  // The stored [1, 2] becomes two entries, each an object with the fact's id, and `path_len` gives
  // their number.
  EXPECT_EQ(violation["path_len"], 2);
  EXPECT_EQ(violation["path"][1]["id"], 2);
  // No detail was stored, and the page still gets an object, so it need not handle null.
  EXPECT_EQ(violation["detail"], json::object());
}

TEST_F(ReviewCommands, AnInboxThatCannotSettleStaleConflictsStillReadsRight) {
  // Two conflicts against the same old fact, one of which is about to go stale. The trigger makes
  // each UPDATE of fact_conflicts fail. Being temporary, it exists only on the connection that
  // created it, so it has to be set on the one the commands write through.
  script(R"sql(
INSERT INTO facts (id, subject_id, predicate_id, object_id, confidence) VALUES (3, 2, 1, 4, 0.7);
INSERT INTO facts (id, subject_id, predicate_id, object_id, confidence) VALUES (5, 2, 1, 4, 0.7);
INSERT INTO fact_conflicts (id, old_fact_id, new_fact_id, reason) VALUES (1, 1, 3, 'no_time'), (2, 1, 5, 'no_time');
CREATE TEMP TRIGGER read_only BEFORE UPDATE ON fact_conflicts BEGIN SELECT RAISE(ABORT, 'disk full'); END;
)sql");
  // The rejection still succeeds with the trigger in place, so it does not depend on settling the
  // conflict itself.
  ok("graph_reject_fact", {{"fact", 3}});
  // The sweep cannot write; the list and its count leave the stale conflict out all the same.
  for (const auto* queue : {"conflicts", "pending"}) {
    // Both calls must succeed although the sweep inside them fails: an error there may not keep
    // the inbox from being read.
    const auto page = ok("graph_review", {{"queue", queue}});
    // Two conflicts are open in the table, but the new fact of the first is gone, so 1 is counted.
    EXPECT_EQ(page["counts"]["conflicts"], 1) << queue;
  }
  const auto conflicts = ok("graph_review", {{"queue", "conflicts"}});
  ASSERT_EQ(conflicts["items"].size(), 1u);
  // Conflict 2 is the one left, since its new fact 5 still stands.
  EXPECT_EQ(conflicts["items"][0]["id"], 2);
  EXPECT_EQ(count("SELECT count(*) FROM fact_conflicts WHERE status = 'open'"), 2) << "nothing was written";
}

TEST_F(ReviewCommands, PendingDecisions) {
  // The action is matched exactly: neither a capital letter nor a leading space is forgiven.
  EXPECT_EQ(err("graph_decide_pending", {{"pending", 10}, {"action", "Confirm"}}), "bad_action");
  EXPECT_EQ(err("graph_decide_pending", {{"pending", 10}, {"action", " reject"}}), "bad_action");
  EXPECT_TRUE(take_notices().empty());
  auto items = ok("graph_pending_for_chunk", {{"chunk", 1}});
  ASSERT_EQ(items["items"].size(), 1u);
  EXPECT_EQ(items["items"][0]["id"], 10);

  // Facts 1 and 2 exist, so the confirmed candidate becomes fact 3. "works at" is functional and
  // Ada already works at Acme, so a second employer opens one conflict; the fact is created all
  // the same.
  EXPECT_EQ(text("graph_decide_pending", {{"pending", 10}, {"action", "confirm"}}),
            R"({"conflicts":1,"created":true,"fact_id":3,"ok":true})");
  EXPECT_EQ(take_notices(), kReviewThenGraph);
  // Confirming uses the candidate up, so a repeated click finds nothing and sends no notice.
  EXPECT_EQ(err("graph_decide_pending", {{"pending", 10}, {"action", "confirm"}}), "not_found");
  EXPECT_TRUE(take_notices().empty());

  // A candidate whose end has no usable precision, over the open fact with the same start, is refused and
  // kept; the open fact stays as it was.
  exec(
      "INSERT INTO pending_facts (id, subject_id, predicate_id, object_id, chunk_id, valid_from, valid_from_precision, "
      "valid_to, valid_to_precision) VALUES (12, 2, 1, 3, 1, '2021-03-01', 'month', '2022-05-01', NULL), "
      "(13, 2, 1, 3, 1, '2021-03-01', 'month', '2022-05-01', 'week')");
  // Both candidates repeat fact 1 with an end date added. A missing precision and the unsupported
  // "week" are refused alike, before anything is written.
  EXPECT_EQ(err("graph_decide_pending", {{"pending", 12}, {"action", "confirm"}}), "bad_precision");
  EXPECT_EQ(err("graph_decide_pending", {{"pending", 13}, {"action", "confirm"}}), "bad_precision");
  EXPECT_EQ(count("SELECT count(*) FROM pending_facts WHERE id IN (12, 13)"), 2);
  // Neither refused attempt closed or replaced fact 1.
  EXPECT_EQ(count("SELECT count(*) FROM facts WHERE id = 1 AND invalidated_at IS NULL AND valid_to IS NULL"), 1);
  EXPECT_TRUE(take_notices().empty());
  exec("DELETE FROM pending_facts WHERE id IN (12, 13)");

  exec("INSERT INTO pending_facts (id, subject_id, predicate_id, object_id, chunk_id) VALUES (11, 2, 1, 3, 1)");
  // A rejection answers with the same fields as a confirmation, set to null, so the page can read
  // one shape for both.
  EXPECT_EQ(text("graph_decide_pending", {{"pending", 11}, {"action", "reject"}}),
            R"({"conflicts":null,"created":null,"fact_id":null,"ok":true})");
  // The rejected statement is kept in a table of its own.
  EXPECT_EQ(count("SELECT count(*) FROM rejected_facts"), 1);
  // An unknown chunk answers with an empty list, not with "not_found".
  EXPECT_EQ(ok("graph_pending_for_chunk", {{"chunk", 404}}), (json{{"items", json::array()}}));
}

TEST_F(ReviewCommands, FactAndConflictDecisions) {
  // One call with its expected outcome: the exact error code, or success, and the exact notices it
  // sends.
  struct Case {
    std::string command;
    json args;
    std::string error;  // empty: must succeed
    Kinds notices;
  };
  // Fact 5 is already invalidated, which makes conflict 2 one whose old fact can no longer be
  // closed. Conflict 1 has both its facts and can be resolved.
  script(R"sql(
INSERT INTO facts (id, subject_id, predicate_id, object_id, confidence) VALUES (3, 2, 1, 4, 0.6);
INSERT INTO facts (id, subject_id, predicate_id, object_id, confidence, invalidated_at)
  VALUES (5, 2, 1, 3, 0.9, '2024-01-01 00:00:00');
INSERT INTO fact_conflicts (id, old_fact_id, new_fact_id, reason) VALUES (1, 1, 3, 'no_time'), (2, 5, 3, 'no_time');
)sql");
  // The cases share one database, so their order matters. The first nine are refused and must
  // leave conflict 1 open; then fact 3 is confirmed, the conflict closed and the fact rejected,
  // each later repeat finding nothing. A close date is checked even for "keep", which has no use
  // for one, while a blank one counts as not given.
  const std::vector<Case> cases = {
      // The old fact was retracted meanwhile: there is nothing to close, and the answer says so.
      {"graph_resolve_conflict", {{"conflict", 2}, {"action", "close"}, {"close", "2023"}}, "not_found", {}},
      {"graph_close_fact", {{"fact", 1}, {"to", "2024-13"}}, "bad_date", {}},
      {"graph_close_fact", {{"fact", 1}, {"to", "null"}}, "bad_date", {}},
      {"graph_close_fact", {{"fact", 1}, {"to", "2024"}, {"precision", "Day"}}, "bad_precision", {}},
      {"graph_close_fact", {{"fact", 1}, {"to", "2024"}, {"precision", ""}}, "bad_precision", {}},
      {"graph_resolve_conflict", {{"conflict", 1}, {"action", "kept_both"}}, "bad_action", {}},
      {"graph_resolve_conflict", {{"conflict", 1}, {"action", "keep"}, {"close", "soon"}}, "bad_date", {}},
      {"graph_resolve_conflict", {{"conflict", 1}, {"action", "close"}, {"close", " "}}, "close_at_required", {}},
      {"graph_resolve_conflict", {{"conflict", 9}, {"action", "keep"}}, "not_found", {}},
      {"graph_confirm_fact", {{"fact", 3}}, "", {"review"}},
      {"graph_resolve_conflict", {{"conflict", 1}, {"action", "close"}, {"close", "2023"}}, "", kReviewThenGraph},
      {"graph_resolve_conflict", {{"conflict", 1}, {"action", "keep"}}, "not_found", {}},
      {"graph_reject_fact", {{"fact", 3}}, "", kReviewThenGraph},
      {"graph_reject_fact", {{"fact", 3}}, "not_found", {}},
      {"graph_confirm_fact", {{"fact", 3}}, "not_found", {}},
  };
  for (const auto& c : cases) {
    if (c.error.empty())
      EXPECT_EQ(text(c.command, c.args), R"({"ok":true})") << c.command << c.args.dump();
    else
      EXPECT_EQ(err(c.command, c.args), c.error) << c.command << c.args.dump();
    // The notices are taken after each case, so none is carried into the next, and a refused call
    // must have sent none.
    EXPECT_EQ(take_notices(), c.notices) << c.command << c.args.dump();
  }
  // Three traces the refused close of conflict 2 could have left: a new version of fact 5, an
  // audit entry and a resolution. None may exist.
  EXPECT_EQ(count("SELECT count(*) FROM facts WHERE supersedes = 5"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM graph_audit_events WHERE target_kind = 'conflict' AND target_id = 2"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM fact_conflicts WHERE id = 2 AND resolution IS NOT NULL"), 0);
  // Confirming raised the confidence from 0.6 to 1.0. The row is still found after the rejection
  // because rejecting does not delete it.
  EXPECT_EQ(count("SELECT count(*) FROM facts WHERE id = 3 AND confidence = 1.0"), 1);
  // The conflict closed the old fact at the start of 2023 with precision day.
  EXPECT_EQ(count("SELECT count(*) FROM facts WHERE supersedes = 1 AND valid_to = '2023-01-01' "
                  "AND valid_to_precision = 'day'"),
            1);

  // Closing answers the new version; the old id is then gone.
  const auto version = count("SELECT id FROM facts WHERE supersedes = 1");
  // A fact is not changed in place: closing it adds a row that supersedes the old one. No fact is
  // added in between, so the new id is the next one; if `version` is 6, the answer is 7. The
  // spaces around the date are dropped.
  auto closed = ok("graph_close_fact", {{"fact", version}, {"to", " 2024-05 "}});
  EXPECT_EQ(closed.dump(), json({{"fact_id", version + 1}, {"ok", true}}).dump());
  // "2024-05" is stored as the first of that month with precision month, taken from the form of
  // the date since no precision was given.
  EXPECT_EQ(count("SELECT count(*) FROM facts WHERE supersedes = " + std::to_string(version) +
                  " AND valid_to = '2024-05-01' AND valid_to_precision = 'month'"),
            1);
  EXPECT_EQ(err("graph_close_fact", {{"fact", version}, {"to", "2024"}}), "not_found");
}

TEST_F(ReviewCommands, MergesAreTakenFromTheMainWindowOnly) {
  // Both calls come from the "hud" window. There is no merge 1 yet, so its answer shows that the
  // window is checked before the merge is looked up.
  EXPECT_EQ(err_elsewhere("graph_merge_entities", {{"source", 4}, {"target", 3}}), "main_window_only");
  EXPECT_EQ(err_elsewhere("graph_revert_merge", {{"merge", 1}}), "main_window_only");
  EXPECT_EQ(count("SELECT count(*) FROM entity_merges"), 0);
  EXPECT_EQ(err("graph_merge_entities", {{"source", 3}, {"target", 3}}), "same_entity");
  // The fixture's own entities start at id 2; entity 1 is the owner and may not be merged away
  // into another.
  EXPECT_EQ(err("graph_merge_entities", {{"source", 1}, {"target", 3}}), "owner_entity");
  EXPECT_TRUE(take_notices().empty());

  auto merged = ok("graph_merge_entities", {{"source", 4}, {"target", 3}});
  EXPECT_EQ(merged["ok"], true);
  // The id is kept for the revert below, which names the merge and not the two entities.
  const auto merge = merged["merge"].get<std::int64_t>();
  EXPECT_EQ(take_notices(), kReviewThenGraph);
  // Entity 4 has already been merged away, so the same request cannot be applied a second time.
  EXPECT_EQ(err("graph_merge_entities", {{"source", 4}, {"target", 3}}), "already_merged");
  auto queue = ok("graph_review", {{"queue", "merges"}});
  EXPECT_EQ(queue["items"][0]["reason"], "merged by hand");
  EXPECT_EQ(queue["items"][0]["actor"], "you");

  EXPECT_EQ(text("graph_revert_merge", {{"merge", merge}}), R"({"ok":true})");
  EXPECT_EQ(take_notices(), kReviewThenGraph);
  EXPECT_EQ(err("graph_revert_merge", {{"merge", merge}}), "already_reverted");
  queue = ok("graph_review", {{"queue", "merges"}});
  // A reverted merge stays in the list but no longer counts: the total is 1 while the count is 0.
  EXPECT_EQ(queue["counts"]["merges"], 0);
  EXPECT_EQ(queue["total"], 1);

  // A review decision that merges is destructive too; keeping both apart is not.
  exec("INSERT INTO resolution_reviews (id, left_id, right_id, stage) VALUES (7, 3, 4, 'human')");
  // The left entity is Acme, and 5 is the colour index of its class, organization.
  EXPECT_EQ(ok("graph_review", {{"queue", "duplicates"}})["items"][0]["left"]["color"], 5);
  // The review exists and the action is valid, so this refusal is about the window.
  EXPECT_EQ(err_elsewhere("graph_decide_review", {{"review", 7}, {"action", "merge"}}), "main_window_only");
  EXPECT_EQ(err("graph_decide_review", {{"review", 7}, {"action", "merged"}}), "bad_action");
  EXPECT_EQ(text("graph_decide_review", {{"review", 7}, {"action", "merge"}}), R"({"ok":true})");
  // Once decided, a review is gone for the other action as well.
  EXPECT_EQ(err("graph_decide_review", {{"review", 7}, {"action", "keep"}}), "not_found");

  // The history names the entities its decisions name by id, the merged-away one too.
  const auto history = ok("graph_review_history", {{"page", 1}, {"per", 10}});
  // The actions are collected in the order of the answer, newest first.
  std::vector<std::string> actions;
  for (const auto& e : history["events"]) actions.push_back(e["action"]);
  // The review's merge is told once, by the review decision.
  EXPECT_EQ(actions, (std::vector<std::string>{"review.merge", "merge.revert", "merge.apply"}));
  // Three events for a merge, its revert and the review's merge; the refused calls in between left
  // none.
  EXPECT_EQ(history["total"], 3);
  for (const auto& e : history["events"]) EXPECT_TRUE(e["detail"].contains("source")) << e.dump();
  // The ids are text here because they are the keys of a JSON object.
  EXPECT_EQ(history["names"]["entities"], (json{{"3", "Acme"}, {"4", "acme"}}));
  EXPECT_EQ(history["names"]["facts"], json::object());
}

TEST_F(ReviewCommands, ViolationAndDefectDecisionsAndTheirHistory) {
  // Violation 1 sets two facts against each other. Violation 2 names fact 1 on both sides, so
  // there is no doubt which fact a retraction means.
  script(R"sql(
INSERT INTO axiom_violations (id, kind, left_fact, right_fact) VALUES (1, 'functional', 1, 2), (2, 'self_loop', 1, 1);
INSERT INTO ontology_defects (id, kind, subject) VALUES (1, 'subclass_cycle', 1);
)sql");
  struct Case {
    json args;
    std::string error;
  };
  // All but the last case aim at violation 1, which must still be open afterwards for the
  // acceptance below to succeed. Retracting needs a fact: leaving it out and giving the unknown
  // 404 get the same answer.
  const std::vector<Case> refused = {
      {{{"violation", 1}, {"resolution", "Accepted"}}, "bad_resolution"},
      {{{"violation", 1}, {"resolution", "accepted"}, {"close", "2024-13"}}, "bad_date"},
      {{{"violation", 1}, {"resolution", "accepted"}, {"close", "null"}}, "bad_date"},
      {{{"violation", 1}, {"resolution", "fact_closed"}}, "close_at_required"},
      {{{"violation", 1}, {"resolution", "fact_retracted"}}, "fact_required"},
      {{{"violation", 1}, {"resolution", "fact_retracted"}, {"fact", 404}}, "fact_required"},
      {{{"violation", 9}, {"resolution", "accepted"}}, "not_found"},
  };
  for (const auto& c : refused) EXPECT_EQ(err("graph_decide_violation", c.args), c.error) << c.args.dump();
  EXPECT_TRUE(take_notices().empty());

  // A close date of blanks counts as none, where "null" was refused above as a bad date. Accepting
  // touches no fact, hence the null.
  EXPECT_EQ(text("graph_decide_violation", {{"violation", 1}, {"resolution", "accepted"}, {"close", "  "}}),
            R"({"fact":null,"ok":true})");
  EXPECT_EQ(take_notices(), kReviewThenGraph);
  EXPECT_EQ(err("graph_decide_violation", {{"violation", 1}, {"resolution", "accepted"}}), "not_found");
  // A self loop retracts its one fact; an unreadable close is ignored by a retraction.
  EXPECT_EQ(text("graph_decide_violation", {{"violation", 2}, {"resolution", "fact_retracted"}, {"close", "whenever"}}),
            R"({"fact":1,"ok":true})");
  EXPECT_EQ(take_notices(), kReviewThenGraph);

  EXPECT_EQ(err("graph_decide_defect", {{"defect", 1}, {"resolution", "Fixed"}}), "unknown_resolution");
  EXPECT_EQ(text("graph_decide_defect", {{"defect", 1}, {"resolution", "fixed"}}), R"({"ok":true})");
  // Deciding a defect sends the review notice alone, unlike the violation decisions above, which
  // send both.
  EXPECT_EQ(take_notices(), Kinds{"review"});
  EXPECT_EQ(err("graph_decide_defect", {{"defect", 1}, {"resolution", "fixed"}}), "not_found");

  // Page 0 is read as the first page, and a size of 5000 is accepted and returns all four events.
  auto history = ok("graph_review_history", {{"page", 0}, {"per", 5000}});
  std::vector<std::string> actions;
  for (const auto& e : history["events"]) actions.push_back(e["action"]);
  // Newest first: the retraction wrote two events, the rejection of the fact and then the decision
  // on the violation.
  EXPECT_EQ(actions,
            (std::vector<std::string>{"defect.fixed", "violation.retract", "fact.reject", "violation.accepted"}));
  EXPECT_EQ(history["total"], 4);
  EXPECT_EQ(history["events"][0]["detail"], json::object());
  EXPECT_EQ(history["events"][0]["actor_name"], "you");
  // A size of 0 is raised to 1, so page 2 holds just the second newest event.
  auto second = ok("graph_review_history", {{"page", 2}, {"per", 0}});
  EXPECT_EQ(second["events"].size(), 1u);
  EXPECT_EQ(second["events"][0]["action"], "violation.retract");
  // With 4 events a page, page 2^62 would start at (2^62 - 1) * 4 = 2^64 - 4, which wraps to -4 in
  // 64 bits. SQLite takes a negative offset as 0, so a wrapped one would show the first page again
  // instead of an empty one.
  for (const std::int64_t page : {std::numeric_limits<std::int64_t>::max(), std::int64_t{1} << 62})
    EXPECT_EQ(ok("graph_review_history", {{"page", page}, {"per", 4}})["events"], json::array())
        << "past the end, never a wrapped offset";
}

}  // namespace
}  // namespace kivo::desktop::testing
