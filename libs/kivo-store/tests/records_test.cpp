/*
 * Runs the store's functions for notifications, the voice profile, the dictionary, snippets and
 * notes against a database that each test opens for itself through `fresh_db()`. Two layers of
 * result matter when reading the checks: the returned object is false when the call failed, while
 * a false or empty `value()` means the call worked but found no row to act on. Where no store
 * function can produce a state, such as an old timestamp or an unknown kind, the test writes it
 * with raw SQL and then reads it back through the store. Steps within a test build on each other,
 * so moving one changes the counts and ids expected after it.
 */
#include <gtest/gtest.h>

#include "kivo/store/dictionary.hpp"
#include "kivo/store/meetings.hpp"
#include "kivo/store/notes.hpp"
#include "kivo/store/notifications.hpp"
#include "kivo/store/profile.hpp"
#include "kivo/store/snippets.hpp"
#include "kivo/store/text.hpp"

#include "test_support.hpp"

using namespace kivo::store;
using kivo::store::testing::fresh_db;

namespace {
// A time that no write during a test run can produce. Stored times have one-second steps, so two
// writes in quick succession may carry equal stamps; setting a column to this value first makes a
// kept time and a renewed time distinguishable.
constexpr const char* kLongAgo = "2000-01-01 00:00:00";
}

// ---- notifications

TEST(StoreNotifications, InsertListAndRead) {
  auto db = fresh_db();
  // Three spaces count as no title. The count below shows that the refusal leaves no row behind.
  auto blank = insert_notification(db, NotificationKind::model, "   ", std::nullopt);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "database: notifications: a notification needs a title");
  EXPECT_EQ(count_notifications(db).value(), 0);

  // The blank test ignores surrounding spaces, but the title is stored as given, so the two
  // leading spaces survive.
  auto a = insert_notification(db, NotificationKind::microphone, "  Microphone changed", "USB mic").value();
  EXPECT_EQ(a.title, "  Microphone changed");
  EXPECT_EQ(a.kind, NotificationKind::microphone);
  EXPECT_EQ(a.body, "USB mic");
  EXPECT_FALSE(a.read_at);
  auto b = insert_notification(db, NotificationKind::model, "Model ready", std::nullopt).value();
  EXPECT_FALSE(b.body);
  // Raw SQL is needed here because the kind is not one the enum can express. The table accepts it,
  // and reading maps the unknown kind to `info` instead of failing the whole list.
  ASSERT_TRUE(db.execute("INSERT INTO notifications (kind, title) VALUES ('calendar', 'From a newer build')"));

  auto list = list_notifications_newest(db, 10).value();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].title, "From a newer build");  // same second: higher id first
  EXPECT_EQ(list[0].kind, NotificationKind::info);
  EXPECT_EQ(list[1], b);
  // A limit of 0 really gives nothing here, unlike the notes lists further down, which raise it to
  // 1.
  EXPECT_TRUE(list_notifications_newest(db, 0).value().empty());

  EXPECT_EQ(count_unread_notifications(db).value(), 3);
  EXPECT_TRUE(set_notification_read(db, a.id).value());
  // Without this step the kept time could not be told from a new one, as both calls would fall in
  // the same second.
  ASSERT_TRUE(db.execute("UPDATE notifications SET read_at = ?2 WHERE id = ?1", {a.id, kLongAgo}));
  EXPECT_TRUE(set_notification_read(db, a.id).value());  // already read: true, first time kept
  EXPECT_EQ(db.query_text("SELECT read_at FROM notifications WHERE id = ?1", {a.id}).value(), kLongAgo);
  EXPECT_FALSE(set_notification_read(db, 999999).value());
  // Three rows were unread and one has been marked, so two change. The number returned is of rows
  // that changed, which is why a repeat gives 0.
  EXPECT_EQ(set_all_notifications_read(db).value(), 2);
  EXPECT_EQ(set_all_notifications_read(db).value(), 0);
  EXPECT_EQ(count_unread_notifications(db).value(), 0);
}

