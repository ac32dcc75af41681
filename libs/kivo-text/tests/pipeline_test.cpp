/*
 * Tests the dictation formatting pipeline at two levels. The runner is tried first: it hands a
 * text from stage to stage along a list made by hand and records which stages ran, failed or
 * changed something. The rest build a shared state from settings, workspace identifiers and a
 * material source, then read it through its description and its full and partial formatting. The
 * source is a fixed one in memory that can fail or pause a read, which is how the tests reach the
 * error path and the moment in the middle of a rebuild.
 */
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "kivo/core/log.hpp"
#include "kivo/testing/fresh_dir.hpp"
#include "kivo/text/text_pipeline.hpp"

namespace kivo::text {
namespace {

namespace fs = std::filesystem;

class Failing final : public FormatStage {
 public:
  // Fails on every text, so a list with this stage shows what the runner does with the text that
  // the stage before it produced.
  CoreResult<std::string> apply(std::string_view, const FormatContext&) const override {
    return std::unexpected(CoreError::invalid_input("broken"));
  }
};

// Appends a fixed mark, so the output spells out which stages ran and in what order.
class Suffix final : public FormatStage {
 public:
  explicit Suffix(std::string s) : s_(std::move(s)) {}
  CoreResult<std::string> apply(std::string_view t, const FormatContext&) const override { return std::string(t) + s_; }

 private:
  std::string s_;
};

TEST(Runner, EmptyFailingAndEffects) {
  // The list holds a stage that would add "!", so an empty result proves that blank input skips
  // the stages altogether. U+3000 is the ideographic space, which an ASCII-only blank test would
  // miss.
  StageList list{{StageKind::fillers, std::make_shared<Suffix>("!")}};
  for (std::string blank : {"", "  \t\n", "\u3000\u3000\u3000"}) {
    auto out = apply_text_pipeline(list, blank, {});
    EXPECT_EQ(out.text, "");
    EXPECT_TRUE(out.ran.empty() && out.failed.empty() && out.effects.empty());
  }
  // An empty list gives the text back, white space included.
  EXPECT_EQ(apply_text_pipeline({}, "  keep  ", {}).text, "  keep  ");

  // The text goes " x " to " x a", the failing stage leaves it as it was, and the last stage makes
  // " x ab". A failure is reported in failed and not in ran, and it does not stop the stages after
  // it.
  StageList with_failure{{StageKind::punctuation, std::make_shared<Suffix>("a")},
                         {StageKind::dictionary, std::make_shared<Failing>()},
                         {StageKind::code, std::make_shared<Suffix>("b")}};
  auto out = apply_text_pipeline(with_failure, " x ", {});
  EXPECT_EQ(out.text, " x ab");
  EXPECT_EQ(out.ran, (std::vector<StageKind>{StageKind::punctuation, StageKind::code}));
  EXPECT_EQ(out.failed, (std::vector<StageKind>{StageKind::dictionary}));

  // "sequel" comes first in the text but its effect is listed second, so callers must not take the
  // order of effects for the order of the words.
  auto dict = std::make_shared<DictionaryStage>(DictionaryStage::from({{"github", "GitHub"}, {"sequel", "SQL"}}, {}));
  out = apply_text_pipeline({{StageKind::dictionary, dict}}, "sequel and github", {});
  ASSERT_EQ(out.effects.size(), 2u);
  EXPECT_EQ(out.effects[0].first, StageKind::dictionary);
  EXPECT_EQ(out.effects[0].second.text, "GitHub");
  EXPECT_EQ(out.effects[1].second.text, "SQL");

  // Invalid UTF-8 is replaced, never a crash.
  out = apply_text_pipeline(with_failure, "bad \xff\xfe text", {});
  // Each of the two bad bytes becomes its own U+FFFD, written here as EF BF BD. The stages in this
  // list pass bytes on untouched, so the replacement is the runner's work.
  EXPECT_EQ(out.text, "bad \xEF\xBF\xBD\xEF\xBF\xBD textab");

  // The stages are put in as snippets, then fillers, and come out the other way round: the kind
  // decides the order, not the insertion. The stage put in with false and the null stage are both
  // left out of the list.
  StageSet set;
  set.put(StageKind::snippets, std::make_shared<Suffix>("s"), true);
  set.put(StageKind::fillers, std::make_shared<Suffix>("f"), true);
  set.put(StageKind::code, std::make_shared<Suffix>("c"), false);
  set.put(StageKind::sentences, nullptr, true);
  EXPECT_EQ(stage_names(set.to_list()), (std::vector<std::string_view>{"fillers", "snippets"}));
}

// A source over fixed material, optionally failing a read and optionally holding the read open.
class FixedSource final : public PipelineSource {
 public:
  std::vector<DictionaryPair> dictionary{{"github", "GitHub"}, {"new york", "New York"}};
  // Both triggers have the key "sign off", because a closing mark does not count. One is loaded
  // and the other refused, which gives the counts of 1 and 1 below.
  std::vector<SnippetPair> snippets{{"sign off", "Best regards,\nSam"}, {"sign off!", "dup"}};
  std::vector<ProfileTerm> terms{{"Kubernetes", 9}, {"Grafana", 3}};
  bool fail_dictionary = false;
  // When set, a read signals here and then waits on release, so release must be assigned before
  // the read starts. The promise is not owned and can be fulfilled only once: a second read with
  // the pointer still set would throw.
  std::promise<void>* entered = nullptr;
  std::shared_future<void> release;
  std::atomic<int> reads{0};

