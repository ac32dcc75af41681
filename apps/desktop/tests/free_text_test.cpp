// The free texts the commands store, each held to the length a person could need in its field: a text
// of exactly that many characters is stored, one character more (and a megabyte) is refused with a
// sentence naming the field and its bound, and nothing is written, neither config.toml nor the
// database. Characters are counted, not bytes: every text here is of two-byte characters.
#include <functional>
#include <string>
#include <vector>

#include "command_fixture.hpp"

namespace kivo::desktop::testing {
namespace {

// `n` copies of one two-byte character, a different one for each row (U+00C0 onwards), so that no
// row's text is another's.
std::string chars(std::size_t row, std::size_t n) {
  // The test's table has 18 rows, so the characters run from U+00C0 to U+00D1. The encoding below
  // gives two bytes for U+0080 to U+07FF, which leaves plenty of room for more rows.
  const char32_t c = 0xC0 + static_cast<char32_t>(row);
  // UTF-8 by hand: the lead byte carries the bits above the low six, the second byte the low six.
  // Row 0 is U+00C0, where 0xC0 >> 6 is 3 and 0xC0 & 0x3F is 0, giving the bytes C3 80; row 1
  // gives C3 81.
  const std::string one{static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) out += one;
  return out;
}

// One field under test. `max` counts characters, and `refusal` is compared with the whole answer,
// so a change of wording or of the number in it fails the row.
struct Bounded {
  const char* label;
  const char* command;
  // A builder rather than ready arguments, because the test sends three texts through each row. It
  // puts the text in the field under test and fills the other arguments with short values, so that
  // the refusal can be laid to the one field.
  std::function<json(const std::string&)> args;
  std::size_t max;
  std::string refusal;
};

struct FreeTextBounds : CommandTest {
  // `meeting` is known beforehand because SetUp inserts that row with its id; the other three stay
  // 0 until SetUp has read them from the commands' answers.
  std::int64_t snippet = 0, meeting = 46, entity_type = 0, relation_type = 0;

  void SetUp() override {
    CommandTest::SetUp();
    window = "main";
    // The meeting is written straight into the table as a finished one, so that set_meeting_title
    // has a row to rename.
    exec(
        "INSERT INTO meetings (id, correlation_id, started_at, state, ended_at, title) VALUES (46, 'm46', "
        "datetime('now', '-1 day'), 'finished', datetime('now', '-1 day', '+30 minutes'), 'Standup')");
    ok("add_snippet", {{"phrase", "sign off"}, {"expansion", "Cheers"}});
    // The id is read back from the first entry of the list, so a snippet added earlier in this
    // set-up could be taken in its place.
    snippet = ok("list_snippets")[0]["id"].get<std::int64_t>();
    entity_type = ok("ontology_create_entity_type", {{"body", {{"key", "topic"}, {"label", "Topic"}}}})["id"];
    relation_type = ok("ontology_create_relation_type", {{"body", {{"key", "about"}, {"label", "About"}}}})["id"];
  }

  // What the commands may have written: config.toml and every stored free text.
  std::string stored() {
    // The snapshot is one string, so a single comparison covers the file and all five tables. It
    // is also searched for a text that should have been stored.
    std::string out = config_text();
    auto db = h->state->store.lock();
    // Ordering by id makes two snapshots of unchanged tables equal byte for byte. The title goes
    // through coalesce because in SQL joining a NULL gives NULL, which would lose the id of an
    // untitled meeting too.
    for (const char* sql : {"SELECT spoken || '|' || written FROM dictionary ORDER BY id",
                            "SELECT phrase || '|' || expansion FROM snippets ORDER BY id",
                            "SELECT id || '|' || coalesce(title, '') FROM meetings ORDER BY id",
                            "SELECT key || '|' || label || '|' || description FROM entity_types ORDER BY id",
                            "SELECT key || '|' || label || '|' || description FROM relation_types ORDER BY id"}) {
      // A failing query fails the test with its SQL but does not end the loop, so the other tables
      // are still read.
      auto rows = db->query_list<std::string>(sql, {}, [](const store::Statement& s) { return s.get_text(0); });
      EXPECT_TRUE(rows) << sql;
      if (rows)
        for (const auto& r : *rows) out += r + "\n";
    }
    return out;
  }