// A notification about a meeting names it while the meeting is there, and stays (naming none) once
// the meeting is deleted; an id with no meeting is stored as none rather than refused.
TEST(StoreNotifications, AboutOneMeeting) {
  auto db = fresh_db();
  const auto meeting = insert_meeting(db, NewMeeting{"m", "", "", {}, {}, {}, {}, {}, false}).value();
  const auto about = insert_notification(db, NotificationKind::meeting, "Notes ready", "Standup", meeting).value();
  EXPECT_EQ(about.meeting_id, meeting);
  // One meeting exists, so its id plus 100 refers to no row. The insert must still succeed,
  // because losing the notification would be worse for the caller than losing the link.
  const auto gone = insert_notification(db, NotificationKind::meeting, "Notes ready", "Old", meeting + 100).value();
  EXPECT_EQ(gone.meeting_id, std::nullopt);
  const auto none = insert_notification(db, NotificationKind::model, "Model ready", std::nullopt).value();
  EXPECT_EQ(none.meeting_id, std::nullopt);
  auto list = list_notifications_newest(db, 10).value();
  ASSERT_EQ(list.size(), 3u);
  // Newest first puts the first insert last, at index 2. The whole record is compared, so this
  // also shows that the meeting id survives the round trip through the table.
  EXPECT_EQ(list[2], about);

  ASSERT_TRUE(delete_meeting_record(db, meeting));
  EXPECT_EQ(count_notifications(db).value(), 3);
  list = list_notifications_newest(db, 10).value();
  EXPECT_EQ(list[2].id, about.id);
  EXPECT_EQ(list[2].meeting_id, std::nullopt);
}

// Covers the upper limit of the list and the age cut-off of pruning. The recursive query makes 250
// rows in one statement, enough to go past the cap of 200 when 1000 are asked for; they are
// deleted afterwards so that the counts below concern three rows only.
TEST(StoreNotifications, ListCapAndPruneByAge) {
  auto db = fresh_db();
  ASSERT_TRUE(
      db.execute_batch("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
                       "INSERT INTO notifications (kind, title) SELECT 'info', 'n' || i FROM n;"));
  EXPECT_EQ(list_notifications_newest(db, 1000).value().size(), 200u);
  ASSERT_TRUE(db.execute("DELETE FROM notifications"));

  const auto old = insert_notification(db, NotificationKind::info, "31 days", std::nullopt).value();
  const auto young = insert_notification(db, NotificationKind::info, "29 days", std::nullopt).value();
  const auto edge = insert_notification(db, NotificationKind::info, "just under 30 days", std::nullopt).value();
  // SQLite evaluates the right-hand sides before assigning, so `read_at` receives the row's former
  // `created_at`. What counts is that it is no longer NULL: the row that gets pruned is a read
  // one, and the two that stay are unread.
  ASSERT_TRUE(
      db.execute("UPDATE notifications SET created_at = datetime('now', '-31 days'), read_at = created_at "
                 "WHERE id = ?1",
                 {old.id}));
  ASSERT_TRUE(
      db.execute("UPDATE notifications SET created_at = datetime('now', '-29 days') WHERE id = ?1", {young.id}));
  // The row is two seconds short of 30 days old. That margin leaves time for the prune below to
  // run before the row itself crosses the limit.
  ASSERT_TRUE(db.execute(
      "UPDATE notifications SET created_at = datetime('now', '-30 days', '+2 seconds') WHERE id = ?1", {edge.id}));
  // Of the ages 31 days, 29 days and just under 30 days, one lies beyond the limit, so one row
  // goes and two remain. The second prune finds nothing left to remove.
  EXPECT_EQ(prune_notifications_by_retention(db, 30).value(), 1);
  EXPECT_EQ(count_notifications(db).value(), 2);
  EXPECT_EQ(prune_notifications_by_retention(db, 30).value(), 0);
}

