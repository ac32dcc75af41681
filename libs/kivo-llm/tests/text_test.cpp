// The pure text functions: chunking, the notes reader and outline, chat fitting and tidying, the
// readable-transcript helpers and line checks, the extraction prompt and reader, the retyping and
// adjudication prompts, grammars and readers. Token counts come from an injected counter.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivo/core/json_read.hpp"
#include "kivo/llm/chat.hpp"
#include "kivo/llm/chunk.hpp"
#include "kivo/llm/extract.hpp"
#include "kivo/llm/judge.hpp"
#include "kivo/llm/notes.hpp"
#include "kivo/llm/polish.hpp"
#include "kivo/llm/prompt.hpp"

#include "llm_test_support.hpp"

namespace kivo::llm {
namespace {

// One token per white-space separated word.
std::uint64_t words(std::string_view s) {
  // Counts the steps from white space into a word: n grows only on the first character after a
  // gap, so "a b\nc" gives 3 and a blank text gives 0. Counts add up when texts are joined by
  // white space, which is what lets the tests below work out budgets by hand.
  std::uint64_t n = 0;
  bool in = false;
  for (char c : s) {
    const bool ws = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (!ws && !in) ++n;
    in = !ws;
  }
  return n;
}

// Gives exactly n tokens under the words counter, since a space goes before every word but the
// first: 3 gives "w w w", and 0 gives an empty string.
std::string repeat_words(int n, const std::string& w = "w") {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? " " : "") + w;
  return s;
}

// ---------------------------------------------------------------------------------------------------
TEST(Chunk, LineFormatAndTimes) {
  struct Case {
    std::uint64_t ms;
    LineSpeaker who;
    const char* text;
    const char* line;
  };
  // Minutes are not carried over into hours: 3723000 ms is 3723 seconds, or 62 minutes and 3
  // seconds, so the stamp is [62:03]. Both fields are padded to two digits, and white space around
  // the text is dropped.
  const Case cases[] = {
      {3723000, LineSpeaker::them, "  hello there \n", "[62:03] them: hello there"},
      {5000, LineSpeaker::you, "ok", "[00:05] you: ok"},
      {7000, LineSpeaker::you, "x", "[00:07] you: x"},
      {102 * 60000 + 45000, LineSpeaker::you, "late", "[102:45] you: late"},
      {75 * 60000 + 3000, LineSpeaker::them, "y", "[75:03] them: y"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_transcript_line({c.text, c.ms, c.who}), c.line);
}

TEST(Chunk, PartsWithinTheBudgetCoverEveryLineOnce) {
  // An empty list and a list of blank lines must both give no part at all, rather than one part
  // with empty text.
  EXPECT_TRUE(chunk_transcript({}, 2048, words).empty());
  EXPECT_TRUE(chunk_transcript({{"  ", 0, LineSpeaker::you}, {"\n", 5, LineSpeaker::them}}, 2048, words).empty());

  // Fewer tokens than the budget: one part, times of the first and last non-blank lines.
  auto one = chunk_transcript({{" ", 1000, LineSpeaker::you},
                               {"a b", 2000, LineSpeaker::you},
                               {"c", 3000, LineSpeaker::them},
                               {"", 9000, LineSpeaker::you}},
                              2048, words);
  ASSERT_EQ(one.size(), 1u);
  // The two lines count 4 and 3 tokens with their prefixes, far below 2048. The blank lines at
  // 1000 and 9000 ms must not widen the time span, so it runs from 2000 to 3000.
  EXPECT_EQ(one[0], (TranscriptPart{"[00:02] you: a b\n[00:03] them: c", 0, 2000, 3000}));

  // Each line counts 2 + 18 = 20 "tokens"; a budget of 2048 takes 102 whole lines, the 103rd starts
  // the next part. A line whose count equals the room left still joins.
  std::vector<NotesLine> lines;
  // 205 is chosen as 102 + 102 + 1. After 102 lines a part holds 2040 tokens, the 8 left cannot
  // take another 20, and the last line ends up alone in a third part.
  for (int i = 0; i < 205; ++i)
    lines.push_back({repeat_words(18), static_cast<std::uint64_t>(i) * 1000, LineSpeaker::you});
  auto parts = chunk_transcript(lines, 2048, words);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(words(parts[0].text), 102u * 20);
  EXPECT_EQ(parts[1].start_ms, 102000u);
  EXPECT_EQ(parts[2].index, 2u);
  EXPECT_EQ(parts[2].end_ms, 204000u);
  std::vector<NotesLine> exact = {{repeat_words(8), 0, LineSpeaker::you}, {repeat_words(4), 1, LineSpeaker::you}};
  EXPECT_EQ(chunk_transcript(exact, 16, words).size(), 1u);  // 10 + 6 = 16
}

TEST(Chunk, LongLinesSplitAtSentencesThenWords) {
  const TokenCounter count = words;
  // Budget 16 (0 is raised to 16); prefix "[00:00] you:" counts 3.
  const std::string text = "One two three four five six. Seven eight nine ten eleven! Pi is 3.14 ok... yes? Tail";
  // With the words counter the prefix is two tokens, so the first two sentences make 2 + 6 + 5 =
  // 13. The next sentence has at least four words and would pass 16, so it opens a new part. The
  // new part repeats the prefix, because each part must show time and speaker by itself.
  auto parts = chunk_transcript({{text, 0, LineSpeaker::you}}, 0, count);
  std::string all;
  for (const auto& p : parts) all += p.text + "\n";
  // The point in 3.14 must not end a sentence, and the pieces that share a part are joined again
  // with single spaces.
  EXPECT_EQ(all,
            "[00:00] you: One two three four five six. Seven eight nine ten eleven!\n"
            "[00:00] you: Pi is 3.14 ok... yes? Tail\n");
  // A sentence above the budget goes word by word; a single huge word stays whole.
  auto words_split = chunk_transcript({{repeat_words(30, "x") + ".", 0, LineSpeaker::them}}, 16, count);
  // Thirty words at 14 to a part make 14 + 14 + 2, hence three parts.
  ASSERT_EQ(words_split.size(), 3u);
  EXPECT_EQ(words_split[0].text, "[00:00] them: " + repeat_words(14, "x"));  // the prefix counts 2
  const std::string huge(500, 'z');
  // This counter counts bytes, so one word of 500 is far above the budget of 16. It still comes
  // out unbroken in a part of its own, which means a part can be larger than the budget when a
  // single word is.
  auto big =
      chunk_transcript({{huge + " " + huge, 0, LineSpeaker::you}}, 16, [](std::string_view s) { return s.size(); });
  ASSERT_EQ(big.size(), 2u);
  EXPECT_EQ(big[0].text, "[00:00] you: " + huge);
}

// ---------------------------------------------------------------------------------------------------
const char* kGoodNotes =
    R"({"summary":"  We met.\nShort  ","topics":["Launch plan"," launch   PLAN ","Budget"],"decisions":[],)"
    R"("action_items":[{"owner":"you","task":"Send deck","due":"Friday"},{"owner":"them","task":"send  DECK","due":null},)"
    R"({"owner":"unknown","task":"Book room","due":"   "},{"owner":"them","task":"Call"}],"open_questions":[],"follow_ups":["x"],"extra":{"a":[1]}})";

// The sample carries untidy values on purpose: repeated white space, entries that differ only in
// case, a blank due date and an unknown key. Reading has to succeed despite them, and the tidying
// has to remove them.
TEST(NotesReply, ReadsAndTidies) {
  auto n = parse_notes_reply(std::string("\n ") + kGoodNotes + " \t");
  ASSERT_TRUE(n.has_value()) << n.error().message();
  EXPECT_EQ(n->summary, "We met. Short");
  EXPECT_EQ(n->topics, (std::vector<std::string>{"Launch plan", "Budget"}));
  // Four items become three. "send  DECK" matches "Send deck" once case and white space are evened
  // out, although the owners differ, so the owner plays no part in finding duplicates and the
  // first item stays.
  ASSERT_EQ(n->action_items.size(), 3u);
  EXPECT_EQ(n->action_items[0], (ActionItem{ActionOwner::you, "Send deck", "Friday"}));
  // A due date of white space alone becomes absent, the same as null or a missing key.
  EXPECT_EQ(n->action_items[1], (ActionItem{ActionOwner::unknown, "Book room", std::nullopt}));
  EXPECT_EQ(n->action_items[2].due, std::nullopt);
  EXPECT_EQ(normalize_notes(*n), *n);  // tidying twice changes nothing
}

// Every reader of a model's reply, and of notes read back from the database, refuses a text over
// the size bound of outside JSON before reading it, naming the bound; one byte less is read.
TEST(ReplyReaders, TextsOverTheSizeBoundAreRefusedNamingIt) {
  // Taken from the default limits rather than written as a number, so the test follows when the
  // bound changes.
  const std::size_t limit = JsonLimits{}.max_bytes;
  const std::string refusal = "the JSON text is larger than " + std::to_string(limit) + " bytes";
  // A string value padded so that the whole text has the given size.
  auto padded = [](std::string_view head, std::size_t size) {
    // The tail closes both the string and the object, so the padded text stays well formed and
    // only its size is in question. The size must be at least the length of head plus tail; below
    // that the unsigned subtraction would wrap to a huge count.
    const std::string tail = "\"}";
    return std::string(head) + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  struct Site {
    const char* name;
    std::string head;
    // Brings readers with different result and error types to one form: the error message, or
    // nothing when the text was read.
    std::function<std::optional<std::string>(const std::string&)> error;  // nothing: read
  };
  const Site sites[] = {
      {"notes reply", R"({"summary":")",
       [](const std::string& t) -> std::optional<std::string> {
         auto r = parse_notes_reply(t);
         return r ? std::nullopt : std::optional(r.error().message());
       }},
      {"stored notes", R"({"summary":")",
       [](const std::string& t) -> std::optional<std::string> {
         auto r = deserialize_notes(t);
         return r ? std::nullopt : std::optional(r.error());
       }},
      {"extraction reply", R"({"entities":[],"facts":[],"note":")",
       [](const std::string& t) -> std::optional<std::string> {
         auto r = parse_extraction_reply(t, false);
         return r ? std::nullopt : std::optional(r.error().message());
       }},
      {"retype reply", R"({"choices":[],"note":")",
       [](const std::string& t) -> std::optional<std::string> {
         auto r = parse_retype_reply(t, 0);
         return r ? std::nullopt : std::optional(r.error().message());
       }},
  };
  for (const auto& site : sites) {
    const auto over = site.error(padded(site.head, limit + 1));
    // This has to be an assertion that stops the test, since the next line reads the message out
    // of the optional.
    ASSERT_TRUE(over.has_value()) << site.name;
    EXPECT_NE(over->find(refusal), std::string::npos) << site.name << ": " << *over;
    // At the bound the text is read: whatever it answers, it is not the size refusal.
    const auto at = site.error(padded(site.head, limit));
    // An error is still allowed at the bound. The padded notes text, for one, holds only a
    // summary, so the strict reader can refuse it for its missing lists.
    if (at) {
      EXPECT_EQ(at->find(refusal), std::string::npos) << site.name << ": " << *at;
    }
  }
}

