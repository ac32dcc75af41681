// The history, dictionary and snippet, voice profile and scratchpad families through the real
// dispatcher, over the real store in a temporary data folder.
#include <set>

#include "kivo/core/json_writer.hpp"
#include "kivo/core/settings_file.hpp"
#include "kivo/store/paths.hpp"

#include "command_fixture.hpp"
#include "command_support.hpp"

namespace kivo::desktop {
namespace {
using namespace testing;

using HistoryCommands = CommandTest;

// The walk hands each page's `next` back as `before`, an exclusive bound, so the following page
// starts just below it. Ids must fall strictly from entry to entry: a repeat or a wrong order
// shows in `last` and `seen`, a gap in the final size of `seen`.
TEST_F(HistoryCommands, PagesWalkAThousandDictationsWithNoGapAndNoRepeat) {
  // One transaction around the inserts spares a thousand separate commits, which would make the
  // setup slow.
  exec("BEGIN");
  for (int i = 0; i < 1000; ++i) add_dictation("dictation number " + std::to_string(i));
  exec("COMMIT");
  auto first = ok("list_history");
  // Without a `limit` a page holds 50 entries, while `total` still counts everything that matches.
  EXPECT_EQ(first["items"].size(), 50u);
  EXPECT_EQ(first["total"], 1000);
  // An entry as its field list writes it.
  const auto newest = first["items"][0].dump();
  // Compared as text, so the order of the fields is checked along with their values. The timestamp
  // cannot be known beforehand, which is why the text is matched in two pieces around it.
  EXPECT_TRUE(newest.starts_with(R"({"id":1000,"created_at":")")) << newest;
  EXPECT_NE(newest.find(R"(","text":"dictation number 999","target_app":null,"word_count":)"), std::string::npos)
      << newest;

  std::set<std::int64_t> seen;
  // The highest value of the type, so that the first id passes the strict `<` as well.
  std::int64_t last = std::numeric_limits<std::int64_t>::max();
  json args = {{"limit", 500}};  // capped at 200
  int pages = 0;
  for (;; ++pages) {
    auto page = ok("list_history", args);
    ASSERT_LE(page["items"].size(), 200u);
    for (auto& e : page["items"]) {
      const auto id = e["id"].get<std::int64_t>();
      EXPECT_LT(id, last) << "newest first";
      last = id;
      EXPECT_TRUE(seen.insert(id).second) << "repeat " << id;
    }
    EXPECT_EQ(page["total"], 1000) << "paging does not change the total";
    // The fifth page is full, with ids 200 down to 1, and its `next` must already be null: a
    // cursor given out for any full page would cost a sixth, empty one. The break skips `++pages`,
    // so five pages leave the counter at 4.
    if (page["next"].is_null()) break;
    args["before"] = page["next"];
  }
  EXPECT_EQ(pages, 4);  // five pages of 200
  EXPECT_EQ(seen.size(), 1000u);

  // With `before` 4 and `limit` 2 the page is ids 3 and 2, and as id 1 is left `next` is 2. With
  // `before` 3 it is ids 2 and 1, and `next` is null. `total` ignores `before` but follows the
  // query. A blank query counts as no query, while one of punctuation alone matches nothing.
  struct Case {
    json args;
    std::size_t items;
    json next;
    int total;
  } cases[] = {
      {{{"limit", 0}}, 0, nullptr, 1000},
      {{{"before", 1}}, 0, nullptr, 1000},
      {{{"before", 3}, {"limit", 2}}, 2, nullptr, 1000},
      {{{"before", 4}, {"limit", 2}}, 2, 2, 1000},
      {{{"query", "   "}, {"limit", 1}}, 1, 1000, 1000},
      {{{"query", "?!. …"}}, 0, nullptr, 0},
      {{{"query", "number 99"}}, 11, nullptr, 11},  // 99 and 990..999 as a prefix
      {{{"query", "NUMBER 999"}, {"limit", 1}}, 1, nullptr, 1},
  };
  for (const auto& c : cases) {
    auto page = ok("list_history", c.args);
    EXPECT_EQ(page["items"].size(), c.items) << c.args.dump();
    EXPECT_EQ(page["next"], c.next) << c.args.dump();
    EXPECT_EQ(page["total"], c.total) << c.args.dump();
  }
  // A negative limit is refused while the arguments are read and is not clamped; 0 is valid and
  // gives an empty page.
  EXPECT_EQ(err("list_history", {{"limit", -1}}),
            "invalid args `limit` for command `list_history`: invalid value: integer `-1`, expected u32");
}

// The answer draws on two sources. `dictations` counts the rows still stored, while `words` and
// `dictations_ever` come from a rollup that deleting and pruning leave alone and that
// `clear_history` empties.
TEST_F(HistoryCommands, StatisticsKeepTheRollupAfterDeletesAndClearEmptiesEverything) {
  auto empty = ok("history_stats");
  EXPECT_EQ(empty["dictations"], 0);
  // With no timed dictation there is no pace to give, so the answer is null and not 0.
  EXPECT_TRUE(empty["wpm"].is_null());
  EXPECT_EQ(empty["day_streak"], 0);
  EXPECT_GT(empty["database_bytes"].get<std::int64_t>(), 0);

  const auto a = add_dictation("one two three four five six", 6000);  // 60 words a minute
  // Without a duration these two words count towards `words` but not towards the pace: 9 timed
  // words in 9 seconds give 60 a minute, whereas 11 words over the same time would give about 73.
  add_dictation("seven eight", std::nullopt);
  const auto c = add_dictation("nine ten eleven", 3000);
  write_file(store::dictations_dir(dir()) / "7.wav", std::string(100, 'x'));
  // Any file in the folder counts, whatever its extension, so the total is 100 + 23 = 123 bytes.
  // The subfolder made next adds nothing.
  write_file(store::dictations_dir(dir()) / "notes.bin", std::string(23, 'x'));
  fs::create_directories(store::dictations_dir(dir()) / "folder");
  auto s = ok("history_stats");
  // The whole answer is compared as text, so an extra, missing or moved field fails too. The size
  // of the database cannot be predicted and is therefore copied from the answer itself.
  EXPECT_EQ(s.dump(), json({{"dictations", 3},
                            {"words", 11},
                            {"wpm", 60.0},
                            {"wpm_trailing_30d", 60.0},
                            {"day_streak", 1},
                            {"dictations_ever", 3},
                            {"database_bytes", s["database_bytes"]},
                            {"dictation_audio_bytes", 123}})
                          .dump());

  EXPECT_EQ(ok("delete_history_entry", {{"id", a}}), true);
  // The answer tells whether a row went, so deleting the same id again is no error but false.
  EXPECT_EQ(ok("delete_history_entry", {{"id", a}}), false);
  // The rows left are dated a minute ahead, so no second ticking by on a busy machine makes them old.
  exec("UPDATE history SET created_at = datetime('now', '+1 minute')");
  EXPECT_EQ(ok("prune_history", {{"days", 0}}), 0) << "nothing was made before now";
  // One of the two remaining rows now lies in the past, so a window of 0 days removes that one and
  // keeps the other, still dated ahead.
  exec("UPDATE history SET created_at = datetime('now', '-1 day') WHERE id = " + std::to_string(c));
  EXPECT_EQ(ok("prune_history", {{"days", 0}}), 1);
  s = ok("history_stats");
  EXPECT_EQ(s["dictations"], 1);
  // 6 + 2 + 3 words, although two of the three dictations are gone.
  EXPECT_EQ(s["words"], 11) << "the rollup keeps deleted dictations";
  EXPECT_EQ(s["dictations_ever"], 3);
  EXPECT_EQ(s["day_streak"], 1);

  auto cleared = ok("clear_history");
  EXPECT_EQ(cleared["removed"], 1);
  // Both files go with the rows, the one that is no recording by its name included.
  EXPECT_EQ(cleared["audio_bytes"], 123);
  EXPECT_GT(cleared["bytes_before"].get<std::int64_t>(), 0);
  EXPECT_GT(cleared["bytes_after"].get<std::int64_t>(), 0);
  s = ok("history_stats");
  EXPECT_EQ(s["dictations"], 0);
  EXPECT_EQ(s["words"], 0);
  EXPECT_EQ(s["dictations_ever"], 0);
  EXPECT_TRUE(s["wpm"].is_null());
  EXPECT_TRUE(s["wpm_trailing_30d"].is_null());
  EXPECT_EQ(s["dictation_audio_bytes"], 0);
  EXPECT_EQ(ok("clear_history")["removed"], 0);

  // A recordings folder that cannot be listed is no empty one: the totals say they could not be read.
  fs::remove_all(store::dictations_dir(dir()));
  EXPECT_EQ(ok("history_stats")["dictation_audio_bytes"], 0) << "no folder, no recordings";
  // A plain file takes the folder's place, so the path exists but cannot be listed. The whole
  // command then fails, since a 0 would read as if there were no recordings.
  write_file(store::dictations_dir(dir()), std::string(48, 'x'));
  EXPECT_EQ(err("history_stats"), "the history totals could not be read: the dictations folder could not be listed: " +
                                      std::make_error_code(std::errc::not_a_directory).message());
  fs::remove(store::dictations_dir(dir()));
}

// The stored path comes from the row and is taken relative to the data folder. A file is removed
// if it lies directly in the dictations folder; another folder, a subfolder, a climb through `..`
// and an absolute path all leave the file in place, while the row is deleted regardless.
TEST_F(HistoryCommands, ADeletedDictationTakesOnlyItsOwnFileInTheDictationsFolder) {
  const fs::path audio = store::dictations_dir(dir());
  write_file(audio / "1.wav", "RIFF");
  write_file(dir() / "logs" / "keep.wav", "RIFF");
  write_file(audio / "sub" / "x.wav", "RIFF");
  struct Case {
    std::string stored;
    fs::path file;  // what must be gone afterwards, or empty
    fs::path kept;  // what must still be there, or empty
  } cases[] = {
      {"dictations/1.wav", audio / "1.wav", {}},
      {"logs/keep.wav", {}, dir() / "logs" / "keep.wav"},
      {"dictations/sub/x.wav", {}, audio / "sub" / "x.wav"},
      {"dictations/../kivo.sqlite", {}, dir() / "kivo.sqlite"},
      {"config.toml", {}, {}},
      {(dir() / "kivo.sqlite").string(), {}, dir() / "kivo.sqlite"},
  };
  for (const auto& c : cases) {
    const auto id = add_dictation("words");
    {
      // The inner block lets go of the store before the command below runs, as the dispatcher
      // works on that same store.
      auto db = state().store.lock();
      ASSERT_TRUE(store::set_history_audio_file(*db, id, c.stored));
    }
    EXPECT_EQ(ok("delete_history_entry", {{"id", id}}), true) << c.stored;
    if (!c.file.empty()) {
      EXPECT_FALSE(fs::exists(c.file)) << c.stored;
    }
    if (!c.kept.empty()) {
      EXPECT_TRUE(fs::exists(c.kept)) << c.stored;
    }
  }
  // Checked before the missing file further down adds its warning. A path that is refused for
  // where it points does not count as audio that failed to be deleted, so the six cases leave no
  // such line.
  EXPECT_EQ(log.count("the dictation was deleted but its audio was not"), 0u);
  // An audio file that is already gone: the dictation goes, the warning says so.
  const auto id = add_dictation("words");
  {
    auto db = state().store.lock();
    ASSERT_TRUE(store::set_history_audio_file(*db, id, "dictations/gone.wav"));
  }
  EXPECT_EQ(ok("delete_history_entry", {{"id", id}}), true);
  auto warn = log.with("the dictation was deleted but its audio was not");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0]["id"], id);
}

TEST_F(HistoryCommands, RetentionSettersRefuseTextThatIsNoRetention) {
  add_dictation("kept");
  // Forty days is older than the 30-day default, so a prune set off by a refused value would take
  // this row and show in the count.
  exec("UPDATE history SET created_at = datetime('now', '-40 day')");
  // Each text breaks the form in its own way: words, nothing at all, no unit, no number, a
  // negative number, and 2^32, one more than 32 bits can hold.
  for (const char* value : {"ninety days", "", "30", "d", "-3d", "4294967296d"}) {
    EXPECT_EQ(err("set_history_retention", {{"value", value}}),
              debug_quoted(value) + " is not a retention: use never, forever or a number of days such as 30d");
    EXPECT_EQ(err("set_dictation_audio_retention", {{"value", value}}),
              debug_quoted(value) + " is not a retention: use never, forever or a number of days such as 30d");
  }
  EXPECT_EQ(ok("history_stats")["dictations"], 1) << "a refused value prunes nothing";
  EXPECT_EQ(settings().history_retention, Retention::for_days(30));
  // With no settings file written, the 30 days checked above are the default.
  EXPECT_FALSE(fs::exists(config()));

  // Outer blanks, a plus sign and a capital unit are accepted, and the answer gives the plain
  // form. The 40-day-old row stays under a window of 45 days.
  auto s = ok("set_history_retention", {{"value", " +45D "}});
  EXPECT_EQ(s["history_retention"], "45d");
  EXPECT_EQ(ok("history_stats")["dictations"], 1);
  s = ok("set_history_retention", {{"value", "Forever"}});
  EXPECT_EQ(s["history_retention"], "forever");
  EXPECT_EQ(ok("prune_history"), 0) << "the stored retention keeps everything";
  // Read back from the file, which shows that the value was saved and not just held in memory.
  EXPECT_EQ(load_settings(config())->history_retention, Retention::keep_forever());

  // Unsaved: the retention is applied all the same and the pruned rows are gone.
  block_config();
  EXPECT_TRUE(err("set_history_retention", {{"value", "30d"}})
                  .starts_with("the retention is in force but could not be saved: io: "));
  // An error answer does not mean that nothing happened: the new window holds in memory, and the
  // 40-day-old row has already been pruned by it.
  EXPECT_EQ(settings().history_retention, Retention::for_days(30));
  EXPECT_EQ(ok("history_stats")["dictations"], 0);
  // Refused values leave no such line. Three values came into force, 45d, forever and 30d, but two
  // lines are logged.
  EXPECT_EQ(log.count("history retention changed"), 2u);
}

// A file is swept for one of two reasons: its dictation is older than the window, or no row names
// it. The steps tighten the window from forever to 7 days to never, so each one shows which files
// it newly covers.
TEST_F(HistoryCommands, TheAudioWindowSweepsCoveredAndOrphanFilesOnly) {
  const fs::path audio = store::dictations_dir(dir());
  const auto old_id = add_dictation("old");
  const auto new_id = add_dictation("new");
  {
    auto db = state().store.lock();
    ASSERT_TRUE(store::set_history_audio_file(*db, old_id, "dictations/old.wav"));
    ASSERT_TRUE(store::set_history_audio_file(*db, new_id, "dictations/new.wav"));
  }
  exec("UPDATE history SET created_at = datetime('now', '-10 day') WHERE id = " + std::to_string(old_id));
  write_file(audio / "old.wav", std::string(10, 'o'));
  write_file(audio / "new.wav", std::string(20, 'n'));
  write_file(audio / "orphan.wav", std::string(30, 'x'));

  // Forever covers no dictation, so the orphan is the one file to go.
  auto s = ok("set_dictation_audio_retention", {{"value", "forever"}});
  EXPECT_EQ(s["dictation_audio_retention"], "forever");
  EXPECT_FALSE(fs::exists(audio / "orphan.wav")) << "no row names it";
  EXPECT_TRUE(fs::exists(audio / "old.wav"));
  ok("set_dictation_audio_retention", {{"value", "7d"}});
  // Its dictation is 10 days old and falls outside the 7 days; the other was made just now.
  EXPECT_FALSE(fs::exists(audio / "old.wav"));
  EXPECT_TRUE(fs::exists(audio / "new.wav"));

  // A stored path outside the dictations folder is cleared but its file is left alone.
  write_file(dir() / "logs" / "keep.txt", "x");
  {
    auto db = state().store.lock();
    ASSERT_TRUE(store::set_history_audio_file(*db, old_id, "logs/keep.txt"));
  }
  block_config();
  EXPECT_TRUE(err("set_dictation_audio_retention", {{"value", "never"}})
                  .starts_with("the window is in force but could not be saved: "));
  // The window never covers even the newest dictation.
  EXPECT_FALSE(fs::exists(audio / "new.wav")) << "the sweep runs even when the save failed";
  EXPECT_TRUE(fs::exists(dir() / "logs" / "keep.txt"));
  auto page = ok("list_history");
  // Both rows lose their stored path, including the one whose file outside the folder was left
  // alone.
  for (auto& e : page["items"]) EXPECT_TRUE(e["audio_file"].is_null());

  unblock_config();
  write_file(audio / "any name", std::string(5, 'x'));
  // A purge needs neither a row nor a .wav name to take a file, and it answers with the bytes
  // removed. The earlier sweeps emptied the folder, so 5 is this file alone.
  EXPECT_EQ(ok("purge_dictation_audio"), 5);
  EXPECT_EQ(ok("history_stats")["dictations"], 2) << "the dictations stay";
}

// ---- dictionary and snippets

using WordLists = CommandTest;

TEST_F(WordLists, EveryDictionaryChangeReachesTheTextPipeline) {
  // The text goes through the pipeline held in the shared state, looked up anew on each call, so a
  // change that reached the table but not the pipeline would fail here.
  auto format = [&](std::string_view text) { return state().pipeline->format_full(text, {}).text; };
  EXPECT_EQ(format("we ship kivo today"), "We ship kivo today.");
  auto d = ok("add_dictionary_entry", {{"spoken", "kivo"}, {"written", "Kivo"}});
  EXPECT_EQ(d["rules"], 1);
  EXPECT_EQ(format("we ship kivo today"), "We ship Kivo today.");

  auto list = ok("list_dictionary");
  ASSERT_EQ(list.size(), 1u);
  const auto id = list[0]["id"].get<std::int64_t>();
  EXPECT_EQ(list[0]["correction"], false) << "only the letter case differs";

  // Only the case of its own spoken form: the same entry. Another entry's spoken form differing
  // only by case or by composition: refused.
  auto saved =
      ok("save_dictionary_entry", {{"id", id}, {"spoken", "KIVO"}, {"written", "Kivo Ltd"}, {"enabled", true}});
  EXPECT_EQ(saved["spoken"], "KIVO");
  // The written form now differs by more than letter case, which makes the entry a correction.
  EXPECT_EQ(saved["correction"], true);
  EXPECT_EQ(format("we ship kivo today"), "We ship Kivo Ltd today.");
  // Stored with the single character for é. The later attempt spells it as e plus a combining
  // accent, and both must lead to the same match key for the collision to be found.
  const auto cafe = ok("save_dictionary_entry", {{"spoken", "caf\u00e9"}, {"written", "Café"}, {"enabled", true}});
  const std::string collision =
      "the term could not be stored: database: another term is already stored for that spoken form";
  EXPECT_EQ(err("save_dictionary_entry", {{"id", cafe["id"]}, {"spoken", "Kivo"}, {"written", "x"}, {"enabled", true}}),
            collision);
  EXPECT_EQ(err("save_dictionary_entry", {{"id", id}, {"spoken", "cafe\u0301"}, {"written", "x"}, {"enabled", true}}),
            collision);
  // An unknown id answers null and creates nothing, which the count of two entries further down
  // confirms.
  EXPECT_TRUE(
      ok("save_dictionary_entry", {{"id", 999}, {"spoken", "a"}, {"written", "b"}, {"enabled", true}}).is_null());

  // Disabled, then added again: enabled again.
  ok("save_dictionary_entry", {{"id", id}, {"spoken", "kivo"}, {"written", "Kivo"}, {"enabled", false}});
  EXPECT_EQ(format("we ship kivo today"), "We ship kivo today.");
  // The spoken form meets the disabled entry by its key, so that row takes the new written form
  // and is switched on; no third entry appears. The delete below still works with the first id.
  ok("add_dictionary_entry", {{"spoken", "Kivo"}, {"written", "KIVO"}});
  EXPECT_EQ(format("we ship kivo today"), "We ship KIVO today.");
  EXPECT_EQ(ok("list_dictionary").size(), 2u);

  EXPECT_EQ(err("add_dictionary_entry", {{"spoken", " "}, {"written", "x"}}),
            "the term could not be stored: database: dictionary: an entry needs a non-empty spoken form, written form "
            "and match key");
  EXPECT_EQ(ok("delete_dictionary_entry", {{"id", id}}), true);
  EXPECT_EQ(ok("delete_dictionary_entry", {{"id", id}}), false);
  EXPECT_EQ(format("we ship kivo today"), "We ship kivo today.");
}

TEST_F(WordLists, SnippetTriggersCollideByTheirKeyAndKeepTheirEnabledFlag) {
  auto format = [&](std::string_view text) { return state().pipeline->format_full(text, {}).text; };
  EXPECT_EQ(ok("list_snippets"), json::array());
  auto d = ok("add_snippet", {{"phrase", "sign off"}, {"expansion", "Cheers"}});
  EXPECT_EQ(d["snippets"], 1);
  // A text that is just the trigger is replaced by the expansion as it stands, without the full
  // stop the formatter would add.
  EXPECT_EQ(format("sign off"), "Cheers");
  auto id = ok("list_snippets")[0]["id"];
  exec("UPDATE snippets SET enabled = 0");
  // Case, spacing and trailing punctuation: the same trigger, updated in place, still disabled.
  ok("add_snippet", {{"phrase", "Sign   Off!"}, {"expansion", "Best"}});
  auto list = ok("list_snippets");
  ASSERT_EQ(list.size(), 1u);
  // The phrase is kept as typed; the match key alone is normalised. Unlike adding a dictionary
  // term again, adding a snippet again does not enable it.
  EXPECT_EQ(list[0]["phrase"], "Sign   Off!");
  EXPECT_EQ(list[0]["enabled"], false);

  auto other = ok("add_snippet", {{"phrase", "my address"}, {"expansion", "1 Main St"}});
  // The new snippet has to come first in the list: with the id of the sign-off one, the update
  // below would meet its own trigger, which is no collision.
  auto other_id = ok("list_snippets")[0]["id"];
  EXPECT_EQ(err("update_snippet", {{"id", other_id}, {"phrase", "SIGN OFF…"}, {"expansion", "x"}}),
            "another snippet already answers to that trigger");
  auto updated = ok("update_snippet", {{"id", id}, {"phrase", "sign off."}, {"expansion", "Regards"}});
  EXPECT_EQ(updated["expansion"], "Regards");
  EXPECT_EQ(updated["enabled"], false) << "update never changes enabled";
  EXPECT_TRUE(ok("update_snippet", {{"id", 4242}, {"phrase", "p"}, {"expansion", "e"}}).is_null());
  // Once blanks and punctuation are stripped nothing is left for a match key, so the store refuses
  // the phrase.
  EXPECT_EQ(err("add_snippet", {{"phrase", " .,!?;:… "}, {"expansion", "x"}}),
            "the snippet could not be stored: database: snippets: a snippet needs a non-empty trigger phrase, "
            "expansion and match key");
  // The flag is set in the table directly; the update after it then has to bring both the flag and
  // the new expansion to the pipeline.
  exec("UPDATE snippets SET enabled = 1");
  ok("update_snippet", {{"id", id}, {"phrase", "sign off"}, {"expansion", "Yours"}});
  EXPECT_EQ(format("sign off"), "Yours");
  EXPECT_EQ(ok("delete_snippet", {{"id", id}}), true);
  EXPECT_EQ(format("sign off"), "Sign off.");
  EXPECT_EQ(ok("delete_snippet", {{"id", id}}), false);
  // Refused while the arguments are read, not rounded to an id that might belong to another
  // snippet.
  EXPECT_EQ(err("delete_snippet", {{"id", 1.5}}),
            "invalid args `id` for command `delete_snippet`: invalid type: floating point `1.5`, expected i64");
  (void)other;
}

// ---- voice profile

struct VoiceProfile : CommandTest {
  // Puts a term into the table as if it had been noticed over a time. `span` is an SQLite time
  // modifier such as "-2 days" and sets `first_seen`, while `last_seen` is now, so it is also the
  // length of time over which the term was seen. The row id is read under the same lock as the
  // insert.
  std::int64_t term(std::string_view text, std::string_view signal, int occurrences, std::string_view span,
                    std::string_view app_class = "prose") {
    auto db = state().store.lock();
    auto r = db->execute(
        "INSERT INTO profile_terms (term, match_key, app_class, occurrences, first_seen, last_seen, signal) "
        "VALUES (?1, lower(?1), ?2, ?3, datetime('now', ?4), datetime('now'), ?5)",
        {std::string(text), std::string(app_class), occurrences, std::string(span), std::string(signal)});
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return db->last_insert_rowid();
  }
};

// Kubernetes sits exactly on the threshold of three uses. Of the others, Grafana, Terraform and
// Prometheus each miss one condition, and Ansible meets all of them until it is dismissed.
TEST_F(VoiceProfile, OffersAreObservedTermsSeenThreeTimesOverADay) {
  auto p = ok("voice_profile");
  EXPECT_EQ(p.dump(), R"({"words":0,"words_unlock":2000,"unlocked":false,"stats":{"terms":0,"explicit_terms":0,)"
                      R"("events":0,"corrections":0,"near_misses":0,"classes":0},"top_terms":[],"by_class":[]})");
  EXPECT_EQ(ok("voice_suggestions"), json::array());

  const auto offered = term("Kubernetes", "observed", 3, "-2 days");
  term("Grafana", "observed", 3, "-2 hours");   // within a day
  term("Terraform", "observed", 2, "-3 days");  // too rare
  term("Prometheus", "correction", 9, "-3 days", "editor");
  const auto dismissed = term("Ansible", "observed", 5, "-3 days");
  EXPECT_EQ(ok("dismiss_suggestion", {{"id", dismissed}}), true);
  EXPECT_EQ(ok("dismiss_suggestion", {{"id", dismissed}}), false);
  auto offers = ok("voice_suggestions");
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].dump(),
            json({{"id", offered}, {"term", "Kubernetes"}, {"occurrences", 3}, {"app_class", "prose"}}).dump());