// ---- voice profile

TEST(StoreProfile, OffersDictionaryTermsAndReports) {
  auto db = fresh_db();
  // id 1: observed 3 times in one day; 2: over a day; 3: twice over a week; 4: dismissed; 5: dictionary
  // terms in three classes; 6: wrong-case signal.
  ASSERT_TRUE(db.execute_batch(R"sql(
    INSERT INTO profile_terms (id, term, match_key, app_class, occurrences, first_seen, last_seen) VALUES
      (1, 'kubectl', 'kubectl', 'terminal', 3, '2026-01-01 08:00:00', '2026-01-01 20:00:00'),
      (2, 'Grafana', 'grafana', 'editor', 5, '2026-01-01 08:00:00', '2026-01-02 08:00:00'),
      (3, 'Loki', 'loki', 'editor', 2, '2026-01-01 08:00:00', '2026-01-08 08:00:00'),
      (4, 'Tempo', 'tempo', 'editor', 9, '2026-01-01 08:00:00', '2026-01-09 08:00:00');
    UPDATE profile_terms SET dismissed_at = '2026-01-10 00:00:00' WHERE id = 4;
    INSERT INTO profile_terms (id, term, match_key, app_class, occurrences, signal) VALUES
      (5, 'Kivo', 'kivo', 'editor', 4, 'dictionary'),
      (6, 'Ada', 'ada', 'unknown', 2, 'dictionary'),
      (7, 'Bash', 'bash', 'terminal', 1, 'dictionary'),
      (8, 'Odd', 'odd', 'prose', 1, 'Dictionary');
  )sql"));
  // Id 2 alone qualifies, with 5 sightings over exactly 24 hours. Id 1 has 3 sightings but a span
  // of 12 hours, id 3 spans a week but was seen twice, and id 4 would pass on both counts had it
  // not been dismissed. An offer thus needs enough sightings and enough time between the first and
  // last.
  auto offers = list_profile_offers(db, 5).value();
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].id, 2);
  EXPECT_EQ(offers[0].signal, ProfileSignal::observed);
  EXPECT_FALSE(offers[0].dismissed);

  // Asking for `editor` also returns the terms of class `unknown`, hence Kivo and Ada. Bash
  // belongs to another class, and the signal of id 8 differs in case, so it is not a dictionary
  // term at all.
  auto dict = list_profile_dictionary_terms(db, "editor", 200).value();
  ASSERT_EQ(dict.size(), 2u);
  EXPECT_EQ(dict[0].id, 5);
  EXPECT_EQ(dict[1].id, 6);
  EXPECT_EQ(dict[0].signal, ProfileSignal::dictionary);

  // Ranked by occurrences, 9 before 5. Dismissed terms stay in this report, although they are left
  // out of the offers.
  auto top = list_profile_top_terms(db, 2).value();
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].id, 4);
  EXPECT_TRUE(top[0].dismissed);
  EXPECT_EQ(top[1].id, 2);
  EXPECT_EQ(list_profile_top_terms(db, 100).value().back().signal, ProfileSignal::observed);  // 'Dictionary'

  // Promoting takes a term out of the offers; dismissing an offer twice reports false the second time.
  EXPECT_TRUE(promote_profile_term(db, 2).value());
  EXPECT_TRUE(list_profile_offers(db, 5).value().empty());
  EXPECT_FALSE(promote_profile_term(db, 999).value());
  EXPECT_TRUE(dismiss_profile_term(db, 1).value());
  EXPECT_FALSE(dismiss_profile_term(db, 1).value());
  EXPECT_FALSE(dismiss_profile_term(db, 999).value());
  // Promoting a dismissed term works but does not clear `dismissed_at`; code that reads that
  // column must expect a term to be both dismissed and in the dictionary.
  EXPECT_TRUE(promote_profile_term(db, 4).value());
  EXPECT_FALSE(db.query_int("SELECT dismissed_at IS NULL FROM profile_terms WHERE id = 4").value());

  // The last number of each summary counts dictionary terms. For `editor` these are ids 2 and 4,
  // promoted above, and id 5, so 3 of its 4 terms; for `terminal` it is Bash, 1 of 2. Larger
  // classes come first.
  auto classes = profile_by_app_class(db).value();
  ASSERT_EQ(classes.size(), 4u);
  EXPECT_EQ(classes[0], (ProfileClassSummary{"editor", 4, 3}));
  EXPECT_EQ(classes[1], (ProfileClassSummary{"terminal", 2, 1}));
  EXPECT_EQ(classes[2].app_class, "prose");  // ties by class name
  EXPECT_EQ(classes[3].app_class, "unknown");

  EXPECT_GT(insert_profile_event(db, ProfileEventKind::correction, "cube cuddle", "kubectl", "terminal").value(), 0);
  ASSERT_TRUE(insert_profile_event(db, ProfileEventKind::near_miss, "key vo", "Kivo", "editor"));
  // The raw insert adds an event of a kind outside the two that are counted separately.
  ASSERT_TRUE(db.execute("INSERT INTO profile_events (heard, written, kind) VALUES ('a', 'b', 'other')"));
  // Read in order: 8 terms, 5 of them in the dictionary (ids 2, 4, 5, 6 and 7), 4 classes, 3
  // events, 1 correction and 1 near miss. The `other` event raises the total of 3 but neither of
  // the last two numbers.
  EXPECT_EQ(profile_totals(db).value(), (ProfileTotals{8, 5, 4, 3, 1, 1}));
}