TEST(NotesReply, StrictReaderFaults) {
  struct Case {
    std::string reply;
    std::string message;  // the reader's message
  };
  // The five lists without the outer braces, 80 bytes long, so each case can put its own summary
  // and ending around them. The columns follow from that: the opening with its summary is 15
  // bytes, so a reply that lacks its closing brace ends at column 95.
  const std::string body = R"("topics":[],"decisions":[],"action_items":[],"open_questions":[],"follow_ups":[])";
  // Columns count bytes from 1. In the depth cases the outer object is itself a level: with 126
  // brackets inside it the depth is 127 and is read, with 127 it is 128 and is refused. The
  // opening takes 24 bytes, so that refusal falls at 24 + 127 = 151, while bare brackets are
  // refused at column 128.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {R"({"summary":"a",)" + body, "EOF while parsing an object at line 1 column 95"},
      {R"({"summary":"a)", "EOF while parsing a string at line 1 column 13"},
      {R"({"summary":"a","topics":)" + std::string(126, '[') + std::string(126, ']') + "}",
       "missing field `decisions` at line 1 column 277"},  // 127 levels read
      {R"({"summary":"a","topics":)" + std::string(127, '['), "recursion limit exceeded at line 1 column 151"},
      {std::string(100000, '[') + std::string(100000, ']'), "recursion limit exceeded at line 1 column 128"},
      {R"({"summary":"a","topics":["x")", "EOF while parsing a list at line 1 column 28"},
      {R"({"summary":"a",)" + body + "} {}", "trailing characters at line 1 column 98"},
      {R"({"summary":"a",)" + body + "}x", "trailing characters at line 1 column 97"},
      {"{\"summary\":\"a\nb\"," + body + "}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 14"},
      {R"({"summary":"a","summary":"b",)" + body + "}", "duplicate field `summary` at line 1 column 28"},
      // What the reply reader once let through or named wrongly: ill-formed UTF-8, a number beyond a
      // double, a low surrogate first.
      {"{\"summary\":\"a\xFF\"," + body + "}", "invalid UTF-8 in string at line 1 column 14"},
      {R"({"summary":"a","x":1e400,)" + body + "}", "number out of range at line 1 column 24"},
      {R"({"summary":"\udc00",)" + body + "}", "lone trailing surrogate in hex escape at line 1 column 18"},
      {R"({"summary":"a","topics":[],"decisions":[],"action_items":[],"open_questions":[]})",
       "missing field `follow_ups` at line 1 column 80"},
      {R"({"summary":"a","topics":[null],"decisions":[],"action_items":[],"open_questions":[],"follow_ups":[]})",
       "invalid type: null, expected a string at line 1 column 29"},
      {R"({"summary":"a","topics":[],"decisions":[],"action_items":[{"owner":"me","task":"t"}],"open_questions":[],"follow_ups":[]})",
       "unknown variant `me`, expected one of `you`, `them`, `unknown` at line 1 column 71"},
      {R"({"summary":"a","topics":[],"decisions":[],"action_items":[{"owner":"You","task":"t"}],"open_questions":[],"follow_ups":[]})",
       "unknown variant `You`, expected one of `you`, `them`, `unknown` at line 1 column 72"},
  };
  for (const auto& c : cases) {
    auto r = parse_notes_reply(c.reply);
    ASSERT_FALSE(r.has_value()) << c.reply;
    // The whole error is compared, so its kind must be right as well as its message.
    EXPECT_EQ(r.error(), LlmError::bad_output(c.message)) << c.reply;
  }
  // Multi-line replies report the line.
  auto multi = parse_notes_reply("{\n\"summary\": \"a\",\n\"topics\": [\n");
  EXPECT_EQ(multi.error().detail(), "EOF while parsing a list at line 4 column 0");
  // The escaped line break reads and is collapsed.
  auto escaped = parse_notes_reply(R"({"summary":"a\nb \u00e9\ud83d\ude00",)" + body + "}");
  ASSERT_TRUE(escaped.has_value());
  EXPECT_EQ(escaped->summary, "a b é😀");
}