  p = ok("voice_profile");
  // The profile counts all five terms, the dismissed one too; dismissing ends the offer, not the
  // record.
  EXPECT_EQ(p["stats"]["terms"], 5);
  EXPECT_EQ(p["stats"]["classes"], 2);
  EXPECT_EQ(p["top_terms"][0]["term"], "Prometheus");
  EXPECT_EQ(p["top_terms"][0]["explicit"], false);
  // Prose leads the editor class both by terms, 4 to 1, and by occurrences, 13 to 9.
  EXPECT_EQ(p["by_class"][0]["app_class"], "prose");

  // 2000 words unlock the profile.
  exec("INSERT INTO insight_days (day, dictations, words) VALUES (date('now', 'localtime'), 1, 1999)");
  // One word short. The limit itself is enough, as 2000 shows next.
  EXPECT_EQ(ok("voice_profile")["unlocked"], false);
  exec("UPDATE insight_days SET words = 2000");
  EXPECT_EQ(ok("voice_profile")["unlocked"], true);
}

TEST_F(VoiceProfile, AcceptingATermKeepsTheUsersOwnCorrection) {
  auto format = [&](std::string_view text) { return state().pipeline->format_full(text, {}).text; };
  const auto plain = term("Kubernetes", "observed", 3, "-2 days");
  const auto corrected = term("kivo", "observed", 4, "-2 days");
  const auto dismissed = term("Grafana", "observed", 3, "-2 days");
  ok("dismiss_suggestion", {{"id", dismissed}});
  // Shares its key with the observed "kivo", so accepting that term meets an entry the user has
  // already written.
  ok("add_dictionary_entry", {{"spoken", "Kivo"}, {"written", "Kivo AI"}});

  EXPECT_EQ(err("accept_suggestion", {{"id", 999}}), "That suggestion is no longer there.");
  auto d = ok("accept_suggestion", {{"id", plain}});
  // The user's own entry and the accepted one.
  EXPECT_EQ(d["rules"], 2);
  d = ok("accept_suggestion", {{"id", corrected}});
  EXPECT_EQ(d["rules"], 2) << "no second entry";
  auto dict = ok("list_dictionary");
  auto kivo = std::find_if(dict.begin(), dict.end(), [](auto& e) { return e["spoken"] == "Kivo"; });
  ASSERT_NE(kivo, dict.end());
  EXPECT_EQ(kivo->at("written"), "Kivo AI") << "the correction the user made stays";
  EXPECT_EQ(format("we use kivo"), "We use Kivo AI.");
  // A dismissed term is no longer offered but can still be accepted by its id.
  ok("accept_suggestion", {{"id", dismissed}});
  auto top = ok("voice_profile")["top_terms"];
  // Acceptance turns the signal from observed to dictionary, which also ends the offers.
  for (auto& t : top) EXPECT_EQ(t["signal"], "dictionary") << t.dump();
  EXPECT_EQ(ok("voice_suggestions"), json::array());

  EXPECT_EQ(ok("clear_voice_profile"), 3);
  EXPECT_EQ(ok("clear_voice_profile"), 0);
  // Logged on both calls, even when there was nothing left to delete.
  EXPECT_EQ(log.count("voice profile deleted"), 2u);
}