  // Call this after SetUp: the ids are copied into the builders when the table is made, and before
  // that they would be 0. The rows that create classes or relations each use a key of their own,
  // since the accepted text of one row stays in the database for the rows after it.
  std::vector<Bounded> rows() {
    // For commands whose one argument is the text. The inner function keeps just the pointer to
    // the key, so pass a string literal, which outlives the table.
    const auto text_only = [](const char* key) { return [key](const std::string& t) { return json{{key, t}}; }; };
    const std::int64_t s = snippet, m = meeting, et = entity_type, rt = relation_type;
    return {
        {"speech language", "set_speech_language", text_only("language"), 35, "Language is too long (max 35)"},
        {"dictionary spoken form", "add_dictionary_entry",
         [](const std::string& t) {
           return json{{"spoken", t}, {"written", "Kivo"}};
         },
         200, "Spoken form is too long (max 200)"},
        {"dictionary written form", "add_dictionary_entry",
         [](const std::string& t) {
           return json{{"spoken", "kivo"}, {"written", t}};
         },
         200, "Written form is too long (max 200)"},
        {"saved dictionary entry", "save_dictionary_entry",
         [](const std::string& t) {
           return json{{"spoken", t}, {"written", "w"}, {"enabled", true}};
         },
         200, "Spoken form is too long (max 200)"},
        {"snippet trigger", "add_snippet",
         [](const std::string& t) {
           return json{{"phrase", t}, {"expansion", "x"}};
         },
         200, "Trigger phrase is too long (max 200)"},
        {"snippet expansion", "add_snippet",
         [](const std::string& t) {
           return json{{"phrase", "my address"}, {"expansion", t}};
         },
         10000, "Expansion is too long (max 10000)"},
        {"updated snippet trigger", "update_snippet",
         [s](const std::string& t) {
           return json{{"id", s}, {"phrase", t}, {"expansion", "x"}};
         },
         200, "Trigger phrase is too long (max 200)"},
        {"meeting title", "set_meeting_title",
         [m](const std::string& t) {
           return json{{"id", m}, {"title", t}};
         },
         200, "Title is too long (max 200)"},
        {"app category's app", "set_app_category",
         [](const std::string& t) {
           return json{{"app", t}, {"category", "mail"}};
         },
         255, "App name is too long (max 255)"},
        {"code app", "set_vibe_options",
         [](const std::string& t) {
           // The extra pair of braces makes `apps` a list holding one object; with one pair fewer
           // it would be the object itself.
           return json{{"options", {{"apps", {{{"app", t}, {"class", "editor"}}}}}}};
         },
         255, "App name is too long (max 255)"},
        {"microphone", "set_microphone", text_only("id"), 512, "Device id is too long (max 512)"},
        {"call audio", "set_call_audio", text_only("device"), 512, "Device id is too long (max 512)"},
        {"new class label", "ontology_create_entity_type",
         [](const std::string& t) {
           // From here on the refusals are bare codes instead of sentences with the bound in them,
           // so for these rows the number in `max` is checked by the two lengths alone.
           return json{{"body", {{"key", "place"}, {"label", t}}}};
         },
         100, "label_too_long"},
        {"new class description", "ontology_create_entity_type",
         [](const std::string& t) {
           return json{{"body", {{"key", "thing"}, {"label", "Thing"}, {"description", t}}}};
         },
         2000, "description_too_long"},
        {"class label", "ontology_update_entity_type",
         [et](const std::string& t) {
           return json{{"type", et}, {"body", {{"label", t}}}};
         },
         100, "label_too_long"},
        {"new relation label", "ontology_create_relation_type",
         [](const std::string& t) {
           return json{{"body", {{"key", "knows"}, {"label", t}}}};
         },
         100, "label_too_long"},
        {"relation description", "ontology_update_relation_type",
         [rt](const std::string& t) {
           return json{{"relation", rt}, {"body", {{"description", t}}}};
         },
         2000, "description_too_long"},
        {"adopted class label", "ontology_adopt_type",
         [](const std::string& t) {
           // Key and label are both given here, so it is the label that is measured; the test at
           // the end of the file covers a class adopted by its key alone.
           return json{{"body", {{"key", "vendor"}, {"label", t}}}};
         },
         100, "label_too_long"},
    };
  }
};

TEST_F(FreeTextBounds, EachFieldTakesItsBoundAndRefusesMoreWritingNothing) {
  const auto table = rows();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& row = table[i];
    SCOPED_TRACE(row.label);
    // Taken anew for each row, because the rows before it have stored their accepted texts.
    const std::string before = stored();
    // For a bound of 200 the first text is 201 characters in 402 bytes, the smallest one that must
    // fail. The second is 1,048,576 one-byte letters, far beyond the largest bound of 10000.
    for (const std::string& over : {chars(i, row.max + 1), std::string(1 << 20, 'a')}) {
      SCOPED_TRACE(over.size());
      const auto r = call(row.command, row.args(over));
      EXPECT_FALSE(r.ok);
      // The message is cut to 200 bytes so that an answer that echoes the text does not flood the
      // output.
      EXPECT_EQ(r.value, json(row.refusal)) << r.value.dump().substr(0, 200);
      // Compared whole, reported by size: the texts are long.
      const std::string after = stored();
      EXPECT_TRUE(after == before) << "stored: " << before.size() << " bytes before, " << after.size() << " after";
    }
    // At the bound the text is stored.
    const auto at = call(row.command, row.args(chars(i, row.max)));
    EXPECT_TRUE(at.ok) << at.value.dump().substr(0, 200);
    // The row's own character makes this search sure: no earlier row can have left the same run
    // behind. At a bound of 200 the text is 400 bytes, so a limit that counted bytes would already
    // have refused it.
    EXPECT_NE(stored().find(chars(i, row.max)), std::string::npos);
  }
}

// The class named by its text alone takes that text as its label: a long text is refused like a long
// label, although the key made of it is short.
TEST_F(FreeTextBounds, AClassAdoptedWithoutALabelIsBoundByItsText) {
  std::string words;
  // 33 times "ab " is 99 characters. Adding "ab" makes 101, one over the label's bound of 100, and
  // adding "a" makes exactly 100.
  for (int i = 0; i < 33; ++i) words += "ab ";
  const std::string before = stored();
  EXPECT_EQ(err("ontology_adopt_type", {{"body", {{"key", words + "ab"}}}}), "label_too_long");  // 101
  EXPECT_TRUE(stored() == before);
  const auto at = call("ontology_adopt_type", {{"body", {{"key", words + "a"}}}});  // 100
  EXPECT_TRUE(at.ok) << at.value.dump();
  // A snapshot line is key|label|description, so a text between two bars is a whole label: it was
  // neither cut nor altered on the way in.
  EXPECT_NE(stored().find("|" + words + "a|"), std::string::npos);
}

}  // namespace
}  // namespace kivo::desktop::testing