TEST(NotesTidy, ListsDeduplicateIgnoringCaseAndKeepTwelve) {
  std::vector<std::string> fifteen;
  for (int i = 0; i < 15; ++i) fifteen.push_back("decision " + std::to_string(i));
  // All fifteen entries differ, so only the limit of twelve can shorten the list.
  EXPECT_EQ(normalize_note_list(fifteen).size(), 12u);
  // Twelve blanks come before the real entries. If the limit were applied before blanks are
  // dropped, nothing would be left of a, b and c.
  std::vector<std::string> blanks(12, "  \t");
  blanks.insert(blanks.end(), {"a", "b", "c"});
  EXPECT_EQ(normalize_note_list(blanks), (std::vector<std::string>{"a", "b", "c"}));
  // Matching ignores case beyond ASCII too, and the first spelling met is the one that stays.
  EXPECT_EQ(normalize_note_list({"two  words", "TWO WORDS", "ΟΔΟΣ", "οδος"}),
            (std::vector<std::string>{"two words", "ΟΔΟΣ"}));  // final sigma folds to ς, not σ
  // The no-break space U+00A0 and the em space U+2003 count as white space, so testing for ASCII
  // blanks alone would not pass here.
  EXPECT_EQ(collapse_whitespace("\u00a0 a\u2003b\n "), "a b");
}

TEST(NotesOutline, LinesInOrderWithOwnerWords) {
  Notes n;
  EXPECT_EQ(render_notes_outline(n), "");
  n.topics = {"t"};
  n.follow_ups = {"f"};
  // Topics and follow-ups do not appear in the outline, so notes that hold only these two still
  // render as an empty text.
  EXPECT_EQ(render_notes_outline(n), "");
  // The outline trims the ends of the summary but keeps the double space inside it. It formats
  // what it is given and does not tidy the way normalize_notes does.
  n.summary = "  Plan  set. ";
  // A blank decision still gets its own line with nothing after the colon; blank entries are not
  // skipped at this stage.
  n.decisions = {"Ship", " "};
  // The unknown owner is written as "someone". The due text is trimmed, and when nothing is left
  // of it, as in the third item, the ", due" ending is dropped as well.
  n.action_items = {{ActionOwner::unknown, " Book room ", std::nullopt},
                    {ActionOwner::them, "Send deck", " Friday "},
                    {ActionOwner::you, "Call", "  "}};
  n.open_questions = {"Budget?"};
  EXPECT_EQ(render_notes_outline(n),
            "Summary: Plan  set.\nDecision: Ship\nDecision: \nAction item (someone): Book room\n"
            "Action item (them): Send deck, due Friday\nAction item (you): Call\nOpen question: Budget?\n");
}

TEST(NotesPrompts, PartAndSummaryTexts) {
  // These sizes are in bytes and pin the prompt texts, so any edit to a prompt must change the
  // figure here too.
  EXPECT_EQ(kNotesPartSystemPrompt.size(), 1262u);
  EXPECT_EQ(kNotesSummarySystemPrompt.size(), 410u);
  // The part's index counts from 0 while the prompt counts from 1, so index 1 reads as "part 2 of
  // 3". The times 5000 and 65000 ms read as 00:05 and 01:05.
  const Prompt part = build_notes_part_prompt({"[00:05] you: hi", 1, 5000, 65000}, 3);
  EXPECT_EQ(part.text(), build_chat_frame(kNotesPartSystemPrompt,
                                          "Transcript, part 2 of 3, from 00:05 to 01:05:\n```\n[00:05] you: hi\n```")
                             .text());
  Notes merged;
  // An empty part summary keeps its number, so the numbering still matches the parts. With nothing
  // merged, the headings for decisions and action items are left out altogether.
  EXPECT_EQ(build_notes_summary_prompt({"", " S2 "}, merged).text(),
            build_chat_frame(kNotesSummarySystemPrompt, "Part summaries, in order:\n1. \n2. S2\n").text());
  merged.decisions = {"Ship"};
  merged.action_items = {{ActionOwner::unknown, "Book", "Mon"}};
  // The due date "Mon" does not reach this prompt; an action item is given by owner and task only.
  EXPECT_EQ(
      build_notes_summary_prompt({"A"}, merged).text(),
      build_chat_frame(kNotesSummarySystemPrompt,
                       "Part summaries, in order:\n1. A\n\nDecisions:\n- Ship\n\nAction items:\n- someone: Book\n")
          .text());
  // The mended character rule: the only difference from the grammar as first written.
  EXPECT_NE(kNotesGrammar.find("char ::= [^\"\\\\\\x00-\\x1F] | "), std::string::npos);
  EXPECT_EQ(kNotesGrammar.size(), 675u + std::string("\\x00-\\x1F").size());
}

// ---------------------------------------------------------------------------------------------------
TEST(ChatFit, MaterialSharedFairlyAndCutAtLines) {
  // Three items costing exactly the budget stay as they are; one more token makes sharing apply.
  std::vector<ChatMaterialItem> three = {{"a", repeat_words(763)}, {"b", repeat_words(763)}, {"c", repeat_words(763)}};
  EXPECT_EQ(fit_chat_material(three, 2304, words), three);  // 3 * (1 + 763 + 4) = 2304
  // One word more brings the total to 2305, a single token over the budget, and that must be
  // enough to change the material.
  three[0].text += " w";
  EXPECT_NE(fit_chat_material(three, 2304, words), three);

  // 100 and 3000: the first is small and whole, the second gets 2304 - 100 = 2204.
  std::string forty;
  // Forty lines of 99 words, parted by carriage return and line feed and closed by a plain line
  // feed, so both line endings and the final one are covered.
  for (int i = 0; i < 40; ++i) forty += repeat_words(99) + (i < 39 ? "\r\n" : "\n");
  std::vector<ChatMaterialItem> two = {{"small", repeat_words(95)}, {"big", forty}};
  // The small item costs 1 + 95 + 4 = 100 tokens, below an equal share of 1152, so it stays whole
  // and what it leaves unused goes to the big one.
  auto fitted = fit_chat_material(two, 2304, words);
  EXPECT_EQ(fitted[0], two[0]);
  // Text budget 2204 - (1 + 16) = 2187 holds 21 lines of 100; the final line feed is no extra line.
  std::string expected;
  // Each line costs its 99 words and one more. 21 lines make 2100 and a 22nd would make 2200,
  // above 2187, which leaves 40 - 21 = 19 for the note. The kept lines are joined by plain line
  // feeds, so the carriage returns must be gone.
  for (int i = 0; i < 21; ++i) expected += (i ? "\n" : "") + repeat_words(99);
  EXPECT_EQ(fitted[1].text, expected + "\n[19 more lines not shown]");
  EXPECT_EQ(fitted[1].label, "big");

  // A first line longer than the text budget is cut after the last whole word that fits.
  std::vector<ChatMaterialItem> cut = {{"x", repeat_words(10)}, {"y", repeat_words(3000) + "\nnext"}};
  auto c = fit_chat_material(cut, 100, words);
  // The first item costs 1 + 10 + 4 = 15 and leaves 85. Taking off 1 for the label and 16 held
  // back leaves 68 words of the long line, and the one line counted in the note is "next".
  EXPECT_EQ(c[1].text, repeat_words(100 - 15 - 17) + "\n[1 more lines not shown]");
  // One over-long line: its cut alone, no note.
  auto single = fit_chat_material({{"x", repeat_words(10)}, {"y", repeat_words(3000)}}, 100, words);
  EXPECT_EQ(single[1].text, repeat_words(68));
  // Even the first word does not fit: the first word alone.
  auto tiny = fit_chat_material({{"x", "a"}, {"y", std::string(50, 'q') + " b"}}, 20,
                                [](std::string_view s) { return s.size(); });
  // The counter counts bytes here, so the first word alone is 50 against a budget of 20. The
  // fitted material may therefore exceed its budget; the item is never cut inside this word or
  // emptied.
  EXPECT_EQ(tiny[1].text, std::string(50, 'q'));
  EXPECT_TRUE(fit_chat_material({}, 2304, words).empty());
}