// Checks that clearing terms and events is all or nothing. A temporary trigger makes the delete on
// `profile_events` abort; the four terms must then still be there and no transaction may be left
// open, or later writes on this connection would land inside it.
TEST(StoreProfile, ResetRunsInOneTransaction) {
  auto db = fresh_db();
  EXPECT_EQ(reset_voice_profile(db).value(), 0);
  ASSERT_TRUE(db.execute_batch(R"sql(
    INSERT INTO profile_terms (term, match_key, app_class) VALUES ('a','a','x'), ('b','b','x'), ('c','c','x'), ('d','d','x');
    INSERT INTO profile_events (heard, written) VALUES ('h','w'), ('h2','w2');
  )sql"));
  // When the second delete fails, the first is undone too.
  ASSERT_TRUE(db.execute_batch(
      "CREATE TEMP TRIGGER block_reset BEFORE DELETE ON profile_events BEGIN SELECT RAISE(ABORT, 'blocked'); END;"));
  auto failed = reset_voice_profile(db);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("blocked"), std::string::npos);
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM profile_terms").value(), 4);
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM profile_events").value(), 2);

  ASSERT_TRUE(db.execute_batch("DROP TRIGGER block_reset;"));
  // The return value adds up both tables: 4 terms and 2 events make 6.
  EXPECT_EQ(reset_voice_profile(db).value(), 6);
  EXPECT_EQ(profile_totals(db).value(), ProfileTotals{});
}

// ---- dictionary

