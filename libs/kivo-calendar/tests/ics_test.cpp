/*
 * Runs literal calendar text through parse_ics and checks the returned tree: names, parameters,
 * values, nesting and error texts. Tables of short inputs pin single rules of folding, quoting and
 * escaping; two larger tests build a million nested components and mutate a seed feed at random.
 * Where nested components matter, the tests walk the parsed root with descendants_named, so the
 * parser and the walk are checked together. The tests share no state and need no order.
 */
#include "kivo/calendar/ics.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kivo::calendar {
namespace {

// Keeps the order of the walk, so comparing the result checks order as well as membership. A
// component without a UID adds an empty string, which keeps one entry per component found.
std::vector<std::string> names_of(const IcsComponent& root, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& c : descendants_named(root, name)) {
    out.push_back(c.property("UID") ? c.property("UID")->value : "");
  }
  return out;
}

TEST(IcsReader, UnfoldsLinesWhateverTheirEndings) {
  struct Case {
    const char* text;
    const char* expected;  // value of the first property named X
  };
  const Case cases[] = {
      {"X:abc\r\n", "abc"},       {"X:abc\n", "abc"}, {"X:a\rb\r\n", "a\rb"},  // a CR inside a line stays
      {"X:ab\r\n c\r\n", "abc"},                                               // folded with a space
      {"X:ab\n\tc\n", "abc"},                                                  // folded with a tab
      {"X:ab\n  c\n", "ab c"},                                                 // only one blank removed
      {"X:ab\n\n c\n", "abc"},                                                 // an empty line does not break the fold
      {"X:ab\r\n\r\n c", "abc"},   // nor an empty CRLF line; no final line feed
      {"X;P=\"a:b;c\":v\n", "v"},  // colon and semicolon inside quotes
      {"X:v:w;z\n", "v:w;z"},      // value kept as written after the first colon
  };
  for (const auto& c : cases) {
    auto root = parse_ics(c.text);
    // The two ASSERTs stop before a failed result or a null property is dereferenced.
    ASSERT_TRUE(root.has_value()) << c.text;
    ASSERT_NE(root->property("X"), nullptr) << c.text;
    EXPECT_EQ(root->property("X")->value, c.expected) << c.text;
  }
}

TEST(IcsReader, NamesAndParameters) {
  auto root = parse_ics(
      " x-first:1\n"
      "begin:vcalendar\n"
      "begin:vevent\n"
      "dtstart;tzid=Europe/Berlin:20240101T090000\n"
      "ATTENDEE;CN=\"Doe, Jane\";ROLE=REQ-PARTICIPANT:mailto:jane@example.com\n"
      "X;P=\"a\",\"b\":v\n"
      "Y;Q=\"\"q\"\";R;=e:v\n"
      "Z;Q=\"lone:v\n"
      ";P=1:nameless\n"
      "NOCOLON\n"
      "end:vevent\n"
      "end:VCALENDAR\n");
  ASSERT_TRUE(root.has_value());
  ASSERT_NE(root->property("X-FIRST"), nullptr);  // first line begins with a blank: its own line
  ASSERT_EQ(root->children.size(), 1u);
  const IcsComponent& cal = root->children[0];
  // The feed opens this with "vcalendar" and closes it with "VCALENDAR": matching ignores case,
  // and the stored name is upper case.
  EXPECT_EQ(cal.name, "VCALENDAR");
  ASSERT_EQ(cal.children.size(), 1u);
  const IcsComponent& ev = cal.children[0];
  EXPECT_EQ(ev.name, "VEVENT");
  ASSERT_EQ(ev.properties.size(), 4u);  // Z (odd quotes), the nameless line and NOCOLON are ignored

  const IcsProperty& dt = ev.properties[0];
  EXPECT_EQ(dt.name, "DTSTART");
  ASSERT_EQ(dt.params.size(), 1u);
  // The parameter name is upper-cased, but its value keeps the case it was written in.
  EXPECT_EQ(dt.params[0], (IcsParam{"TZID", "Europe/Berlin"}));

  const IcsProperty& att = ev.properties[1];
  ASSERT_EQ(att.params.size(), 2u);
  EXPECT_EQ(att.params[0], (IcsParam{"CN", "Doe, Jane"}));
  EXPECT_EQ(att.params[1], (IcsParam{"ROLE", "REQ-PARTICIPANT"}));
  EXPECT_EQ(att.value, "mailto:jane@example.com");

  // Quotes are trimmed at the two ends of the whole value, so "a","b" becomes a","b with its inner
  // quotes and comma intact. Both ends of ""q"" lose two quotes, leaving q below.
  EXPECT_EQ(ev.properties[2].params[0].value, "a\",\"b");
  const IcsProperty& y = ev.properties[3];
  ASSERT_EQ(y.params.size(), 2u);  // the piece without '=' is dropped
  EXPECT_EQ(y.params[0], (IcsParam{"Q", "q"}));
  // An equals sign is enough to make a parameter: "=e" is kept with an empty name, while "R" is
  // not kept.
  EXPECT_EQ(y.params[1], (IcsParam{"", "e"}));
}