TEST(ChatFit, HistoryNewestFirstNeverStartingWithTheAssistant) {
  using R = ChatRole;
  EXPECT_TRUE(fit_chat_history({}, 640, words).empty());
  // A history made up of one assistant turn comes out empty, because dropping a leading assistant
  // turn leaves nothing.
  EXPECT_TRUE(fit_chat_history({{"hi", R::assistant}}, 640, words).empty());
  std::vector<ChatHistoryTurn> ten;
  // Even numbers are user turns and odd ones assistant turns, so a kept turn's text also tells its
  // role.
  for (int i = 0; i < 10; ++i) ten.push_back({"t" + std::to_string(i), i % 2 ? R::assistant : R::user});
  EXPECT_EQ(fit_chat_history(ten, 640, words), ten);
  // 9 per turn: a budget of 30 keeps the newest three, and drops the assistant turn that would start.
  auto kept = fit_chat_history(ten, 30, words);
  // Three turns cost 27 and a fourth would make 36, so t7, t8 and t9 fit. t7 belongs to the
  // assistant and is dropped from the front, which leaves two.
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].text, "t8");
  // A turn that is too large is left out whole, not shortened to fit.
  EXPECT_TRUE(fit_chat_history({{repeat_words(700), R::user}}, 640, words).empty());
}

TEST(ChatPrompt, SectionsAndTidying) {
  const std::string no_material = build_chat_prompt({}, {}, "  What?  ").text();
  // The question is trimmed, and the prompt ends inside an open assistant turn with an empty think
  // block, so the model goes straight on with its answer.
  EXPECT_EQ(no_material, "<|im_start|>system\n" + kChatSystemPromptNoMaterial +
                             "<|im_end|>\n<|im_start|>user\nWhat?<|im_end|>\n<|im_start|>assistant\n<think></think>");
  EXPECT_EQ(kChatSystemPromptWithMaterial.size(), 1338u);
  EXPECT_EQ(kChatSystemPromptNoMaterial.size(), 274u);
  // The label, the material text and the earlier reply all carry white space at their ends, and it
  // must be gone from the framed prompt. The two material lines keep the line feed between them.
  const std::string with = build_chat_prompt({{" \nMeeting 3 May\n", "\n line one\nline two \n"}},
                                             {{"earlier", ChatRole::user}, {" reply ", ChatRole::assistant}}, "Q")
                               .text();
  EXPECT_EQ(with, "<|im_start|>system\n" + kChatSystemPromptWithMaterial +
                      "\n\nMaterial:\n\n### Meeting 3 May\nline one\nline two\n<|im_end|>\n"
                      "<|im_start|>user\nearlier<|im_end|>\n<|im_start|>assistant\nreply<|im_end|>\n"
                      "<|im_start|>user\nQ<|im_end|>\n<|im_start|>assistant\n<think></think>");
  // Lines holding only spaces count as blank, and a run of blank lines shrinks to one. Spaces at
  // the end of a line go too.
  EXPECT_EQ(collapse_blank_lines("first  \n\n\n   \nlast"), "first\n\nlast");
  // The first line loses its indentation because the ends of the whole text are trimmed, while the
  // indentation of later lines stays, which matters for nested lists.
  EXPECT_EQ(collapse_blank_lines("\n\n  a\n    b\n\n"), "a\n    b");
  EXPECT_EQ(collapse_blank_lines(" \n\t\n"), "");
}

// The two system texts, line by line as the chat's rules give them.
TEST(ChatPrompt, TheSystemTextsWordForWord) {
  // Each entry is one line of the prompt, built from adjacent literals. The comma between entries
  // matters: without it two rules would merge into one entry and lose the line feed between them.
  const std::vector<std::string> rules = {
      "You are the assistant inside Kivo, a dictation app that runs on this computer. You help one person with their "
      "own material: things they dictated, transcripts and outlines of meetings they recorded, and notes they wrote. "
      "Kivo searched that material for this question and put the best matches under \"Material\" below. Each piece has "
      "a heading that says what it is and when it was made. Follow these rules:",
      "1. Answer from the material. Do not invent names, dates, numbers or tasks that are not in it.",
      "2. The material is a selection, not everything. Transcript excerpts are the lines that matched the question, "
      "with a time stamp on each. Work with what is there: for a broad question, say what the excerpts cover; when "
      "asked what was said or dictated, list the pieces with their dates. Never say that you do not have the "
      "transcript.",
      "3. If the material really does not answer the question, say so in one short sentence and stop. Do not ask for "
      "more material and do not offer further help.",
      "4. Write plain English in short sentences. Use a list only when the answer is a list. Do not repeat the "
      "question. Name the meeting or date you are drawing from when there is more than one.",
      "5. In a meeting transcript, \"mic\" is the person who made the recording and \"speaker\" is everyone else on "
      "the call.",
      "6. Keep the answer short. Say more only when asked.",
  };
  std::string joined;
  // The line feed goes in front of every line but the first, so the joined text does not end in
  // one.
  for (const auto& line : rules) joined += (joined.empty() ? "" : "\n") + line;
  EXPECT_EQ(kChatSystemPromptWithMaterial, joined);
  EXPECT_EQ(kChatSystemPromptNoMaterial,
            "You are the assistant inside Kivo, a dictation app that runs on this computer. No material is attached to "
            "this chat. Answer from general knowledge. Write plain English in short sentences. Use a list only when "
            "the answer is a list. Do not invent facts. Keep the answer short.");
}

TEST(ChatPrompt, TheQuestionIsCountedInTheMaterialBudget) {
  // A short question leaves the full material budget; a long one takes its room from the material.
  EXPECT_EQ(chat_material_budget({}, "When is the launch?", words), kChatMaterialBudget);
  const std::string long_question = repeat_words(1500);
  const std::uint64_t budget = chat_material_budget({}, long_question, words);
  EXPECT_LT(budget, kChatMaterialBudget);
  std::uint64_t fixed = 0;  // every piece of the prompt but the material items
  // The frame is built with one empty item so that the system text for the case with material is
  // the one counted; with no item the other, shorter text would be used.
  const Prompt frame = build_chat_prompt({{"", ""}}, {}, long_question);
  // Counts are added piece by piece, not taken over the joined text. A tokenizer, or this counter,
  // can give another total when two pieces meet without white space.
  for (const auto& piece : frame.pieces()) fixed += words(piece.text);
  EXPECT_EQ(budget, kChatContext - kChatNewTokens - fixed);
  // The question alone is larger than the room there is. The result is unsigned, so the budget
  // must stop at 0; a plain subtraction would wrap to a huge number.
  EXPECT_EQ(chat_material_budget({}, repeat_words(5000), words), 0u);
}