TEST(StoreDictionary, UpsertByMatchKey) {
  auto db = fresh_db();
  // One input for each required field being blank. The last key is an ideographic space, so blank
  // covers Unicode white space and not just ASCII.
  const DictionaryInput refused[] = {
      {"  ", "Kivo", "kivo", true}, {"key vo", "", "key vo", true}, {"key vo", "Kivo", "\u3000", true}};
  for (const auto& in : refused) {
    auto r = upsert_dictionary_entry(db, in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "database: dictionary: an entry needs a non-empty spoken form, written form and match key");
    // The result itself is false, which means an error. A row that is not there gives a successful
    // but empty result instead, so this shows that the input is refused even though no row 1
    // exists.
    EXPECT_FALSE(update_dictionary_row(db, 1, in));
  }

  const std::string key = dictionary_match_key("K\u00e9y Vo");
  auto first = upsert_dictionary_entry(db, {"K\u00e9y Vo", "Kivo", key, true}).value();
  ASSERT_TRUE(db.execute("UPDATE dictionary SET created_at = ?1, updated_at = ?1", {kLongAgo}));
  // Writing identical values keeps `updated_at`, so repeating an upsert does not make the entry
  // look edited.
  auto same = upsert_dictionary_entry(db, {"K\u00e9y Vo", "Kivo", key, true}).value();
  EXPECT_EQ(same.id, first.id);
  EXPECT_EQ(same.updated_at, kLongAgo);
  // The spoken form differs in case, but the same key is passed, so the existing row is changed in
  // place: id and `created_at` stay, while the written form, the flag and `updated_at` are new.
  auto off = upsert_dictionary_entry(db, {"kéy vo", "KIVO", key, false}).value();
  EXPECT_EQ(off.id, first.id);
  EXPECT_EQ(off.match_key, key);  // the conflict target never changes
  EXPECT_EQ(off.created_at, kLongAgo);
  EXPECT_NE(off.updated_at, kLongAgo);
  EXPECT_FALSE(off.enabled);  // the dictionary's upsert takes the flag
  EXPECT_EQ(off.written, "KIVO");
  EXPECT_EQ(get_dictionary_entry_by_key(db, key).value(), off);
  EXPECT_FALSE(get_dictionary_entry_by_key(db, "nothing").value());
}

TEST(StoreDictionary, ListsUpdateAndDelete) {
  auto db = fresh_db();
  for (const char* k : {"ab", "abc", "b"}) ASSERT_TRUE(upsert_dictionary_entry(db, {k, k, k, true}));
  ASSERT_TRUE(upsert_dictionary_entry(db, {"zzzz", "z", "zzzz", false}));
  auto enabled = list_dictionary_enabled(db).value();
  ASSERT_EQ(enabled.size(), 3u);
  // Longer keys come first, so a caller that tries them in order meets `abc` before its prefix
  // `ab`. The disabled `zzzz` would otherwise lead the list.
  EXPECT_EQ(enabled[0].match_key, "abc");
  EXPECT_EQ(enabled[1].match_key, "ab");
  EXPECT_EQ(enabled[2].match_key, "b");
  EXPECT_EQ(list_dictionary_entries(db).value().size(), 4u);

  auto ab = get_dictionary_entry_by_key(db, "ab").value().value();
  EXPECT_FALSE(update_dictionary_row(db, 999, {"x", "y", "z", true}).value());
  // Moving `ab` onto the key of another row breaks the unique key. It surfaces as an error, not as
  // a merge of the two rows, and the row keeps its former values.
  auto clash = update_dictionary_row(db, ab.id, {"x", "y", "abc", true});
  ASSERT_FALSE(clash);
  EXPECT_NE(clash.error().message().find("UNIQUE constraint failed"), std::string::npos);
  EXPECT_EQ(get_dictionary_entry_by_key(db, "ab").value(), ab);

  ASSERT_TRUE(db.execute("UPDATE dictionary SET updated_at = ?1", {kLongAgo}));
  auto unchanged = update_dictionary_row(db, ab.id, {"ab", "ab", "ab", true}).value().value();
  EXPECT_EQ(unchanged.updated_at, kLongAgo);
  auto renamed = update_dictionary_row(db, ab.id, {"a b", "AB", "a b", true}).value().value();
  EXPECT_NE(renamed.updated_at, kLongAgo);
  EXPECT_EQ(renamed.match_key, "a b");

  EXPECT_TRUE(remove_dictionary_entry(db, ab.id).value());
  EXPECT_FALSE(remove_dictionary_entry(db, ab.id).value());
}

// ---- snippets

