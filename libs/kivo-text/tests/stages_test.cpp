/*
 * Tests each formatting stage alone, with an empty context, through tables of input and expected
 * output. One helper applies a stage and unwraps its result, and another walks a table with it.
 * Constructor arguments choose the variant under test: the filler set, the spoken phrases and
 * their escape, or the final period. Snippets take one step more, because a table first accepts or
 * refuses its entries and the stage then looks texts up in it.
 */
#include "kivo/text/stages.hpp"

#include <gtest/gtest.h>

namespace kivo::text {
namespace {

struct Case {
  std::string in;
  std::string out;
};

// An error is recorded as a failure and turned into a text that no case expects, so the result is
// never dereferenced when it holds no value.
std::string run(const FormatStage& s, std::string_view in) {
  auto r = s.apply(in, FormatContext{});
  EXPECT_TRUE(r.has_value());
  return r ? *r : std::string("<error>");
}

void check(const FormatStage& s, const std::vector<Case>& cases, const char* what) {
  // Uses EXPECT so that one bad row does not hide the rest. The label and the input are printed to
  // identify the row.
  for (const auto& c : cases) EXPECT_EQ(run(s, c.in), c.out) << what << ": " << c.in;
}

TEST(Fillers, SafeSet) {
  FillerStage safe(false);
  // Matching is by whole word and ignores case, so "UMM" goes and "Umbrella" stays. "er" is
  // removed but "mm", "ah" and "Hmm" are not. A text with nothing to remove keeps its spacing
  // exactly, while a blank one becomes empty.
  check(safe,
        {
            {"I, um, think so.", "I think so."},
            {"Is it um?", "Is it?"},
            {"First point um\n\nSecond point", "First point\n\nSecond point"},
            {"Um. Hello", "Hello"},
            {"I - um - think", "I-- think"},
            {"Wait. Um. Okay", "Wait. Okay"},
            {"um", ""},
            {"Um... uh.", ""},
            {"UMM okay", "okay"},
            {"Uhh, umm, uhmm umh fine", "fine"},
            {"Hmm, fine.", "Hmm, fine."},
            {"mm ah er", "mm ah"},
            {"Umbrella and rum", "Umbrella and rum"},
            {"?!", "?!"},
            {"", ""},
            {"   \n ", ""},
            {"  spaced   text  ", "  spaced   text  "},
            {"It was, like, really good.", "It was, like, really good."},
        },
        "safe");
  // A hesitation between two marks of a sentence's end leaves one; one at the start takes its mark along.
  for (const std::string mark : {".", "!", "?", ":", ";", "\u2026"}) {
    EXPECT_EQ(run(safe, "Wait" + mark + " um" + mark + " okay"), "Wait" + mark + " okay") << mark;
    EXPECT_EQ(run(safe, "Um" + mark + " hello"), "hello") << mark;
  }
}

TEST(Fillers, AggressiveSet) {
  FillerStage aggressive(true);
  check(aggressive,
        {
            {"It was, like, really good.", "It was really good."},
            {"I like pizza.", "I like pizza."},
            {"So, what now?", "what now?"},
            {"you know, I mean, it works", "it works"},
            {"Um, okay.", "okay."},
            {"Okay.", "Okay."},
            {"Um, yeah.", "yeah."},
            {"Hmm, fine.", "fine."},
            {"You   know, it works", "it works"},
            {"you, know it", "you, know it"},
            {"fine, okay", "fine"},
            {"It\u2019s, basically, done", "It\u2019s done"},
        },
        "aggressive");
  // A phrase is a filler only between boundaries: each mark of a clause's end is one, a plain blank is not.
  check(aggressive, {{"done okay", "done okay"}}, "no boundary");
  // The comma only set the phrase off, so it goes too: "done, okay" gives "done". The other marks
  // belong to the text before and stay, as in "done!".
  for (const std::string mark : {"\n", "!", ",", ".", ":", ";", "?", "\u2013", "\u2014", "\u2026"})
    EXPECT_EQ(run(aggressive, "done" + mark + " okay"), "done" + (mark == "," ? "" : mark)) << mark;
}

TEST(SpokenPunctuation, WorkedExamples) {
  SpokenPunctuationStage all(SpokenPunctuationStage::kAllPhrases, true);
  // A phrase after an article is taken as an ordinary word, which is why "the period", "a comma"
  // and even "a colon b" are left alone. "literal" before a phrase keeps the word and is itself
  // dropped. A mark that is already there is not doubled: "Hello period." gives one period. The
  // words of a phrase must be parted by blanks, not by a comma, hyphen or line break.
  check(all,
        {
            {"Hello comma world", "Hello, world"},
            {"Hello, comma world", "Hello, world"},
            {"Is it ready question mark", "Is it ready?"},
            {"Hello period.", "Hello."},
            {"question mark exclamation point", "?!"},
            {"Dear Sam new paragraph Thanks", "Dear Sam\n\nThanks"},
            {"Hello world. New line. Next", "Hello world.\nNext"},
            {"He said open quote hello close quote.", "He said \"hello\"."},
            {"Put the period at the end", "Put the period at the end"},
            {"add a comma", "add a comma"},
            {"type literal comma now", "type comma now"},
            {"new line", ""},
            {"question, mark", "question, mark"},
            {"question\nmark", "question\nmark"},
            {"question-mark", "question-mark"},
            {"The literal comma", "The literal comma"},
            {"comma then", ", then"},
            {"line one\ncomma two", "line one\n, two"},
            {"New Paragraph", ""},
            {"odd   spacing  here ", "odd   spacing  here "},
            {"a colon b semicolon c", "a colon b; c"},
        },
        "all");
  SpokenPunctuationStage no_escape(SpokenPunctuationStage::kAllPhrases, false);
  // With the escape off, "literal" is no longer dropped from the text.
  check(no_escape, {{"literal comma", "literal comma"}, {"say comma", "say,"}}, "no escape");
  SpokenPunctuationStage none(0, true);
  check(none, {{"Hello comma world", "Hello comma world"}}, "none");
  // The first argument is a bit mask of phrases, and bit 7 is the comma. "period" therefore stays
  // a word, and the article rule still protects "a comma b".
  SpokenPunctuationStage only_comma(1u << 7, true);
  check(only_comma, {{"x comma b period", "x, b period"}, {"a comma b", "a comma b"}}, "only comma");
}

TEST(Sentences, WorkedExamples) {
  SentenceStage full(true), partial(false);
  // A period ends a sentence after "5." but not after "dr.", "e.g." or the initial in "j. doe",
  // though a line break after "j." does start a new one. Words with inner capitals, such as
  // iPhone, are not raised at the start, and a leading number uses up the start, so "apples" stays
  // small. The final period is added after a word but not after a closing bracket or quote, or a
  // mark already there.
  check(full,
        {
            {"  hello   world  ", "Hello world."},
            {"hello , world .", "Hello, world."},
            {"wait ( yes )", "Wait ( yes )"},
            {"one\n\n\n\ntwo", "One\n\nTwo."},
            {"one \n two", "One\nTwo."},
            {"first line\nsecond line", "First line\nSecond line."},
            {" \u200B \u200B ", ""},
            {"use iPhone today", "Use iPhone today."},
            {"iPhone is here", "iPhone is here."},
            {"see dr. smith. then e.g. this. DR. who. etc. more approx. ten",
             "See dr. smith. Then e.g. this. DR. who. Etc. more approx. ten."},
            {"ask j. doe about it", "Ask j. doe about it."},
            {"ask j.\ndoe", "Ask j.\nDoe."},
            {"it was 5. then more", "It was 5. Then more."},
            {"he said \"stop.\" then left", "He said \"stop.\" Then left."},
            {"(it ends.) next one", "(It ends.) Next one."},
            {"version 2.5 is out", "Version 2.5 is out."},
            {"open app.ts now", "Open app.ts now."},
            {"really? yes! wow\u2026 ok", "Really? Yes! Wow\u2026 Ok."},
            {"is it?", "Is it?"},
            {"call (me)", "Call (me)"},
            {"\u00dfe is odd", "\u00dfe is odd."},
            {"\"quoted start\"", "\"Quoted start\""},
            {"\u00e9t\u00e9 chaud", "\u00c9t\u00e9 chaud."},
            {"a\r b", "A b."},
            // Every attaching mark joins the word before it; a sentence may begin with a number.
            {"one ! two , three : four ; five ? six \u2026 seven . eight",
             "One! Two, three: four; five? Six\u2026 Seven. Eight."},
            {"3 apples then more", "3 apples then more."},
            {"x", "X."},
            {"", ""},
        },
        "full");
  // False leaves out just the final period: capitals are still set after the period inside the
  // text.
  check(partial, {{"hello world", "Hello world"}, {"hello. world", "Hello. World"}}, "partial");
  // A text of invisible characters only (soft hyphen, zero-width and direction marks, word joiners,
  // the byte order mark, interlinear annotation marks) is empty; the characters beside those ranges
  // are visible.
  for (const std::string invisible : {"\u00ad", "\u200b", "\u200f", "\u202a", "\u202e", "\u2060", "\u2064", "\u2066",
                                      "\u206f", "\ufeff", "\ufff9", "\ufffb"})
    EXPECT_EQ(run(full, " " + invisible + invisible + " "), "") << invisible;
  // These stand right beside the invisible ranges, with U+2065 between two of them, so a range
  // widened by one would fail here. None gets a final period.
  for (const std::string visible : {"\u00ac", "\u00ae", "\u2010", "\u2027", "\u2065", "\ufefe", "\ufff8", "\ufffc"})
    EXPECT_EQ(run(full, " " + visible + " "), visible) << visible;
}

TEST(Snippets, KeysAndTable) {
  EXPECT_EQ(snippet_key("  My   Address!  "), "my address");
  EXPECT_EQ(snippet_key("Sign off."), "sign off");
  EXPECT_EQ(snippet_key("...."), "");
  // The first spelling is "e" plus a combining accent, the second a single character. Both must
  // give one key, or a snippet would depend on how its trigger was typed.
  EXPECT_EQ(snippet_key("caf\u0065\u0301 time"), snippet_key("Caf\u00e9 time"));
  EXPECT_EQ(snippet_key("wait, what? ok\u2026"), "wait, what? ok");

  // An entry is refused as chained when its expansion is itself a trigger. "first" leads to
  // "second" and is refused even though "second" is refused too, and "self" leads to itself.
  // "third" expands to "the end", which is no trigger, and is kept.
  SnippetTable table({
      {"my address", "1 Main Street\nSpringfield"},
      {"My Address.", "duplicate"},
      {"...", "empty key"},
      {"blank", "   "},
      {"first", "second"},
      {"second", "third"},
      {"third", "the end"},
      {"self", "Self."},
  });
  // Two different causes count as empty: "..." leaves no key, and "blank" has an expansion of
  // blanks only.
  EXPECT_EQ(table.refused_empty(), 2u);
  EXPECT_EQ(table.refused_duplicate(), 1u);
  EXPECT_EQ(table.refused_chained(), 3u);  // first, second, self
  EXPECT_EQ(table.loaded(), 2u);           // my address, third
  // 2 empty, 1 duplicate and 3 chained make 6, which with the 2 loaded accounts for all 8 entries.
  EXPECT_EQ(table.refused(), 6u);

  SnippetStage stage(table);
  // The key of the whole text must match, so a trigger inside a longer sentence does nothing. The
  // expansion comes out as stored, line break included, and a refused trigger such as "First."
  // passes through unchanged.
  check(stage,
        {
            {"  My   address! ", "1 Main Street\nSpringfield"},
            {"\tMy \n address ,.!?;:  ", "1 Main Street\nSpringfield"},
            {"My address please", "My address please"},
            {"My address, my address.", "My address, my address."},
            {"Third.", "the end"},
            {"First.", "First."},
        },
        "snippets");
  SnippetStage empty{SnippetTable{}};
  check(empty, {{"anything", "anything"}}, "empty");
}

}  // namespace
}  // namespace kivo::text