// ---------------------------------------------------------------------------------------------------
TEST(PolishText, Classification) {
  using K = KeptReason;
  struct Case {
    const char* line;
    std::optional<KeptReason> reason;
  };
  // A case without a reason is a line that goes on to the model. The line without its full stop
  // and the one made of spoken fillers are sent, while a bare time or a row of dots is kept as it
  // is. One accented word does not make a line non-English.
  const Case cases[] = {
      {"  ", K::empty},
      {"Thanks.", K::already_clean},
      {"Sounds good.", K::already_clean},
      {"5:30", K::already_clean},
      {"...", K::already_clean},
      {"okay so yeah", std::nullopt},
      {"We will ship it on Friday", std::nullopt},
      {"Привет, как дела у тебя сегодня", K::non_english},
      {"We met at the café near the station", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_transcript_line(c.line), c.reason) << c.line;
}

TEST(PolishText, BatchesBudgetsGrammarAndReplies) {
  const TokenCounter hundred = [](std::string_view s) -> std::uint64_t { return s.starts_with("big") ? 600 : 100; };
  using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(batch_by_tokens(std::vector<std::string>(10, "x"), 512, hundred), (Ranges{{0, 5}, {5, 10}}));
  // A line of 600 tokens is over the budget by itself, yet it is not dropped. It gets a batch of
  // its own and closes the batch before it.
  EXPECT_EQ(batch_by_tokens({"a", "big", "c"}, 512, hundred), (Ranges{{0, 1}, {1, 2}, {2, 3}}));
  EXPECT_EQ(batch_by_tokens({}, 512, hundred), Ranges{});
  // Even a budget of 0 puts one line in each batch, so batching still moves forward and loses no
  // line.
  EXPECT_EQ(batch_by_tokens({"a", "b"}, 0, [](std::string_view) { return 9u; }), (Ranges{{0, 1}, {1, 2}}));
  // The expected values fit one and a half times the input tokens plus 8 for each line: 300 + 32 =
  // 332, 750 + 160 = 910 and 768 + 240 = 1008. The last would come to 1740 and is held at 1024.
  EXPECT_EQ(polish_token_budget(200, 4), 332u);
  EXPECT_EQ(polish_token_budget(500, 20), 910u);
  EXPECT_EQ(polish_token_budget(512, 30), 1008u);
  EXPECT_EQ(polish_token_budget(1000, 30), 1024u);

  // The root rule demands one numbered line for each input, in order, and the text needs at least
  // one character and cannot hold a line feed. The model therefore can neither skip a line nor add
  // one unless it is stopped early.
  EXPECT_EQ(build_line_grammar(2),
            "root ::= l1 l2\nl1 ::= \"1: \" text \"\\n\"\nl2 ::= \"2: \" text \"\\n\"\ntext ::= [^\\n]+\n");
  EXPECT_EQ(build_line_grammar(0), build_line_grammar(1));
  EXPECT_EQ(kPolishSystemPrompt.size(), 1299u);
  // White space inside a line is evened out before numbering, since each input has to stay on a
  // single line of the prompt.
  EXPECT_EQ(build_polish_prompt({" a  b ", "c"}).text(),
            build_chat_frame(kPolishSystemPrompt, "Lines:\n1: a b\n2: c\n").text());

  // The first answer for a number wins, so "again" is ignored. A copied time stamp, a speaker
  // label and the carriage return are cut away. Lines without a number, and the numbers 0 and 4,
  // fall outside 1 to 3 and are skipped.
  auto slots =
      parse_numbered_reply("2: [00:05] You: Right, let's start.\r\n2: again\n 3:\nx: y\n0: zero\n4: out\n1:", 3);
  EXPECT_EQ(slots, (std::vector<std::optional<std::string>>{"", "Right, let's start.", ""}));
  // The second number has twenty digits and does not fit in 64 bits; it must be passed over
  // instead of wrapping into a valid slot. Slot 2 then holds nothing, which differs from the empty
  // string of a line that was returned without text.
  EXPECT_EQ(parse_numbered_reply("1: them: hi\n99999999999999999999: big", 2),
            (std::vector<std::optional<std::string>>{"hi", std::nullopt}));

  const std::vector<std::string> inputs = {"um so we uh start now", "It is not ready", "Keep  this", "gone"};
  auto lines = match_polished_lines({4, 7, 9, 11}, inputs, "1: We start now.\n2: It is ready.\n3: Keep this\n");
  EXPECT_EQ(lines[0], (PolishedLine{"We start now.", 4, true, std::nullopt}));
  // A rejected answer is replaced by the original wording, so a faulty reply cannot change what
  // was said.
  EXPECT_EQ(lines[1], (PolishedLine{"It is not ready", 7, false, KeptReason::negation_changed}));
  // Only the white space differs from the input, so the line counts as neither changed nor kept
  // for a reason, though the tidied text is used.
  EXPECT_EQ(lines[2], (PolishedLine{"Keep this", 9, false, std::nullopt}));
  EXPECT_EQ(lines[3], (PolishedLine{"gone", 11, false, KeptReason::not_returned}));
  auto empty = match_polished_lines({0}, {"we go"}, "1:");
  // The number came back with no text after it, which is reported apart from a number that did not
  // come back at all.
  EXPECT_EQ(empty[0].kept, KeptReason::empty);
}

TEST(LineChecks, Table) {
  using K = KeptReason;
  struct Case {
    const char* input;
    const char* candidate;
    std::optional<KeptReason> reason;
  };
  // The number check runs one way: "five" may become "5", but a digit in the input must still be
  // there as a digit. Of ten words one may be lost and two may not. One new word beside nine is
  // refused when it is "extra" and passes when it is "should". When the input is all filler, a new
  // word is refused as well.
  const Case cases[] = {
      {"I don't think so", "I do not think so.", std::nullopt},
      {"We need five people", "We need 5 people.", K::number_lost},
      {"We need 5 people", "We need five people.", K::number_lost},
      {"Call me at 5, not 6", "Call me at 5.", K::number_lost},
      {"It is not ready", "It is ready.", K::negation_changed},
      {"It isn't ready", "It is not ready.", std::nullopt},
      {"um so we uh start now", "We start now.", std::nullopt},
      {"we're gonna ship it", "We are going to ship it.", std::nullopt},
      {"ab ac ad ae af ag ax ai aj ak", "ab ac ad ae af ag ax ai aj", std::nullopt},
      {"ab ac ad ae af ag ax ai aj ak", "ab ac ad ae af ag ax ai", K::words_lost},
      {"ba bb bc bd be bf bg bh bi", "ba bb bc bd be bf bg bh bi extra", K::words_added},
      {"ba bb bc bd be bf bg bh bi", "ba bb bc bd be bf bg bh bi should", std::nullopt},
      {"um, yeah", "Pizza.", K::words_added},
      {"I don’t know", "I don't know", std::nullopt},
      {"ok", "   ", K::empty},
  };
  for (const auto& c : cases) EXPECT_EQ(check_polished_line(c.input, c.candidate), c.reason) << c.input;
  // Contractions are split so that "don't" and "do not" compare equal, and "'s" and "'re" are
  // dropped. "can't" and "won't" leave the stems "ca" and "wo", which are no words but still give
  // the "not" that the negation count needs. The colon stays inside 5:30.
  EXPECT_EQ(comparison_words("Don't 'Cause, John's we're 5:30, can't won't"),
            (std::vector<std::string>{"do", "not", "because", "john", "we", "5:30", "ca", "not", "wo", "not"}));
  // Fillers of several words, such as "i mean" and "kind of", are removed as a unit along with
  // single ones such as "so".
  EXPECT_EQ(drop_filler_words({"i", "mean", "you", "know", "so", "it", "kind", "of", "works"}),
            (std::vector<std::string_view>{"it", "works"}));
  // The four are "no", the "not" split from "can't", "never" and the last "not".
  EXPECT_EQ(count_negations(comparison_words("no, I can't and never not")), 4u);
}

TEST(LineChecks, LengthBounds) {
  // Fillers carry the length, so only the length check can fail: an input of 100 characters.
  auto line = [](int fillers, bool wide) {
    // The length is 3 * fillers + 4, and wide adds one space. That moves the length by a single
    // character without changing the words, so both sides of each bound can be reached: 32 fillers
    // give 96 + 4 = 100.
    std::string s;
    for (int i = 0; i < fillers; ++i) s += "um ";
    return s + (wide ? " gone" : "gone");
  };
  const std::string input = line(32, false);
  ASSERT_EQ(input.size(), 100u);
  // Against an input of 100 both bounds are inclusive: 35 and 130 pass, while 34 and 131 fail.
  EXPECT_EQ(check_polished_line(input, line(10, false)), KeptReason::too_short);  // 34 characters
  EXPECT_EQ(check_polished_line(input, line(10, true)), std::nullopt);            // 35
  EXPECT_EQ(check_polished_line(input, line(42, false)), std::nullopt);           // 130
  EXPECT_EQ(check_polished_line(input, line(42, true)), KeptReason::too_long);    // 131
}

// ---------------------------------------------------------------------------------------------------
ExtractionRequest request() {
  // Shared by the extraction prompt checks. Nearly every field has stray white space or a blank or
  // repeated entry, so the expected texts below also show what gets trimmed, skipped or merged.
  ExtractionRequest r;
  r.classes = {{"person", " A human. "}, {"project", "  "}};
  r.relations = {{"works_at", "Employment", "person → organization"}, {"knows", "", ""}, {"leads", " Leads ", ""}};
  r.attributes = {" task.due_date (date): when "};
  r.source = MeetingSource{" Kickoff ", {" Talin ", "", "ana", "ANA"}, " Zoom "};
  r.known = {{"person", "Ana"}, {"organization", "Acme"}, {"person", "Teo"}};
  r.text = "  [00:10] you: hello\n\n \n";
  r.document_date = "2026-05-03";
  return r;
}

TEST(ExtractionPrompt, SystemAndUserTurns) {
  const std::string system = build_extraction_system_prompt(request());
  // A class with a blank description keeps its colon and the space after it.
  EXPECT_NE(system.find("Entity types (use these keys when one fits):\n- person: A human.\n- project: \n\n"
                        "Relation types (use these keys when one fits). The part in brackets"),
            std::string::npos);
  // A relation without a signature loses the brackets, and one without a description also loses
  // its colon, so "knows" stands alone on its line.
  EXPECT_NE(system.find("do not reverse the relation.\n- works_at (person → organization): Employment\n- knows\n"
                        "- leads: Leads\n\nAttributes (a fact"),
            std::string::npos);
  EXPECT_NE(system.find("\"task.due_date\"):\n- task.due_date (date): when\n\nRules:\n1. Use only"), std::string::npos);
  EXPECT_NE(system.find("leave them out.\n11. The document date is 2026-05-03. Turn relative dates such as \"last "
                        "March\" into absolute ones from it.\n\nExample.\nText:\n"),
            std::string::npos);
  EXPECT_TRUE(system.ends_with("\"confidence\":0.90,\"quote\":\"...\"}]}"));

  ExtractionRequest bare;
  bare.source = DictationSource{};
  const std::string s2 = build_extraction_system_prompt(bare);
  // Without attributes that whole section disappears. Without relations the sentence that explains
  // the bracketed part goes too, and only the heading's first sentence stays.
  EXPECT_NE(s2.find("when one fits):\n\nRelation types (use these keys when one fits).\n\nRules:"), std::string::npos);
  // An empty date must change the wording of rule 11, since relative dates cannot be worked out
  // without a date to start from.
  EXPECT_NE(s2.find("11. The document date is unknown. Write only dates the text spells out.\n\nExample."),
            std::string::npos);

  // The source line lists the people as given, less the blank one. In the list of recorded names
  // they join the known persons, where "ana", "ANA" and "Ana" merge into one entry spelled "Ana".
  // The text loses its trailing blank lines but keeps the indentation of its first line.
  EXPECT_EQ(build_extraction_user_turn(request()),
            "Source: meeting \"Kickoff\" with Talin, ana, ANA in Zoom\nDocument date: 2026-05-03\n"
            "Already recorded from earlier parts of this source:\n  person: Talin, Ana, Teo\n  organization: Acme\n"
            "If the text below refers to one of these, write that exact name and type. If it is a different thing, "
            "name it as the text does; do not force it onto this list.\nText:\n  [00:10] you: hello");
  // With no date and no known names, both lines are left out instead of being written empty.
  EXPECT_EQ(build_extraction_user_turn(bare), "Source: dictation\nText:\n");
  bare.source = NoteSource{"  "};
  // A note shows its title in quotation marks even when it is blank, while a meeting or an outline
  // without a title shows none.
  EXPECT_TRUE(build_extraction_user_turn(bare).starts_with("Source: note \"\"\n"));
  bare.source = MeetingOutlineSource{};
  EXPECT_TRUE(build_extraction_user_turn(bare).starts_with("Source: meeting outline\n"));
  bare.source = MeetingSource{};
  EXPECT_TRUE(build_extraction_user_turn(bare).starts_with("Source: meeting\n"));

  // 400 four-character names keep 200; a first name of 1199 characters leaves the block out.
  ExtractionRequest many;
  // Adding 1000 and cutting the first digit pads the number to three places, so all names have
  // four characters, from n000 to n399, and cost the same.
  for (int i = 0; i < 400; ++i) many.known.push_back({"person", "n" + std::to_string(1000 + i).substr(1)});
  const std::string u = build_extraction_user_turn(many);
  // Both results fit a bound of 1200 characters with two more counted for each name: 200 * (4 + 2)
  // = 1200, and 1199 + 2 = 1201 is one too many.
  EXPECT_NE(u.find("n199\n"), std::string::npos);
  EXPECT_EQ(u.find("n200"), std::string::npos);
  many.known = {{"person", std::string(1199, 'x')}};
  EXPECT_EQ(build_extraction_user_turn(many).find("Already recorded"), std::string::npos);

  // The prefix holds only the vocabulary and date: the framing around the two halves.
  const ExtractionPrompt p = build_extraction_prompt(request());
  // The saved model state is reused for later texts with the same prefix, so anything that varies
  // with the source or the text has to stay in the suffix.
  EXPECT_EQ(p.prefix.text(), "<|im_start|>system\n" + system + "<|im_end|>\n<|im_start|>user\n");
  EXPECT_EQ(p.suffix.text(),
            build_extraction_user_turn(request()) + "<|im_end|>\n<|im_start|>assistant\n<think></think>");
}

// Ends with a comma and leaves the object open, so each case can add its own facts and choose
// where the reply breaks off.
const std::string kEntities =
    R"({"entities":[{"name":"Ana","type":"person","specific_type":"lead"},{"name":"Acme","type":"organization"}],)";
const std::string kFact1 =
    R"({"subject":"Ana","predicate":"works_at","object":"Acme","value":null,"valid_from":"2024","valid_to":null,"confidence":0.90,"quote":"Ana, at Acme."})";
// The braces inside the quote are deliberate: looking for the end of an item must not be misled by
// braces within a string.
const std::string kFact2 =
    R"({"subject":"Ana","predicate":"role","object":null,"value":"CTO","valid_from":null,"valid_to":"unknown","confidence":1,"quote":"CTO {x}"})";

TEST(ExtractionReply, LenientItemsAndSalvage) {
  auto whole = parse_extraction_reply(kEntities + R"("facts":[)" + kFact1 + "," + kFact2 + "]}", false);
  ASSERT_TRUE(whole.has_value()) << whole.error().message();
  EXPECT_EQ(whole->entities.size(), 2u);
  // A missing specific type reads as empty, whereas an explicit null in the same place makes the
  // item malformed, as the mixed reply below shows.
  EXPECT_EQ(whole->entities[1].specific_type, "");
  ASSERT_EQ(whole->facts.size(), 2u);
  EXPECT_EQ(whole->facts[1].confidence, 1.0f);
  EXPECT_EQ(whole->facts[1].object, std::nullopt);
  EXPECT_FALSE(whole->salvaged);

  // Malformed items are counted and dropped; duplicate keys take the later value.
  auto mixed = parse_extraction_reply(
      R"({"entities":[null,{"name":"X","type":"t","specific_type":null},{"name":"A","name":"B","type":"t"}],)"
      R"("facts":[{"subject":"a","predicate":"p","value":3,"confidence":0.5,"quote":"q"},)"
      R"({"subject":"a","predicate":"p","confidence":"0.9","quote":"q"},{"subject":"a","predicate":"p","confidence":0.5},)"
      R"({"subject":"a","predicate":"p","confidence":2.5,"quote":"q","extra":[1]}],"other":1})",
      false);
  ASSERT_TRUE(mixed.has_value());
  // The five are the null entity, the entity with a null specific type, the fact with a number as
  // value, the one with its confidence in quotation marks and the one without a quote.
  EXPECT_EQ(mixed->malformed_items, 5u);
  ASSERT_EQ(mixed->entities.size(), 1u);
  EXPECT_EQ(mixed->entities[0].name, "B");
  ASSERT_EQ(mixed->facts.size(), 1u);
  // The reader passes on a confidence above 1 as it stands, so code using the facts cannot rely on
  // a range of 0 to 1 from here.
  EXPECT_EQ(mixed->facts[0].confidence, 2.5f);
  // A confidence beyond a double is a fault of the reply, not an infinite confidence.
  const std::string huge = R"({"entities":[],"facts":[{"subject":"a","predicate":"p","confidence":1e999,"quote":"q"}]})";
  // find counts from 0 and the column from 1, so adding the five characters of 1e999 gives the
  // column of its last digit.
  EXPECT_EQ(parse_extraction_reply(huge, false).error(),
            LlmError::bad_output("number out of range at line 1 column " + std::to_string(huge.find("1e999") + 5)));
  // A document of the wrong shape gives an empty result and no error, and an entities value that
  // is not a list adds nothing to the malformed count.
  EXPECT_EQ(parse_extraction_reply("[1,2]", false)->entities.size(), 0u);
  EXPECT_EQ(parse_extraction_reply(R"({"entities":{}})", false)->malformed_items, 0u);

  // Cut inside the third fact: both whole facts and all entities, salvaged.
  const std::string cut = kEntities + R"("facts":[)" + kFact1 + "," + kFact2 + R"(,{"subject":"Teo","predicate":"kno)";
  // The second argument says that the reply was stopped at the token cap, and only then may a
  // broken text be repaired. The same text with false, below, is an error.
  auto salvaged = parse_extraction_reply(cut, true);
  ASSERT_TRUE(salvaged.has_value()) << salvaged.error().message();
  EXPECT_TRUE(salvaged->salvaged);
  EXPECT_EQ(salvaged->facts.size(), 2u);
  EXPECT_EQ(salvaged->entities.size(), 2u);
  // The fact that was cut off is discarded before the items are read, so it does not count as
  // malformed.
  EXPECT_EQ(salvaged->malformed_items, 0u);
  auto not_cut = parse_extraction_reply(cut, false);
  EXPECT_EQ(not_cut.error().detail(), "EOF while parsing a string at line 1 column " + std::to_string(cut.size()));
  // Cut inside the entities: no facts.
  auto early = parse_extraction_reply(R"({"entities":[{"name":"A","type":"t"},{"name":"B)", true);
  ASSERT_TRUE(early.has_value());
  // The repair ends after the brace that closes "A". The half-written second entity is lost, and
  // no facts list is needed for the reply to read.
  EXPECT_EQ(early->entities.size(), 1u);
  EXPECT_TRUE(early->facts.empty());
  // No brace at all.
  auto none = parse_extraction_reply(R"({"entities":[)", true);
  EXPECT_TRUE(none.error().detail().starts_with("cut output has no whole item to keep: EOF while parsing"));
  // Trailing text: an error without the cap, the whole document with it.
  const std::string trailing = R"({"entities":[],"facts":[]} and more)";
  EXPECT_TRUE(parse_extraction_reply(trailing, false).error().detail().starts_with("trailing characters"));
  auto repaired = parse_extraction_reply(trailing, true);
  ASSERT_TRUE(repaired.has_value());
  EXPECT_TRUE(repaired->salvaged);
  // A reply that reads as it stands is not marked as salvaged, even when the cap was reached.
  EXPECT_FALSE(parse_extraction_reply(R"({"entities":[],"facts":[]})", true)->salvaged);
  // The last brace inside a string value: the brace before it is used.
  EXPECT_EQ(salvage_cut_reply(kEntities + R"("facts":[)" + kFact1 + R"(,{"subject":"a}b)"),
            kEntities + R"("facts":[)" + kFact1 + "]}");
}

