// The stored notes document: the fixed writer and the strict reader.
#include <gtest/gtest.h>

#include "kivo/llm/notes.hpp"

using namespace kivo::llm;

// Writes notes to JSON and reads JSON back, holding both directions to exact results. The first
// test compares the writer's whole output byte for byte and then feeds that same text to the
// reader, so a change made on one side alone shows up. The second runs a table of texts through
// the reader and checks whether each is read or refused; two of the readable forms, chosen by the
// start of the case name, are also compared with one expected value.
TEST(NotesDocument, WriterKeepsKeyOrderAndEscapes) {
  EXPECT_EQ(serialize_meeting_notes({}),
            R"({"summary":"","topics":[],"decisions":[],"action_items":[],"open_questions":[],"follow_ups":[]})");
  Notes n;
  // The accented letters are given as UTF-8 bytes and must come out unchanged, while the quotation
  // mark, the backslash and the line feed get escapes. The hex escape \xA9 ends before j because j
  // is no hex digit.
  n.summary = "He said \"go\" \\ now\nd\xC3\xA9j\xC3\xA0";
  n.topics = {"Budget"};
  n.action_items = {{ActionOwner::them, "Send the deck", std::string("Friday")}, {ActionOwner::you, "Call", {}}};
  n.follow_ups = {"x\x01"};
  const auto text = serialize_meeting_notes(n);
  EXPECT_EQ(
      text,
      "{\"summary\":\"He said \\\"go\\\" \\\\ now\\nd\xC3\xA9j\xC3\xA0\",\"topics\":[\"Budget\"],\"decisions\":[],"
      "\"action_items\":[{\"owner\":\"them\",\"task\":\"Send the deck\",\"due\":\"Friday\"},{\"owner\":\"you\","
      "\"task\":\"Call\",\"due\":null}],\"open_questions\":[],\"follow_ups\":[\"x\\u0001\"]}");
  EXPECT_EQ(deserialize_notes(text).value(), n);
}

TEST(NotesDocument, ReaderTable) {
  Notes expected;
  expected.summary = "s";
  expected.topics = {"t"};
  expected.action_items = {{ActionOwner::unknown, "task", {}}};
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"reverse order, extra key, line breaks",
       "\n{ \"follow_ups\" : [ ],\r\n\"open_questions\":[],\"extra\":{\"n\":[1,2]},\"action_items\":[{\"owner\":"
       "\"unknown\",\"task\":\"task\",\"x\":3}],\n\"decisions\":[],\"topics\":[\"t\"],\"summary\":\"s\"}\t ",
       true},
      {"array form", R"(["s",["t"],[],[["unknown","task",null]],[],[]])", true},
      {"due missing reads as absent",
       R"({"summary":"s","topics":["t"],"decisions":[],"action_items":[{"owner":"unknown","task":"task"}],"open_questions":[],"follow_ups":[]})",
       true},
      {"missing follow_ups", R"({"summary":"s","topics":["t"],"decisions":[],"action_items":[],"open_questions":[]})",
       false},
      {"topics twice",
       R"({"summary":"s","topics":[],"topics":["t"],"decisions":[],"action_items":[],"open_questions":[],"follow_ups":[]})",
       false},
      {"owner with a capital",
       R"({"summary":"s","topics":["t"],"decisions":[],"action_items":[{"owner":"You","task":"task"}],"open_questions":[],"follow_ups":[]})",
       false},
      {"topics null",
       R"({"summary":"s","topics":null,"decisions":[],"action_items":[],"open_questions":[],"follow_ups":[]})", false},
      {"trailing character",
       R"({"summary":"s","topics":["t"],"decisions":[],"action_items":[],"open_questions":[],"follow_ups":[]}x)",
       false},
      {"item with a repeated key",
       R"({"summary":"s","topics":["t"],"decisions":[],"action_items":[{"owner":"you","owner":"you","task":"a"}],"open_questions":[],"follow_ups":[]})",
       false},
      {"array of five", R"(["s",["t"],[],[],[]])", false},
      {"number in a list",
       R"({"summary":"s","topics":[1],"decisions":[],"action_items":[],"open_questions":[],"follow_ups":[]})", false},
      {"empty text", "", false},
  };
  for (const auto& c : cases) {
    auto r = deserialize_notes(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.name << (r ? "" : ": " + r.error());
    // The case name chooses the check: the contents are compared only when the name begins with
    // this word, so renaming the case also changes what is tested.
    if (r && std::string_view(c.name).starts_with("reverse")) {
      EXPECT_EQ(*r, expected) << c.name;
    }
    if (r && std::string_view(c.name).starts_with("array")) {
      EXPECT_EQ(*r, expected) << c.name;
    }
  }
}