TEST(StoreSnippets, DerivedKeysAndUpsertKeepsEnabled) {
  auto db = fresh_db();
  // With no key given, one is derived from the phrase: lower case, punctuation at the end dropped,
  // the comma inside kept.
  auto thanks = upsert_snippet(db, {"Thanks, Team!!", "Thank you all.\nBest", std::nullopt, true}).value();
  EXPECT_EQ(thanks.match_key, "thanks, team");
  // Lower-casing has to know the position in the word: a capital sigma at the end of a word
  // becomes the final form U+03C2, not U+03C3. The run of three spaces shrinks to one and the full
  // stop is dropped.
  auto greek =
      upsert_snippet(db, {"\u039f\u0394\u039f\u03a3   \u039a\u0391\u039b\u039f\u03a3.", "x", std::nullopt, true})
          .value();
  EXPECT_EQ(greek.match_key, "\u03bf\u03b4\u03bf\u03c2 \u03ba\u03b1\u03bb\u03bf\u03c2");
  auto custom = upsert_snippet(db, {"Sign off", "Regards", std::string_view("my own key"), true}).value();
  EXPECT_EQ(custom.match_key, "my own key");

  // The phrase `?!` is not blank, but nothing of it is left once punctuation is stripped, so the
  // derived key is empty. The second input has a usable key and fails on its blank expansion.
  const SnippetInput refused[] = {{"?!", "text", std::nullopt, true}, {"hello", "  \n", std::nullopt, true}};
  for (const auto& in : refused) {
    auto r = upsert_snippet(db, in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "database: snippets: a snippet needs a non-empty trigger phrase, expansion and match key");
  }

  // Disabled by an update; an upsert with the same key keeps it disabled and keeps the id.
  auto disabled = update_snippet_row(db, thanks.id, {thanks.phrase, thanks.expansion, std::nullopt, false}).value();
  ASSERT_TRUE(disabled);
  EXPECT_FALSE(disabled->enabled);
  ASSERT_TRUE(db.execute("UPDATE snippets SET updated_at = ?1", {kLongAgo}));
  // The input says enabled, yet the stored flag stays off, in contrast to the dictionary's upsert.
  // The ignored flag does not count as a change either, so `updated_at` stays put.
  auto same = upsert_snippet(db, {"Thanks, Team!!", "Thank you all.\nBest", std::nullopt, true}).value();
  EXPECT_EQ(same.id, thanks.id);
  EXPECT_FALSE(same.enabled);
  EXPECT_EQ(same.updated_at, kLongAgo);
  // Different spacing, case and final punctuation derive the same key, so this edits the existing
  // row and stores the phrase as newly typed.
  auto changed = upsert_snippet(db, {"thanks,   Team…", "Cheers", std::nullopt, true}).value();
  EXPECT_EQ(changed.id, thanks.id);
  EXPECT_FALSE(changed.enabled);
  EXPECT_EQ(changed.phrase, "thanks,   Team…");
  EXPECT_EQ(changed.match_key, "thanks, team");
  EXPECT_NE(changed.updated_at, kLongAgo);
}

TEST(StoreSnippets, ListsReadsUpdateAndDelete) {
  auto db = fresh_db();
  auto a = upsert_snippet(db, {"alpha", "A", std::nullopt, true}).value();
  auto b = upsert_snippet(db, {"beta", "B", std::nullopt, true}).value();
  ASSERT_TRUE(update_snippet_row(db, b.id, {"beta", "B", std::nullopt, false}).value());
  EXPECT_EQ(list_all_snippets(db).value().size(), 2u);
  auto enabled = list_enabled_snippets(db).value();
  ASSERT_EQ(enabled.size(), 1u);
  EXPECT_EQ(enabled[0].id, a.id);
  EXPECT_EQ(get_snippet(db, a.id).value(), a);
  EXPECT_EQ(get_snippet_by_match_key(db, "alpha").value(), a);
  EXPECT_FALSE(get_snippet(db, 999).value());
  EXPECT_FALSE(update_snippet_row(db, 999, {"x", "y", std::nullopt, true}).value());
  // No key is passed, so the update derives `beta` from the new phrase and collides with the other
  // snippet.
  auto clash = update_snippet_row(db, a.id, {"beta", "A", std::nullopt, true});
  ASSERT_FALSE(clash);
  EXPECT_NE(clash.error().message().find("UNIQUE constraint failed"), std::string::npos);
  EXPECT_EQ(get_snippet(db, a.id).value(), a);
  EXPECT_TRUE(remove_snippet(db, a.id).value());
  EXPECT_FALSE(remove_snippet(db, a.id).value());
}