using Notes = CommandTest;

TEST_F(Notes, NotesAreListedSearchedSavedAndDeleted) {
  auto created = ok("create_note");
  EXPECT_EQ(created["title"], "Untitled");
  EXPECT_EQ(created["body"], "");
  EXPECT_EQ(created["created_at"], created["updated_at"]);
  // An empty title that was given is kept; the default stands in for a missing one.
  EXPECT_EQ(ok("create_note", {{"title", ""}})["title"], "");
  const auto id = created["id"];

  std::string body;
  // 300 characters, more than a preview holds, so it must end in an ellipsis. With the two words
  // after the line break the count is 62.
  for (int i = 0; i < 60; ++i) body += "word ";
  body += "\n\n  résumé   tail";
  auto saved = ok("save_note", {{"id", id}, {"title", "Plan"}, {"body", body}});
  EXPECT_EQ(saved["body"], body);
  // The timestamps have whole seconds, so two notes saved in the same second would tie. Moving the
  // other one back an hour fixes the order.
  exec("UPDATE notes SET updated_at = datetime('now', '-1 hour') WHERE id != " + id.dump());
  auto list = ok("list_notes");
  EXPECT_EQ(list["total"], 2);
  EXPECT_EQ(list["items"][0]["id"], id) << "the most recently saved first";
  const std::string preview = list["items"][0]["preview"];
  EXPECT_TRUE(preview.ends_with("…"));
  EXPECT_EQ(list["items"][0]["words"], 62);

  // Accents and the title are covered by the search. Unlike the history list, a query of
  // punctuation alone returns everything, a limit of 0 still gives one note, and `total` counts
  // all notes whatever the query.
  struct Case {
    json args;
    std::size_t items;
  } cases[] = {
      {{{"query", "resume"}}, 1}, {{{"query", "plan"}}, 1}, {{{"query", "nothing"}}, 0},
      {{{"query", " ?! "}}, 2},   {{{"limit", 0}}, 1},      {{{"limit", 1000}}, 2},
  };
  for (const auto& c : cases) {
    auto l = ok("list_notes", c.args);
    EXPECT_EQ(l["items"].size(), c.items) << c.args.dump();
    EXPECT_EQ(l["total"], 2) << c.args.dump();
  }
  ok("save_note", {{"id", id}, {"title", "Plan"}, {"body", "other words"}});
  // The search follows the new body: a word from the old one no longer finds the note, and a
  // partly typed last word does.
  EXPECT_EQ(ok("list_notes", {{"query", "resume"}})["items"].size(), 0u);
  EXPECT_EQ(ok("list_notes", {{"query", "other wor"}})["items"].size(), 1u);
  EXPECT_TRUE(ok("save_note", {{"id", 999}, {"title", ""}, {"body", ""}}).is_null());
  EXPECT_TRUE(ok("get_note", {{"id", 999}}).is_null());
  EXPECT_EQ(ok("get_note", {{"id", id}})["body"], "other words");
  EXPECT_EQ(ok("delete_note", {{"id", id}}), true);
  EXPECT_EQ(ok("delete_note", {{"id", id}}), false);
}