  PipelineMaterial read(std::string_view app_class, std::size_t limit) override {
    ++reads;
    EXPECT_EQ(limit, 200u);
    // The argument is a view, so it is copied to stay valid after the read returns.
    last_class = std::string(app_class);
    if (entered) {
      entered->set_value();
      release.wait();
    }
    PipelineMaterial m{dictionary, snippets, terms};
    // Only the dictionary turns into an error. Snippets and terms stay in the same material, which
    // lets a test check that one failed part leaves the others usable.
    if (fail_dictionary) m.dictionary = std::unexpected(std::string("database: no such table: dictionary"));
    return m;
  }
  std::string last_class;
};

Settings all_on() {
  Settings s = default_settings();
  s.text.aggressive_fillers = true;
  return s;
}

TEST(PipelineBuild, ListsAndCounts) {
  FixedSource src;
  auto state = build_text_pipeline_state(all_on(), {{"fetchUserData", 4}}, src);
  auto info = state->describe();
  EXPECT_EQ(info.stages,
            (std::vector<std::string>{"fillers", "punctuation", "sentences", "dictionary", "code", "snippets"}));
  EXPECT_EQ(info.partial_stages,
            (std::vector<std::string>{"fillers", "punctuation", "sentences", "dictionary", "code"}));
  EXPECT_EQ(info.filler_set, "aggressive");
  EXPECT_EQ(info.rules, 2u);
  EXPECT_EQ(info.bias_phrases, 2u);
  // 13 symbols are there without any workspace identifier, and fetchUserData makes 14.
  EXPECT_EQ(info.symbols, 14u);
  EXPECT_EQ(info.near_miss_terms, 2u);
  EXPECT_EQ(info.snippets, 1u);
  EXPECT_EQ(info.snippets_refused, 1u);
  EXPECT_EQ(info.app_class, "prose");
  EXPECT_EQ(src.last_class, "prose");

  // The record as the commands write it, from its field list.
  JsonWriter w;
  write_fields(w, info);
  // The comparison is on the raw string, so the order of the fields counts too, and an absent
  // workspace must be written as null and not left out.
  EXPECT_EQ(std::move(w).finish().value(),
            R"({"stages":["fillers","punctuation","sentences","dictionary","code","snippets"],)"
            R"("partial_stages":["fillers","punctuation","sentences","dictionary","code"],"filler_set":"aggressive",)"
            R"("rules":2,"bias_phrases":2,"symbols":14,"near_miss_terms":2,"app_class":"prose","workspace":null,)"
            R"("snippets":1,"snippets_refused":1})");

  // The full list formats a dictation end to end; the partial list has no final period and no snippets.
  FormatContext ctx{std::string("code.exe"), std::string("d1-1")};
  // "um" and "so" go, "comma" becomes a mark joined to GitHub, and "app dot ts" becomes app.ts.
  // With code.exe as the context no final period is added, while the next case, with an empty
  // context, gets one.
  EXPECT_EQ(state->format_full("um, so, push to github comma then open app dot ts", ctx).text,
            "Push to GitHub, then open app.ts");
  // No dictionary pair matches here: the two misheard words are corrected towards the profile term
  // Kubernetes.
  EXPECT_EQ(state->format_full("we run cooper netties", {}).text, "We run Kubernetes.");
  // The snippet replaces the whole text, and its expansion gets no final period.
  EXPECT_EQ(state->format_full("Sign off.", {}).text, "Best regards,\nSam");
  EXPECT_EQ(state->format_partial("Sign off", {}).text, "Sign off");
  EXPECT_EQ(state->format_partial("hello world", {}).text, "Hello world");

  // Text without trigger words comes back byte for byte through the full list, for prose and code.
  const std::string clean = "Already clean text, with \"quotes\" and caf\u00e9.\nNext line (here) is fine.";
  EXPECT_EQ(state->format_full(clean, ctx).text, clean);
  EXPECT_EQ(state->format_full(clean, {}).text, clean);
  // Invalid UTF-8 is replaced through every stage, never a crash.
  EXPECT_EQ(state->format_full("bad \xC3 text \xF0\x9F", ctx).text, "Bad \xEF\xBF\xBD text \xEF\xBF\xBD");
  // With automatic punctuation off, the double space, the line break and the missing final period
  // must all survive.
  Settings s = default_settings();
  s.text.auto_punctuation = false;
  auto plain = build_text_pipeline_state(s, {}, src);
  const std::string untouched = "Already Clean text, with \"quotes\" and  two spaces\nand a line";
  EXPECT_EQ(plain->format_full(untouched, ctx).text, untouched);
}

TEST(PipelineBuild, SwitchesOff) {
  FixedSource src;
  Settings s = default_settings();
  s.text.remove_fillers = s.text.spoken_punctuation = s.text.auto_punctuation = s.text.use_dictionary =
      s.text.expand_snippets = false;
  s.vibe.enabled = false;
  auto info = build_text_pipeline_state(s, {}, src)->describe();
  EXPECT_TRUE(info.stages.empty());
  EXPECT_TRUE(info.partial_stages.empty());
  EXPECT_EQ(info.filler_set, std::nullopt);

  s = default_settings();
  // The aggressive flag picks a set only while filler removal is on, so with removal off the
  // record names no set.
  s.text.remove_fillers = false;
  s.text.aggressive_fillers = true;
  s.text.near_miss_corrections = false;
  s.vibe.identifiers = false;
  info = build_text_pipeline_state(s, {{"fetchUserData", 4}}, src)->describe();
  EXPECT_EQ(info.filler_set, std::nullopt);
  EXPECT_EQ(info.near_miss_terms, 0u);
  EXPECT_EQ(info.rules, 2u);
  // Turning identifiers off drops the 13 standing symbols as well as the workspace one passed in.
  EXPECT_EQ(info.symbols, 0u);
  EXPECT_EQ(build_text_pipeline_state(default_settings(), {}, src)->describe().symbols, 13u);
}

// Reads the log named for the current time, one JSON object to a line. A missing file gives no
// lines, so a caller has to check for the record it expects.
std::vector<nlohmann::json> read_log(const fs::path& dir) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(dir / log::file_name_for(std::chrono::system_clock::now()));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

TEST(PipelineBuild, BrokenDictionaryStillGivesAPipelineAndOneError) {
  // Cleared first, so that records left by an earlier run cannot add to the count.
  const fs::path dir = kivo::testing::test_root() / "text-log";
  fs::remove_all(dir);
  log::Options opts;
  opts.filter = log::Filter::parse("error");
  {
    // The guard lives in an inner block: the log is flushed and the guard gone before the file is
    // read back and its directory removed.
    auto guard = log::init_logging(dir, opts);
    FixedSource src;
    src.fail_dictionary = true;
    auto state = build_text_pipeline_state(all_on(), {}, src);
    auto info = state->describe();
    EXPECT_EQ(info.rules, 0u);
    EXPECT_EQ(info.snippets, 1u);
    EXPECT_EQ(info.symbols, 13u);
    EXPECT_EQ(state->format_full("add event listener", {std::string("code.exe"), {}}).text, "addEventListener");
    EXPECT_EQ(state->format_full("Sign off", {}).text, "Best regards,\nSam");
    guard.flush();
  }
  auto lines = read_log(dir);
  int errors = 0;
  for (const auto& l : lines) {
    const std::string text = l.dump();
    if (text.find("could not read the dictionary; this dictation gets no corrections") != std::string::npos) {
      ++errors;
      // The underlying reason must stand in the same record as the message, or the log would not
      // tell why the read failed.
      EXPECT_NE(text.find("no such table: dictionary"), std::string::npos);
    }
  }
  EXPECT_EQ(errors, 1);
  fs::remove_all(dir);
}

TEST(PipelineRebuild, SwapsAndNeverBlocksFormattingWhileBuilding) {
  FixedSource src;
  auto state = build_text_pipeline_state(all_on(), {}, src);
  std::promise<void> entered;
  std::promise<void> release;
  // Set only after the first build, which would otherwise wait here for ever on this same thread.
  src.entered = &entered;
  src.release = release.get_future().share();
  src.dictionary.push_back({"sequel", "SQL"});

  std::thread rebuild([&] { rebuild_text_pipeline(*state, all_on(), state->app_class(), src); });
  // Returns once the other thread is inside read, so the checks that follow surely run during the
  // rebuild. If formatting needed a lock held through that read, the test would hang, because
  // release is fulfilled only afterwards. The checks are EXPECT, not ASSERT: an early return would
  // destroy a joinable thread and end the process.
  entered.get_future().wait();
  // The rebuild is inside the store read: formatting runs at once on the old lists.
  EXPECT_EQ(state->format_full("sequel", {}).text, "Sequel.");
  EXPECT_EQ(state->describe().rules, 2u);
  release.set_value();
  rebuild.join();
  // Cleared after the join, when no other thread uses the source, since the next rebuild would
  // fulfil the same promise again.
  src.entered = nullptr;
  EXPECT_EQ(state->describe().rules, 3u);
  EXPECT_EQ(state->format_full("sequel", {}).text, "SQL.");

  // A change that keeps every count still takes effect.
  src.snippets = {{"sign off", "Cheers"}, {"sign off!", "dup"}};
  rebuild_text_pipeline(*state, all_on(), state->app_class(), src);
  EXPECT_EQ(state->format_full("sign off", {}).text, "Cheers");

  // New workspace symbols reach the code stage.
  replace_workspace_symbols(*state, {{"fetchUserData", 3}}, all_on(), src);
  EXPECT_EQ(state->describe().symbols, 14u);
  EXPECT_EQ(state->format_full("call fetch user data", {std::string("code.exe"), {}}).text, "Call fetchUserData");
  // The state's own list holds just the workspace identifiers, here 1, while the described count
  // of 14 includes the 13 standing ones.
  EXPECT_EQ(state->symbols()->size(), 1u);
}

TEST(PipelineBuild, WorkspaceIdentifierFilter) {
  // "once" is dropped in spite of its weight of 5, as a plain lowercase word does not look like an
  // identifier. "singleSeen" has the right shape but a weight of 1, and MAX_SIZE passes with 2.
  auto out = collect_workspace_identifiers({{"fetchUserData", 3}, {"once", 5}, {"singleSeen", 1}, {"MAX_SIZE", 2}});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].identifier, "fetchUserData");
  EXPECT_EQ(out[0].weight, 3u);
  EXPECT_EQ(out[1].identifier, "MAX_SIZE");
}

}  // namespace
}  // namespace kivo::text