TEST(IcsReader, NestingFailuresAndTheWalk) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Three ways nesting can fail: an END at the root, an END for another component, and input that
  // stops inside one. The messages show the upper-cased name even for "vevent".
  const Case failures[] = {
      {"END:VCALENDAR\n", "the feed could not be read: END with no BEGIN"},
      {"BEGIN:VCALENDAR\nEND:VEVENT\n", "the feed could not be read: END:VEVENT closes BEGIN:VCALENDAR"},
      {"BEGIN:VCALENDAR\nBEGIN:vevent\n", "the feed could not be read: BEGIN:VEVENT was never closed"},
  };
  for (const auto& c : failures) {
    auto r = parse_ics(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().kind, FeedError::Kind::unreadable);
    EXPECT_EQ(r.error().message(), c.error);
  }

  // Empty input is a success that yields a bare root, not an error.
  auto empty = parse_ics("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->properties.empty());
  EXPECT_TRUE(empty->children.empty());

  // Event a holds an alarm and event b, c is a's sibling, the second calendar is empty, and d
  // stands outside both calendars.
  auto root = parse_ics(
      "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:a\nBEGIN:VALARM\nUID:alarm\nEND:VALARM\n"
      "BEGIN:VEVENT\nUID:b\nEND:VEVENT\nEND:VEVENT\nBEGIN:VEVENT\nUID:c\nEND:VEVENT\nEND:VCALENDAR\n"
      "BEGIN:VCALENDAR\nEND:VCALENDAR\n"
      "BEGIN:VEVENT\nUID:d\nEND:VEVENT\n");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->children.size(), 3u);
  // A component comes before those nested in it, and the walk then moves on to its siblings, which
  // gives document order.
  EXPECT_EQ(names_of(*root, "VEVENT"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(names_of(*root, "VALARM"), (std::vector<std::string>{"alarm"}));
  // Starting at event a finds b alone: the component the walk starts from is not part of its own
  // result.
  EXPECT_EQ(names_of(root->children[0].children[0], "VEVENT"), (std::vector<std::string>{"b"}));
}

TEST(IcsReader, UnescapesText) {
  // A backslash before an ordinary character is dropped and the character stays; a backslash with
  // nothing after it is kept.
  const std::pair<const char*, const char*> cases[] = {
      {"a\\nb\\Nc", "a\nb\nc"}, {"a\\,b\\;c\\:d", "a,b;c:d"}, {"a\\\\b", "a\\b"},
      {"end\\", "end\\"},       {"plain", "plain"},           {"\\x", "x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(unescape_ics_text(in), out) << in;
}

TEST(IcsReader, DeepNestingAtTheSizeCapNeitherCrashesNorRecurses) {
  const size_t depth = 1'000'000;
  std::string text;
  text.reserve(32u << 20);
  for (size_t i = 0; i < depth; ++i) text += "BEGIN:VEVENT\r\n";
  for (size_t i = 0; i < depth; ++i) text += "END:VEVENT\r\n";
  text += "X:";
  // The nesting takes 14 + 12 bytes per level, 26,000,000 in all. The filler leaves two bytes for
  // the last line ending, so the text ends one byte short of 32 MiB.
  text.append((32u << 20) - 1 - text.size() - 2, 'x');
  text += "\r\n";
  ASSERT_EQ(text.size(), (32u << 20) - 1);
  auto root = parse_ics(text);
  ASSERT_TRUE(root.has_value());
  size_t seen = 0;
  // The walk has to cope with this depth too, and so does the destruction of the tree when root
  // goes out of scope.
  for (const auto& c : descendants_named(*root, "VEVENT")) {
    (void)c;
    ++seen;
  }
  EXPECT_EQ(seen, depth);
  // The same nesting left open fails cleanly.
  text.resize(depth * 14);
  // One BEGIN line with its CRLF is 14 bytes, so the shortened text holds exactly the million
  // openings.
  auto open = parse_ics(text);
  ASSERT_FALSE(open.has_value());
  // The cause is the bare reason, without the prefix that message() puts before it.
  EXPECT_EQ(open.error().cause, "BEGIN:VEVENT was never closed");
}

TEST(IcsReader, MutatedFeedsNeverCrash) {
  const std::string seed =
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:1\r\nDTSTART;TZID=\"A;B\":20240101T090000\r\n"
      "SUMMARY:Weekly\\, sync\r\n RRULE:FREQ=WEEKLY\r\nATTENDEE;CN=\"X\":mailto:x@y\r\n"
      "END:VEVENT\r\nEND:VCALENDAR\r\n";
  // Mostly characters with a meaning in the format, so that edits hit its syntax. The draw below
  // uses sizeof minus one to leave out the terminating NUL.
  const char alphabet[] = ":;\"=\r\n \tBEGINDV\\,";
  std::mt19937 rng(29);
  size_t parsed = 0;
  for (int round = 0; round < 5000; ++round) {
    std::string text = seed;
    const int edits = 1 + static_cast<int>(rng() % 8);
    // Erasing can empty the text, and the modulo by its size would then divide by zero.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0:
          text[at] = alphabet[rng() % (sizeof alphabet - 1)];
          break;
        case 1:
          text.erase(at, 1 + rng() % 4);
          break;
        default:
          // Copies up to 39 characters of the text to another place, which can duplicate or split
          // BEGIN and END lines.
          text.insert(at, text.substr(rng() % text.size(), rng() % 40));
          break;
      }
    }
    auto root = parse_ics(text);
    // Either outcome is accepted for a mutated feed; a failure must still be of the unreadable
    // kind.
    if (root) {
      ++parsed;
      for (const auto& c : descendants_named(*root, "VEVENT")) EXPECT_EQ(c.name, "VEVENT");
    } else {
      EXPECT_EQ(root.error().kind, FeedError::Kind::unreadable);
    }
  }
  // Guards against a run in which no round reached the walk.
  EXPECT_GT(parsed, 0u);
}

TEST(FeedErrors, Texts) {
  EXPECT_EQ(FeedError::unreadable("END with no BEGIN").message(), "the feed could not be read: END with no BEGIN");
  EXPECT_EQ(FeedError::fetch("http status: 404").message(), "the feed could not be fetched: http status: 404");
  EXPECT_EQ(FeedError::bad_address().message(), "the feed address must start with https://");
  EXPECT_EQ(FeedError::too_large().message(), "the feed is larger than 32 MB");
}

}  // namespace
}  // namespace kivo::calendar