// ---------------------------------------------------------------------------------------------------
TEST(Retype, PromptGrammarAndReader) {
  EXPECT_EQ(kRetypeSystemPrompt.size(), 439u);
  std::vector<RetypeRecord> records = {
      {" Ana ",
       " the lead ",
       {"f1", " f2 ", "f3", "f4", "f5", "f6"},
       {{"person", "Person"}, {"org_unit", "Team"}, {"x", " "}}},
      {"Acme", "  ", {}, {}},
  };
  // Only the first four facts are shown. A candidate's label follows its key only when it adds
  // something: "Person" matches its key apart from case, and a blank label is dropped. A blank
  // second name leaves out the "called" part.
  EXPECT_EQ(build_retype_prompt(records).text(),
            build_chat_frame(kRetypeSystemPrompt,
                             "Record 0: \"Ana\", called \"the lead\"\n  - f1\n  - f2\n  - f3\n  - f4\n"
                             "  candidates: person, org_unit (Team), x\nRecord 1: \"Acme\"\n  candidates: \n")
                .text());
  // Keys go into the grammar as literals, so those with capitals, hyphens, spaces, accented
  // letters or a leading digit are left out and only ok_2 survives. "null" is a choice for every
  // record, which keeps the rule valid when no candidate is left.
  EXPECT_EQ(build_items_grammar({{"person", "organization"}, {}, {"Bad", "a-b", "a b", "9x", "é", "ok_2"}}),
            "root ::= \"{\\\"items\\\":[\" r0 \",\" r1 \",\" r2 \"]}\"\n"
            "r0 ::= \"{\\\"i\\\":0,\\\"choice\\\":\" c0 \",\\\"confidence\\\":\" conf \",\\\"reason\\\":\" str \"}\"\n"
            "c0 ::= \"\\\"person\\\"\" | \"\\\"organization\\\"\" | \"null\"\n"
            "r1 ::= \"{\\\"i\\\":1,\\\"choice\\\":\" c1 \",\\\"confidence\\\":\" conf \",\\\"reason\\\":\" str \"}\"\n"
            "c1 ::= \"null\"\n"
            "r2 ::= \"{\\\"i\\\":2,\\\"choice\\\":\" c2 \",\\\"confidence\\\":\" conf \",\\\"reason\\\":\" str \"}\"\n"
            "c2 ::= \"\\\"ok_2\\\"\" | \"null\"\n"
            "conf ::= \"0.\" [0-9] [0-9] | \"1.0\"\n"
            "str ::= \"\\\"\" char+ \"\\\"\"\n"
            "char ::= [^\"\\\\\\x00-\\x1F] | \"\\\\\" ([\"\\\\/bfnrt] | \"u\" [0-9a-fA-F] [0-9a-fA-F] [0-9a-fA-F] "
            "[0-9a-fA-F])\n");
  auto ok = parse_retype_reply(
      R"( {"items":[{"i":0,"choice":"person","confidence":0.9},{"i":1,"choice":null,"confidence":1,"reason":"r","x":2}]} )",
      2);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ((*ok)[0], (RetypeChoice{"person", 0.9f, ""}));
  // An unknown key in an item is ignored, and a missing reason, as in the first item, reads as
  // empty.
  EXPECT_EQ((*ok)[1], (RetypeChoice{std::nullopt, 1.0f, "r"}));
  // The count is right but the order is not, and the reply is refused. Choices are matched to
  // records by position, so a swapped pair would give each record the other's type.
  EXPECT_EQ(parse_retype_reply(R"({"items":[{"i":1,"confidence":0.5},{"i":0,"confidence":0.5}]})", 2).error(),
            LlmError::bad_output("expected 2 items in order, got 2"));
  EXPECT_EQ(parse_retype_reply("{}", 1).error(), LlmError::bad_output("expected 1 items in order, got 0"));
  EXPECT_TRUE(
      parse_retype_reply(R"({"items":[{"i":0}]})", 1).error().detail().starts_with("missing field `confidence`"));
  // The index cannot be negative, so -1 is refused by its type before the order is checked; the
  // twenty-digit index below is refused as out of range.
  EXPECT_TRUE(
      parse_retype_reply(R"({"items":[{"i":-1,"confidence":0.5}]})", 1).error().detail().starts_with("invalid type"));
  EXPECT_TRUE(parse_retype_reply(R"({"items":[]} x)", 0).error().detail().starts_with("trailing characters"));
  EXPECT_TRUE(parse_retype_reply(R"({"items":[{"i":99999999999999999999,"confidence":0.5}]})", 1)
                  .error()
                  .detail()
                  .starts_with("number out of range"));
}