// ---- notes

TEST(StoreNotes, SaveListAndSearch) {
  auto db = fresh_db();
  auto first = insert_note(db, "").value();
  EXPECT_EQ(first.body, "");
  auto second = insert_note(db, "Groceries").value();
  ASSERT_TRUE(update_note(db, first.id, "Trip", "Visit the  Caf\u00e9\n\tde Flore\non Monday"));
  ASSERT_TRUE(update_note(db, second.id, "Groceries", "milk eggs"));
  EXPECT_FALSE(update_note(db, 999, "x", "y").value());
  EXPECT_EQ(count_notes(db).value(), 2);

  // Same second: the higher id first.
  auto recent = list_notes_recent(db, 10).value();
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].id, second.id);
  // The preview joins the text into one line: double spaces, newlines and tabs each become a
  // single space. The stored body keeps them.
  EXPECT_EQ(recent[1].preview, "Visit the Caf\u00e9 de Flore on Monday");
  EXPECT_EQ(recent[1].words, 7);
  // The limit is raised to at least 1, so 0 still returns the newest note.
  EXPECT_EQ(list_notes_recent(db, 0).value().size(), 1u);

  // Saving unchanged text still moves the note to the top.
  ASSERT_TRUE(db.execute("UPDATE notes SET updated_at = ?1", {kLongAgo}));
  auto resaved = update_note(db, first.id, "Trip", "Visit the  Caf\u00e9\n\tde Flore\non Monday").value().value();
  EXPECT_NE(resaved.updated_at, kLongAgo);
  EXPECT_EQ(list_notes_recent_full(db, 1).value().at(0), resaved);

  // Matches `Café de Flore` although the accent is missing and `fl` is unfinished: accents are
  // folded and the last word is matched as a prefix.
  auto found = search_notes_recent(db, "cafe de fl", 10).value();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, first.id);
  EXPECT_EQ(search_notes_recent(db, "groceries", 10).value().size(), 1u);  // the title is indexed
  EXPECT_EQ(search_notes_recent(db, "?!", 10).value().size(), 2u);         // no word: the recent list
  // Unlike the plain search, this one takes an FTS5 query expression, with the quoting and the OR
  // supplied by the caller. Each word occurs in a different note, hence two hits.
  auto ranked = search_notes_ranked(db, "\"milk\" OR \"monday\"", 10).value();
  EXPECT_EQ(ranked.size(), 2u);

  EXPECT_TRUE(remove_note(db, first.id).value());
  EXPECT_FALSE(remove_note(db, first.id).value());
  EXPECT_FALSE(read_note(db, first.id).value());
  // Deleting the note must remove its index entry too, or a search would still hit text that no
  // longer exists.
  EXPECT_TRUE(search_notes_recent(db, "flore", 10).value().empty());
}

// 230 rows exceed the cap of 200, which holds for the recent list and for search alike. Search
// also shares the lower bound, where a limit of 0 gives one row.
TEST(StoreNotes, ListCap) {
  auto db = fresh_db();
  ASSERT_TRUE(
      db.execute_batch("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 230) "
                       "INSERT INTO notes (title, body) SELECT 'n' || i, 'same words' FROM n;"));
  EXPECT_EQ(list_notes_recent(db, 1000).value().size(), 200u);
  EXPECT_EQ(search_notes_recent(db, "same", 1000).value().size(), 200u);
  EXPECT_EQ(search_notes_recent(db, "same", 0).value().size(), 1u);
}