// The command's work is to keep a flag in the shared state, which starts out false and must be
// lowered again when focus leaves.
TEST_F(Notes, TheEditorsFocusLetsADictationTypeIntoTheMainWindow) {
  EXPECT_FALSE(state().note_focused.load());
  EXPECT_TRUE(ok("set_note_focus", {{"focused", true}}).is_null());
  EXPECT_TRUE(state().note_focused.load());
  ok("set_note_focus", {{"focused", false}});
  EXPECT_FALSE(state().note_focused.load());
  // Gaining and losing focus are both logged under this message.
  EXPECT_EQ(log.count("the scratchpad note reported focus"), 2u);
}

// A category the settings file cannot take is in force all the same, and the answer says so.
using InsightCommands = CommandTest;
TEST_F(InsightCommands, ACategoryThatCannotBeSavedIsInForceAndSaysSo) {
  block_config();
  const std::string text = err("set_app_category", {{"app", "Code.exe"}, {"category", "terminal"}});
  EXPECT_TRUE(text.starts_with("the category changed but could not be saved: io: ")) << text;
  // The program name is stored in lower case, so "Code.exe" and "code.exe" mean one entry.
  EXPECT_EQ(settings().insights.apps, (std::vector<AppCategory>{{"code.exe", AppCategoryKind::terminal}}));
  unblock_config();
  EXPECT_TRUE(call("set_app_category", {{"app", "code.exe"}, {"category", "terminal"}}).ok) << "nothing to save";
}

}  // namespace
}  // namespace kivo::desktop