TEST(Adjudicate, PromptGrammarAndReader) {
  EXPECT_EQ(kAdjudicationSystemPrompt.size(), 944u);
  EXPECT_EQ(format_pair_side('A', {" Ana ", "", {}}), "A: \"Ana\" ()\n  (no recorded facts)\n");
  // Four of the five facts are kept. The blank one still uses up a place and prints as an empty
  // entry, so "5" is the one left out.
  EXPECT_EQ(format_pair_side('B', {"Ana", "person", {"1", " ", "3", "4", "5"}}),
            "B: \"Ana\" (person)\n  - 1\n  - \n  - 3\n  - 4\n");
  // A line feed inside a fact is passed through as it is, so one fact can run over several lines
  // of the prompt.
  EXPECT_EQ(build_adjudication_prompt({{{"a", "t", {}}, {"b", "t", {"x\ny"}}}}).text(),
            build_chat_frame(kAdjudicationSystemPrompt,
                             "Pair 0:\nA: \"a\" (t)\n  (no recorded facts)\nB: \"b\" (t)\n  - x\ny\n")
                .text());
  // The index is fixed in each rule, so the model can only fill in the verdict and the confidence.
  // The confidence has two decimals, from 0.00 to 0.99, or is exactly 1.0.
  EXPECT_EQ(build_verdicts_grammar(3),
            "root ::= \"{\\\"verdicts\\\":[\" v0 \",\" v1 \",\" v2 \"]}\"\n"
            "v0 ::= \"{\\\"i\\\":0,\\\"verdict\\\":\" verdict \",\\\"confidence\\\":\" conf \"}\"\n"
            "v1 ::= \"{\\\"i\\\":1,\\\"verdict\\\":\" verdict \",\\\"confidence\\\":\" conf \"}\"\n"
            "v2 ::= \"{\\\"i\\\":2,\\\"verdict\\\":\" verdict \",\\\"confidence\\\":\" conf \"}\"\n"
            "verdict ::= \"\\\"same\\\"\" | \"\\\"different\\\"\" | \"\\\"unsure\\\"\"\n"
            "conf ::= \"0.\" [0-9] [0-9] | \"1.0\"\n");
  EXPECT_TRUE(build_verdicts_grammar(2).starts_with("root ::= \"{\\\"verdicts\\\":[\" v0 \",\" v1 \"]}\"\n"));
  auto two = parse_adjudication_reply(
      R"({"verdicts":[{"i":0,"verdict":"same","confidence":0.9},{"i":1,"verdict":"unsure","confidence":0.5}]})", 3);
  // Two good verdicts for three pairs refuse the whole reply; no partial result is handed back.
  EXPECT_EQ(two.error(), LlmError::bad_output("expected 3 verdicts in order, got 2"));
  EXPECT_TRUE(parse_adjudication_reply(R"({"verdicts":[{"i":0,"verdict":"maybe","confidence":0.9}]})", 1)
                  .error()
                  .detail()
                  .starts_with("unknown variant `maybe`"));
  EXPECT_TRUE(parse_adjudication_reply(R"({"verdicts":[{"i":0,"verdict":"same"}]})", 1)
                  .error()
                  .detail()
                  .starts_with("missing field `confidence`"));
  // A repeated key is an error here, unlike in the extraction reader, where the later value wins.
  EXPECT_TRUE(parse_adjudication_reply(R"({"verdicts":[{"i":0,"i":0,"verdict":"same","confidence":1}]})", 1)
                  .error()
                  .detail()
                  .starts_with("duplicate field `i`"));
  auto one = parse_adjudication_reply(R"({"verdicts":[{"i":0,"verdict":"different","confidence":0.75}]})", 1);
  ASSERT_TRUE(one.has_value());
  // 0.75 has an exact binary form, so comparing the float for equality is sound.
  EXPECT_EQ((*one)[0], (AdjudicationVerdict{0, Verdict::different, 0.75f}));
}

}  // namespace
}  // namespace kivo::llm
