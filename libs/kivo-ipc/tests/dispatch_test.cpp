// The registry of the bound commands, the dispatcher's two kinds of command, the exactly-once
// answer and the delivering thread of the shell's calls.
#include "kivo/ipc/dispatch.hpp"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kivo/core/error.hpp"
#include "kivo/core/settings.hpp"
#include "kivo/core/thread.hpp"
#include "kivo/ipc/args.hpp"

namespace kivo::ipc {
namespace {

// Checks the path of a command call: a Registry keeps handlers under their names, a Dispatcher
// looks a Call up there and runs the handler, and the Call's Responder delivers the Answer. A
// synchronous command is answered before dispatch returns, an asynchronous one later from a worker
// thread, so tests of the second kind must wait before they look. The describe overloads give a
// record's name and field list once, and both the type texts and the written JSON follow from it.
// State shared with handlers, workers or responders sits behind a mutex or an atomic, and a name
// must be bound before its signature is declared.
TEST(Registry, HoldsWhatIsBoundWithItsKind) {
  Registry r;
  EXPECT_EQ(r.size(), 0u);
  EXPECT_EQ(r.find("list_notes"), nullptr);
  r.bind("list_notes", Kind::asynchronous, [](const Call&) { return answer_null(); });
  r.bind("app_info", Kind::synchronous, [](const Call&) { return answer_text("info"); });
  EXPECT_EQ(r.size(), 2u);
  ASSERT_NE(r.find("list_notes"), nullptr);
  EXPECT_EQ(r.find("list_notes")->kind, Kind::asynchronous);
  EXPECT_EQ(r.find("app_info")->kind, Kind::synchronous);
  // Lookup is exact: a capital letter or a missing last letter finds nothing, and the answer is a
  // null pointer, not an error.
  EXPECT_EQ(r.find("List_notes"), nullptr);
  EXPECT_EQ(r.find("list_note"), nullptr);
  // The entries come back in name order, not in the order of binding: app_info was bound second
  // and is listed first.
  std::vector<std::string> names;
  for (const auto* e : r.entries()) names.push_back(e->name + " " + std::string(kind_text(e->kind)));
  EXPECT_EQ(names, (std::vector<std::string>{"app_info synchronous", "list_notes asynchronous"}));
}

TEST(Registry, BindingANameTwiceOrWrappingAnUnboundOnePanics) {
  Registry r;
  r.bind("list_notes", Kind::asynchronous, [](const Call&) { return answer_null(); });
  // Asking for the same kind or for the other one makes no difference: the name alone decides, and
  // the panic reaches the test as a PanicError.
  EXPECT_THROW(r.bind("list_notes", Kind::asynchronous, [](const Call&) { return answer_null(); }), PanicError);
  EXPECT_THROW(r.bind("list_notes", Kind::synchronous, [](const Call&) { return answer_null(); }), PanicError);
  // The refused bind asked for synchronous, so finding asynchronous here shows that the first
  // entry was left untouched.
  EXPECT_EQ(r.find("list_notes")->kind, Kind::asynchronous);
  EXPECT_THROW(r.wrap("list_note", [](Handler h) { return h; }), PanicError);
  // wrap hands over the present handler and stores the one it gets back. This wrapper drops the
  // old handler, so the text "wrapped" below can come from the replacement alone.
  r.wrap("list_notes", [](Handler) -> Handler { return [](const Call&) { return answer_text("wrapped"); }; });
  // The responder is left empty because the handler is called directly and its return value is
  // read; no dispatcher has to deliver anything.
  Call call{"list_notes", Args::json("{}"), "main", {}, {}};
  EXPECT_EQ(r.find("list_notes")->handler(call)->text, "\"wrapped\"");
}

// Collects the answers of calls, with a wait for a given count.
struct Answers {
  // Guards by_tag and count, which responders may change from worker threads while the test waits.
  std::mutex mu;
  std::condition_variable cv;
  // A list for each tag, so that a second answer to one call shows up as a size of 2 instead of
  // replacing the first.
  std::map<std::string, std::vector<Answer>> by_tag;
  std::size_t count = 0;
  Responder responder(std::string tag) {
    // The responder keeps a pointer to this object, which must therefore outlive the calls it was
    // made for. Delivery takes mu, so a test that holds mu while it dispatches a synchronous
    // command would lock the same mutex twice on one thread.
    return Responder([this, tag](Answer a) {
      std::lock_guard lk(mu);
      by_tag[tag].push_back(std::move(a));
      ++count;
      cv.notify_all();
    });
  }
  void wait_for(std::size_t n) {
    std::unique_lock lk(mu);
    // Counts answers under all tags together. The predicate is tested before sleeping, so answers
    // that came in earlier are not missed; there is no time limit, so asking for more answers than
    // will come blocks the test.
    cv.wait(lk, [&] { return count >= n; });
  }
};

Call make_call(std::string name, std::string args, Responder r) {
  return Call{std::move(name), Args::json(std::move(args)), "main", std::move(r), {}};
}

// What a binder declares is what the front end's map is written from: the types follow the C++
// types and the records' field lists, and every record a type names is listed once with its fields.
TEST(Registry, DeclaredTypesFollowTheFieldLists) {
  Registry r;
  // Stands in as the handler for the three commands; it is not run here, since the test looks at
  // declarations alone.
  auto noop = [](const Call&) -> Answer { return answer_null(); };
  r.bind("set_vibe_options", Kind::asynchronous, noop);
  r.bind("get_settings", Kind::synchronous, noop);
  r.bind("plain", Kind::synchronous, noop);
  // The C++ type gives the text and whether the key may be left out: a record is named by its
  // argument form, VibeOptionsArg, and must be sent, while an optional number becomes "number |
  // null" with the flag true.
  r.signature("set_vibe_options").takes<VibeOptions>("options").takes<std::optional<std::uint32_t>>("limit");
  r.signature("get_settings").takes_nothing().answers<Settings>();

  const auto* vibe = r.find("set_vibe_options");
  ASSERT_TRUE(vibe->types.args);
  EXPECT_EQ(*vibe->types.args,
            (std::vector<ArgType>{{"options", "VibeOptionsArg", false}, {"limit", "number | null", true}}));
  // Not declared and declared as nothing are kept apart: without answers the answer type is unset,
  // takes_nothing gives an argument list of size 0, and a command without a signature, as "plain"
  // below, has no list at all.
  EXPECT_FALSE(vibe->types.answer);
  EXPECT_EQ(r.find("get_settings")->types.args->size(), 0u);
  EXPECT_EQ(r.find("get_settings")->types.answer, "Settings");
  EXPECT_FALSE(r.find("plain")->types.args);
  EXPECT_FALSE(r.find("plain")->types.answer);

  // Declaring a record also lists the records its fields use: CodeApp is here through the apps
  // field of VibeOptions, and HoldPolicy through Settings, though neither is named in a signature.
  const auto& records = r.records().records;
  EXPECT_EQ(records.at("VibeOptions"),
            "{ enabled: boolean; identifiers: boolean; file_tagging: boolean; default_style: \"camel\" | \"pascal\" | "
            "\"snake\" | \"kebab\" | \"screaming-snake\"; workspace: string | null; apps: CodeApp[]; }");
  EXPECT_EQ(records.at("CodeApp"),
            "{ app: string; class: \"editor\" | \"ai-chat\" | \"terminal\" | \"prose\"; style: \"camel\" | "
            "\"pascal\" | \"snake\" | \"kebab\" | \"screaming-snake\" | null; }");
  EXPECT_EQ(records.at("HoldPolicy"), "{ min_hold_ms: number; max_hold_ms: number; }");
  EXPECT_NE(records.at("Settings").find("hold: HoldPolicy; input_device: string | null;"), std::string::npos);
  EXPECT_NE(records.at("MeetingOptions").find("calendar_feeds: string[];"), std::string::npos);
  // As an argument a record may leave out what its reader does not require, and the reader agrees:
  // an empty object reads, a code application without its required fields does not.
  EXPECT_EQ(records.at("VibeOptionsArg"),
            "{ enabled?: boolean; identifiers?: boolean; file_tagging?: boolean; default_style?: \"camel\" | "
            "\"pascal\" | \"snake\" | \"kebab\" | \"screaming-snake\"; workspace?: string | null; apps?: "
            "CodeAppArg[]; }");
  EXPECT_EQ(records.at("CodeAppArg"),
            "{ app: string; class: \"editor\" | \"ai-chat\" | \"terminal\" | \"prose\"; style?: \"camel\" | "
            "\"pascal\" | \"snake\" | \"kebab\" | \"screaming-snake\" | null; }");
  const struct {
    const char* args;
    bool reads;
  } readings[] = {
      {R"({"options":{}})", true},
      {R"({"options":{"apps":[{"app":"code","class":"editor"}]}})", true},
      {R"({"options":{"apps":[{"class":"editor"}]}})", false},
      {R"({"options":{"apps":[{"app":"code"}]}})", false},
      {R"({})", false},
  };
  // Reads through the argument reader directly, so the type texts above are held against what the
  // reader accepts. The last reading, {}, fails because the options key itself is required,
  // although an empty object would do as its value.
  for (const auto& c : readings)
    EXPECT_EQ(required<VibeOptions>("set_vibe_options", Args::json(c.args), "options").has_value(), c.reads) << c.args;
  // Counts the records reached from both signatures, 1 + 10 + 2. A record type newly used by one
  // of them changes this number.
  EXPECT_EQ(records.size(), 13u);  // the settings record, the ten it holds and the two argument forms
  // A signature can be added only to a bound name, so binding has to come first.
  EXPECT_THROW(r.signature("unbound"), PanicError);
}

// Records an answer may be made of beyond plain fields: another record's fields taken in, one of
// several records told apart by a constant text, a map under its keys' text and a stored JSON value.
struct Row {
  std::int64_t id = 0;
  std::optional<std::string> label;
};
// The visitor f decides what happens to a field; this list fixes only the record's name, the keys
// and their order. The same list therefore serves the type text and the written JSON, and changing
// the order changes both.
template <class F>
void describe(F& f, Row& r) {
  f.record("Row");
  f("id", r.id);
  f("label", r.label);
}
struct NamedRow {
  Row row;
  std::string name;
};
template <class F>
void describe(F& f, NamedRow& r) {
  f.record("NamedRow");
  // Puts the fields of the row in at this place, on the same level: the result has the keys id,
  // label and name, with no key for the row itself.
  include_fields(f, r.row);
  f("name", r.name);
}
// The constant text is part of the type, so two listings with different texts are different types
// even with the same items. That lets a variant hold both and lets each have its own describe
// overload with its own record name.
template <FixedText Kind, class Item>
struct Listing {
  ConstantText<Kind> kind;
  std::vector<Item> items;
};
template <class F>
void describe(F& f, Listing<"rows", Row>& l) {
  f.record("RowListing");
  f("kind", l.kind);
  f("items", l.items);
}
template <class F>
void describe(F& f, Listing<"named", NamedRow>& l) {
  f.record("NamedListing");
  f("kind", l.kind);
  f("items", l.items);
}
struct Mixed {
  // A default-constructed variant holds its first alternative, so Mixed{} is an empty "rows"
  // listing.
  std::variant<Listing<"rows", Row>, Listing<"named", NamedRow>> listing;
  // JSON keys are text, so the integer keys are written as such: 12 becomes "12" and -3 becomes
  // "-3".
  std::map<std::int64_t, std::string> names;
  nlohmann::json detail;
  // Written like detail when it holds nothing, as null, but typed differently: "JsonValue | null"
  // against plain "JsonValue".
  std::optional<nlohmann::json> value;
};
template <class F>
void describe(F& f, Mixed& m) {
  f.record("Mixed");
  f("listing", m.listing);
  f("names", m.names);
  f("detail", m.detail);
  f("value", m.value);
}

TEST(Registry, VariantsMapsJsonValuesAndTakenInFieldsAreTypedAsTheyAreWritten) {
  Registry r;
  r.bind("mixed", Kind::synchronous, [](const Call&) -> Answer { return answer_value(Mixed{}); });
  r.signature("mixed").takes_nothing().answers<Mixed>();
  EXPECT_EQ(r.find("mixed")->types.answer, "Mixed");
  const auto& records = r.records().records;
  EXPECT_EQ(records.at("Mixed"),
            "{ listing: RowListing | NamedListing; names: { [key: string]: string }; detail: JsonValue; value: "
            "JsonValue | null; }");
  EXPECT_EQ(records.at("RowListing"), "{ kind: \"rows\"; items: Row[]; }");
  EXPECT_EQ(records.at("NamedListing"), "{ kind: \"named\"; items: NamedRow[]; }");
  EXPECT_EQ(records.at("NamedRow"), "{ id: number; label: string | null; name: string; }");
  // The type of a stored JSON value refers to itself, so it is listed under a name of its own like
  // a record.
  EXPECT_EQ(records.at("JsonValue"), "null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue }");
  EXPECT_EQ(field_names<NamedRow>().name, "NamedRow");

  // An empty optional is written as null, not left out, as the label of row 2 shows. In the second
  // case the keys z and a of detail come out as a, z, because nlohmann::json keeps object keys
  // sorted.
  const struct {
    Mixed value;
    std::string text;
  } cases[] = {
      {Mixed{Listing<"rows", Row>{{}, {Row{1, "a"}, Row{2, std::nullopt}}}, {}, nullptr, std::nullopt},
       R"({"listing":{"kind":"rows","items":[{"id":1,"label":"a"},{"id":2,"label":null}]},"names":{},)"
       R"("detail":null,"value":null})"},
      {Mixed{Listing<"named", NamedRow>{{}, {NamedRow{Row{3, "b"}, "Bo"}}},
             {{12, "Ada"}, {-3, "Eve"}},
             nlohmann::json{{"z", 1}, {"a", {true, 0.5, "caf\u00e9"}}},
             nlohmann::json("blue")},
       R"({"listing":{"kind":"named","items":[{"id":3,"label":"b","name":"Bo"}]},"names":{"-3":"Eve","12":"Ada"},)"
       R"("detail":{"a":[true,0.5,"café"],"z":1},"value":"blue"})"},
      // A stored text that is not valid UTF-8 is written with U+FFFD, never as broken text.
      {Mixed{Listing<"rows", Row>{},
             {},
             nlohmann::json(std::string("a\xff"
                                        "b")),
             std::nullopt},
       R"({"listing":{"kind":"rows","items":[]},"names":{},"detail":"a)"
       "\ufffd"
       R"(b","value":null})"},
  };
  for (const auto& c : cases) {
    auto answer = answer_value(c.value);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->text, c.text);
    // What the writer writes is of the type the front end is told.
    auto value = parse_json(answer->text);
    ASSERT_TRUE(value) << value.error();
    // An empty result means that the value fits the declared answer type, so a drift between the
    // writer and the type text fails here even if the expected text above was changed along with
    // the writer.
    EXPECT_EQ(r.find("mixed")->answer_fault(*value), std::nullopt) << c.text;
  }
}

// Two records described under one name would leave the front end one of them: the second panics,
// whichever form it is used in.
struct FirstPair {
  std::int64_t a = 0;
};
template <class F>
void describe(F& f, FirstPair& p) {
  f.record("Pair");
  f("a", p.a);
}
struct SecondPair {
  std::string b;
};
template <class F>
void describe(F& f, SecondPair& p) {
  f.record("Pair");
  f("b", p.b);
}

TEST(Registry, ASecondRecordUnderAnExistingNamePanics) {
  Registry r;
  r.bind("first", Kind::synchronous, [](const Call&) { return answer_null(); });
  r.bind("second", Kind::synchronous, [](const Call&) { return answer_null(); });
  // The first use as argument and as answer lists the record twice, as PairArg and as Pair. The
  // argument form marks the field with a question mark because its reader does not require it.
  r.signature("first").takes<FirstPair>("pair").answers<FirstPair>();
  EXPECT_EQ(r.records().records.at("Pair"), "{ a: number; }");
  EXPECT_EQ(r.records().records.at("PairArg"), "{ a?: number; }");
  // The answer uses the plain form and the argument the other one; both are tried, since each form
  // has an entry of its own that could be overwritten.
  EXPECT_THROW(r.signature("second").answers<SecondPair>(), PanicError);
  EXPECT_THROW(r.signature("second").takes<SecondPair>("pair"), PanicError);
  EXPECT_EQ(r.records().records.at("Pair"), "{ a: number; }");
}

// With answer checking on, an answer of another shape than the declared one fails the call and says
// where; one of the declared shape goes through as it is.
TEST(Dispatcher, AnAnswerOfAnotherTypeThanDeclaredIsRefusedWhileCheckingIsOn) {
  const std::string rows = R"({"kind":"rows","items":[{"id":1,"label":null}]})";
  // The fault names the place by its path. In a variant no alternative fits, so the text id "1" is
  // reported at .listing and not at the id inside. A value typed "| null" may be null, but its key
  // must still be there, as the case without value shows.
  const struct {
    std::string answer;
    std::string fault;  // empty: the answer is of the declared type
  } cases[] = {
      {R"({"listing":)" + rows + R"(,"names":{"3":"a"},"detail":[1,{"x":null}],"value":null})", ""},
      {"null", "at `.`: expected a Mixed, found null"},
      {R"({"listing":)" + rows + R"(,"names":{},"detail":null})", "at `.value`: the key is missing"},
      {R"({"listing":)" + rows + R"(,"names":{},"detail":null,"value":1,"extra":2})",
       "at `.extra`: Mixed has no such key"},
      {R"({"listing":{"kind":"rows","items":[{"id":"1","label":null}]},"names":{},"detail":null,"value":1})",
       "at `.listing`: expected RowListing | NamedListing, found map"},
      {R"({"listing":)" + rows + R"(,"names":{"3":4},"detail":null,"value":1})",
       "at `.names[\"3\"]`: expected a string, found integer `4`"},
      {R"({"listing":{"kind":"named","items":[]},"names":[],"detail":null,"value":1})",
       "at `.names`: expected a map, found sequence"},
  };
  // With checking off, the same faulty answers must come through unchanged, so each case is run
  // both ways.
  for (const bool checking : {true, false}) {
    set_answer_checking(checking);
    for (const auto& c : cases) {
      // A new registry for each case, because binding "mixed" a second time in the same one would
      // panic.
      auto registry = std::make_shared<Registry>();
      // Returns the JSON text as it stands instead of going through answer_value, which would
      // write the declared shape and leave nothing to refuse.
      registry->bind("mixed", Kind::synchronous, [&](const Call&) -> Answer { return Json{c.answer}; });
      registry->signature("mixed").takes_nothing().answers<Mixed>();
      // No worker pool is given: the one command bound is synchronous and runs on this thread. For
      // the same reason the responder below can write to a local variable that is read right after
      // dispatch.
      Dispatcher d(registry, nullptr);
      std::optional<Answer> got;
      ASSERT_TRUE(d.dispatch(Call{"mixed", Args::json("{}"), "main", Responder([&](Answer a) { got = a; }), {}}));
      ASSERT_TRUE(got);
      if (c.fault.empty() || !checking) {
        ASSERT_TRUE(*got) << c.answer << ": " << got->error();
        EXPECT_EQ((*got)->text, c.answer);
      } else {
        ASSERT_FALSE(*got) << c.answer;
        EXPECT_EQ(got->error(), "the command mixed answered another type than Mixed: " + c.fault);
      }
    }
  }
  // The switch is set by a free function and belongs to no dispatcher, so it is put back to off
  // for the tests that follow.
  set_answer_checking(false);
}

// A record taken in with its keys in byte order writes, and is typed, in that order whatever order its
// own list declares; a read of the record itself keeps its declared order.
struct Declared {
  std::int64_t zed = 0;
  std::optional<std::string> mid;
  bool alpha = false;
};
template <class F>
void describe(F& f, Declared& d) {
  f.record("Declared");
  f("zed", d.zed);
  f("mid", d.mid);
  f("alpha", d.alpha);
}
struct DeclaredByKey {
  Declared d;
};
template <class F>
void describe(F& f, DeclaredByKey& k) {
  f.record("DeclaredByKey");
  include_fields_by_key(f, k.d);
}

TEST(Registry, FieldsTakenInByKeyAreWrittenInByteOrder) {
  // The declared order is zed, mid, alpha; taken in by key it becomes alpha, mid, zed. The same
  // record written by itself a few lines down starts with zed again.
  auto sorted = answer_value(DeclaredByKey{Declared{5, "m", true}});
  ASSERT_TRUE(sorted) << sorted.error();
  EXPECT_EQ(sorted->text, R"({"alpha":true,"mid":"m","zed":5})");
  auto declared = answer_value(Declared{5, std::nullopt, false});
  ASSERT_TRUE(declared) << declared.error();
  EXPECT_EQ(declared->text, R"({"zed":5,"mid":null,"alpha":false})");
  Registry r;
  r.bind("by_key", Kind::synchronous, [](const Call&) -> Answer { return answer_null(); });
  r.signature("by_key").takes_nothing().answers<DeclaredByKey>();
  EXPECT_EQ(r.records().records.at("DeclaredByKey"), "{ alpha: boolean; mid: string | null; zed: number; }");
}

// A handler reads what its binder declares, under the declared type; any other read fails the call
// before the argument is looked at (the front end is told the declared types, so a read beside them
// is one the front end cannot know to send). A command that declares nothing reads as before.
TEST(Dispatcher, AHandlerReadsOnlyWhatItsBinderDeclares) {
  auto reg = std::make_shared<Registry>();
  using Read = std::function<std::expected<std::string, std::string>(const Call&)>;
  // The four commands get the same signature and the same arguments, {"id":7}, so the outcome
  // depends on the read alone. In the first, limit is absent and falls back to 0, which gives
  // "7/0".
  const struct {
    const char* name;
    Read read;
    std::string answer;
  } cases[] = {
      {"as_declared",
       [](const Call& c) -> std::expected<std::string, std::string> {
         auto id = KIVO_TRY(required<std::int64_t>(c.command, c.args, "id"));
         auto limit = KIVO_TRY(optional<std::uint32_t>(c.command, c.args, "limit"));
         return std::to_string(id) + "/" + std::to_string(limit.value_or(0));
       },
       "7/0"},
      {"undeclared_key",
       [](const Call& c) -> std::expected<std::string, std::string> {
         return std::to_string(KIVO_TRY(required<std::int64_t>(c.command, c.args, "entity")));
       },
       "the command undeclared_key reads the argument `entity`, which its binder does not declare"},
      {"other_type",
       [](const Call& c) -> std::expected<std::string, std::string> {
         return KIVO_TRY(required<std::string>(c.command, c.args, "id"));
       },
       "the command other_type reads the argument `id` as string, but its binder declares number"},
      {"required_read_of_an_optional",
       [](const Call& c) -> std::expected<std::string, std::string> {
         // The number type matches, but a required read does not fit a key that may be left out:
         // whether null or absence is allowed is part of the comparison. The error is about the
         // declaration, not about limit missing from the call.
         return std::to_string(KIVO_TRY(required<std::uint32_t>(c.command, c.args, "limit")));
       },
       "the command required_read_of_an_optional reads the argument `limit` as number, but its binder "
       "declares number | null (may be left out)"},
  };
  for (const auto& c : cases) {
    reg->bind(c.name, Kind::synchronous, [read = c.read](const Call& call) -> Answer {
      auto r = read(call);
      if (!r) return std::unexpected(r.error());
      return answer_text(*r);
    });
    reg->signature(c.name).takes<std::int64_t>("id").takes<std::optional<std::uint32_t>>("limit");
  }
  // Bound without a signature, so there is no declaration to hold the read against, and the id is
  // read as sent.
  reg->bind("declares_nothing", Kind::synchronous, [](const Call& call) -> Answer {
    auto id = KIVO_TRY(required<std::int64_t>(call.command, call.args, "id"));
    return answer_int(id);
  });
  Dispatcher d(reg, std::make_shared<WorkerPool>(1));
  Answers answers;
  for (const auto& c : cases) {
    // Dispatch comes before the lock is taken: the synchronous command delivers on this thread,
    // and the responder locks the same mutex.
    ASSERT_TRUE(d.dispatch(make_call(c.name, R"({"id":7})", answers.responder(c.name))));
    std::lock_guard lk(answers.mu);
    ASSERT_EQ(answers.by_tag[c.name].size(), 1u) << c.name;
    const Answer& got = answers.by_tag[c.name].front();
    if (got)
      EXPECT_EQ(got->text, "\"" + c.answer + "\"") << c.name;
    else
      EXPECT_EQ(got.error(), c.answer) << c.name;
  }
  ASSERT_TRUE(d.dispatch(make_call("declares_nothing", R"({"id":7})", answers.responder("plain"))));
  std::lock_guard lk(answers.mu);
  ASSERT_EQ(answers.by_tag["plain"].size(), 1u);
  // A number is written bare, as 7, where the text answers above carry JSON quotes.
  EXPECT_EQ(answers.by_tag["plain"].front(), Answer(Json{"7"}));
}

// The arguments of a command as one record.
struct RenameArgs {
  std::int64_t id = 0;
  std::optional<std::string> title;
  HoldPolicy hold;
};
template <class F>
void describe(F& f, RenameArgs& a) {
  f.record("RenameArgs");
  f("id", a.id);
  f("title", a.title);
  f("hold", a.hold);
}
struct AliasedArgs {
  std::int64_t id = 0;
};
template <class F>
void describe(F& f, AliasedArgs& a) {
  f.record("AliasedArgs");
  // Gives the field a second key besides id. That is what makes this record unfit to be taken as a
  // command's arguments, as the end of the test below shows.
  f("id", a.id, field_alias("entity_id"));
}

// A command whose arguments are one record: its binder declares the record's fields as it would
// declare each by hand, and the call is read field by field in the record's order, the first that
// cannot be read giving the call's error, as a read of each key by hand would.
TEST(Dispatcher, ArgumentsTakenAsOneRecordAreDeclaredAndReadFromItsFields) {
  auto reg = std::make_shared<Registry>();
  reg->bind("rename", Kind::synchronous, [](const Call& call) -> Answer {
    // Either yields the whole record or leaves the handler at once with the error of the first
    // field that failed, so the line below works with complete values.
    auto a = KIVO_TRY(read_arguments<RenameArgs>(call.command, call.args));
    return answer_text(std::to_string(a.id) + "/" + a.title.value_or("-") + "/" + std::to_string(a.hold.min_hold_ms));
  });
  reg->signature("rename").takes_fields<RenameArgs>();
  // Here id must be sent, although it is a plain field with a default in the struct. The same sort
  // of field inside a record argument may be left out, as PairArg with its "a?" shows; taken as a
  // command's own argument it may not.
  EXPECT_EQ(*reg->find("rename")->types.args,
            (std::vector<ArgType>{
                {"id", "number", false}, {"title", "string | null", true}, {"hold", "HoldPolicyArg", false}}));
  const std::string head = "invalid args `";
  // An empty hold keeps the default of 150, a sequence fills its fields in order, so [20] sets
  // min_hold_ms to 20, and the unknown key "other" is ignored. With id and title both wrong, id is
  // reported, being first in the record. A fault inside hold is reported under hold, the
  // argument's key.
  const struct {
    const char* args;
    std::string answer;  // the text answered, or the error
    bool ok;
  } cases[] = {
      {R"({"id":7,"hold":{}})", "7/-/150", true},
      {R"({"hold":{"min_hold_ms":9},"title":"Plan","id":7,"other":1})", "7/Plan/9", true},
      {R"({"id":7,"title":null,"hold":[20]})", "7/-/20", true},
      {R"({"hold":{}})", "invalid args `id` for command `rename`: command rename missing required key id", false},
      {R"({"id":"7","title":3})", "invalid args `id` for command `rename`: invalid type: string \"7\", expected i64",
       false},
      {R"({"id":7,"title":3})",
       "invalid args `title` for command `rename`: invalid type: integer `3`, expected a string", false},
      {R"({"id":7})", "invalid args `hold` for command `rename`: command rename missing required key hold", false},
      {R"({"id":7,"hold":{"min_hold_ms":-1}})",
       "invalid args `hold` for command `rename`: invalid value: integer `-1`, expected u64", false},
  };
  Dispatcher d(reg, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::optional<Answer> got;
    ASSERT_TRUE(d.dispatch(Call{"rename", Args::json(c.args), "main", Responder([&](Answer a) { got = a; }), {}}));
    ASSERT_TRUE(got);
    if (c.ok) {
      ASSERT_TRUE(*got) << got->error();
      EXPECT_EQ((*got)->text, "\"" + c.answer + "\"");
    } else {
      ASSERT_FALSE(*got);
      EXPECT_EQ(got->error(), c.answer);
    }
  }
  // An argument has one key.
  reg->bind("aliased", Kind::synchronous, [](const Call&) { return answer_null(); });
  // Declaring and reading both refuse the alias, so a handler cannot get round the rule by reading
  // the record without declaring it. The read panics even though the id it needs is there.
  EXPECT_THROW(reg->signature("aliased").takes_fields<AliasedArgs>(), PanicError);
  EXPECT_THROW((void)read_arguments<AliasedArgs>("aliased", Args::json(R"({"id":1})")), PanicError);
}

TEST(Dispatcher, UnknownNamesAreReleasedUnanswered) {
  auto reg = std::make_shared<Registry>();
  reg->bind("list_history", Kind::asynchronous, [](const Call&) { return answer_null(); });
  reg->bind("meeting_notes", Kind::asynchronous, [](const Call&) { return answer_null(); });
  Dispatcher d(reg, std::make_shared<WorkerPool>(1));
  Answers answers;
  for (const char* name : {"List_history", "list_history ", "", "meeting_note", "list_histor", "LIST_HISTORY"}) {
    // False means that the command was not taken on and its responder was not called; telling the
    // front end, for which not_found_text gives the words, is left to the caller.
    EXPECT_FALSE(d.dispatch(make_call(name, "{}", answers.responder(name)))) << name;
    EXPECT_EQ(not_found_text(name), "Command " + std::string(name) + " not found");
  }
  // True means that the call was taken on, not that it has been answered: these two are answered
  // from the worker, hence the wait.
  EXPECT_TRUE(d.dispatch(make_call("meeting_notes", "{}", answers.responder("notes"))));
  EXPECT_TRUE(d.dispatch(make_call("list_history", "{}", answers.responder("history"))));
  answers.wait_for(2);
  std::lock_guard lk(answers.mu);
  // Eight calls were made and two answers came, so none of the six unknown names was answered.
  EXPECT_EQ(answers.count, 2u);
}

// Arguments that are not a map reach no handler: each is refused as invalid arguments, naming what
// was given; a map, no arguments at all ("{}" by default) and a bytes payload run the command.
TEST(Dispatcher, ArgumentsThatAreNotAMapAreRefusedBeforeTheCommandRuns) {
  auto reg = std::make_shared<Registry>();
  std::atomic<int> runs{0};
  reg->bind("clear_history", Kind::synchronous, [&](const Call&) {
    ++runs;
    return answer_null();
  });
  Dispatcher d(reg, nullptr);
  const std::string head = "invalid args for command `clear_history`: ";
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"("text")", "invalid type: string \"text\", expected a map of arguments"},
      {"42", "invalid type: integer `42`, expected a map of arguments"},
      {"-1.5", "invalid type: floating point `-1.5`, expected a map of arguments"},
      {"[]", "invalid type: sequence, expected a map of arguments"},
      {"true", "invalid type: boolean `true`, expected a map of arguments"},
      {"null", "invalid type: null, expected a map of arguments"},
      {"{", "the arguments could not be read: the text is not valid JSON"},
      {R"({"a":1,"a":2})", "the arguments could not be read: the JSON text gives the key \"a\" more than once"},
  };
  for (const auto& [args, why] : refused) {
    std::optional<Answer> got;
    // A refused call still counts as handled: dispatch returns true and the error comes through
    // the responder, unlike an unknown name.
    ASSERT_TRUE(d.dispatch(Call{"clear_history", Args::json(args), "main", Responder([&](Answer a) { got = a; }), {}}));
    ASSERT_TRUE(got) << args;
    ASSERT_FALSE(*got) << args;
    // Compares the beginning only, which leaves room for further detail after the reason.
    EXPECT_TRUE(got->error().starts_with(head + why)) << args << ": " << got->error();
  }
  EXPECT_EQ(runs.load(), 0);
  // The four forms that must run: default arguments, an empty map, a filled map and bytes, which
  // are not read as JSON. The count of 4 below shows that each reached the handler once.
  for (Args args : {Args(), Args::json("{}"), Args::json(R"({"x":[1]})"), Args::bytes("raw bytes")}) {
    std::optional<Answer> got;
    ASSERT_TRUE(d.dispatch(Call{"clear_history", args, "main", Responder([&](Answer a) { got = a; }), {}}));
    ASSERT_TRUE(got && *got) << args.text();
  }
  EXPECT_EQ(runs.load(), 4);
}

// A handler that answers later from a thread of its own: what it returns is dropped, the one answer
// is the thread's.
TEST(Dispatcher, AnAnswerTakenOverComesOnceFromItsOwnThread) {
  auto reg = std::make_shared<Registry>();
  std::jthread later;
  reg->bind("list_chats", Kind::asynchronous, [&](const Call& call) -> Answer {
    // Moves the right to answer to the returned responder. The call's own one counts as answered
    // from here on, and taking over a second time gives a responder whose answer is refused with
    // false.
    auto responder = call.responder.take_over();
    EXPECT_TRUE(call.responder.answered());
    EXPECT_FALSE(call.responder.take_over().answer(answer_text("twice")));
    // The responder is captured by copy because the thread may still run when the handler has
    // returned. The thread object lives in the test, so that it is not joined inside the handler.
    later = std::jthread([responder] { responder.answer(answer_text("from the thread")); });
    return answer_text("dropped");
  });
  reg->bind("extract_graph_now", Kind::asynchronous, [](const Call&) { return answer_null(); });
  Dispatcher d(reg, std::make_shared<WorkerPool>(1));
  Answers answers;
  EXPECT_TRUE(d.dispatch(make_call("list_chats", "{}", answers.responder("call"))));
  // One worker: once the next call is answered, the first handler's task has ended.
  EXPECT_TRUE(d.dispatch(make_call("extract_graph_now", "{}", answers.responder("next"))));
  answers.wait_for(2);
  // Joined before the mutex is taken, since the thread delivers its answer under that same mutex.
  later.join();
  std::lock_guard lk(answers.mu);
  ASSERT_EQ(answers.by_tag["call"].size(), 1u);
  EXPECT_EQ(answers.by_tag["call"][0]->text, "\"from the thread\"");
}

TEST(Dispatcher, SynchronousOnTheCallerAsynchronousOnNamedWorkers) {
  auto reg = std::make_shared<Registry>();
  std::mutex mu;
  std::string sync_thread, async_thread;
  reg->bind("model_status", Kind::synchronous, [&](const Call&) {
    std::lock_guard lk(mu);
    sync_thread = current_thread_name();
    return answer_int(1);
  });
  reg->bind("list_notes", Kind::asynchronous, [&](const Call& c) -> Answer {
    // The error is returned before async_thread is set, so the call with the bad limit leaves no
    // thread name behind.
    auto limit = required<std::uint32_t>(c.command, c.args, "limit");
    if (!limit) return std::unexpected(limit.error());
    std::lock_guard lk(mu);
    async_thread = current_thread_name();
    return answer_uint(*limit);
  });
  Dispatcher d(reg, std::make_shared<WorkerPool>(2));
  Answers answers;
  bool answered_before_return = false;
  // The synchronous call is made from a thread with a known name, so that the name the handler
  // sees can be told from that of a worker.
  auto caller = spawn("kivo-test-caller", [&] {
    d.dispatch(make_call("model_status", "{}", answers.responder("sync")));
    std::lock_guard lk(answers.mu);
    // Read straight after dispatch without waiting: a count of 1 shows that the answer was
    // delivered before dispatch returned. The join below makes the result visible to the test
    // thread.
    answered_before_return = answers.count == 1;
  });
  ASSERT_TRUE(caller);
  caller->join();
  EXPECT_TRUE(answered_before_return);
  EXPECT_TRUE(d.dispatch(make_call("list_notes", R"({"limit":7})", answers.responder("async"))));
  // A bad argument: still handled; the task answers the argument error.
  EXPECT_TRUE(d.dispatch(make_call("list_notes", R"({"limit":-7})", answers.responder("bad"))));
  answers.wait_for(3);
  std::lock_guard lk(mu);
  EXPECT_EQ(sync_thread, "kivo-test-caller");
  // Only the beginning is compared, because either of the two workers may have taken the call.
  EXPECT_TRUE(async_thread.starts_with("kivo-ipc-worker-")) << async_thread;
  std::lock_guard lk2(answers.mu);
  EXPECT_EQ(answers.by_tag["async"].at(0)->text, "7");
  EXPECT_EQ(answers.by_tag["bad"].at(0).error(),
            "invalid args `limit` for command `list_notes`: invalid value: integer `-7`, expected u32");
}

TEST(Dispatcher, AFailingHandlerAnswersAndLaterCallsAreServed) {
  auto reg = std::make_shared<Registry>();
  // The exception does not leave dispatch: it becomes the call's error with the command's name and
  // the exception's text, and the next call on the same dispatcher runs as usual.
  reg->bind("data_paths", Kind::synchronous, [](const Call&) -> Answer { throw std::runtime_error("boom"); });
  reg->bind("app_info", Kind::synchronous, [](const Call&) { return answer_text("ok"); });
  Dispatcher d(reg, std::make_shared<WorkerPool>(1));
  Answers answers;
  d.dispatch(make_call("data_paths", "{}", answers.responder("a")));
  d.dispatch(make_call("app_info", "{}", answers.responder("b")));
  std::lock_guard lk(answers.mu);
  EXPECT_EQ(answers.by_tag["a"].at(0).error(), "the command data_paths failed: boom");
  EXPECT_EQ(answers.by_tag["b"].at(0)->text, "\"ok\"");
}

TEST(Dispatcher, ResponderTakesOneAnswer) {
  int delivered = 0;
  Responder r([&](Answer) { ++delivered; });
  // The result tells whether this answer was the one delivered. The second is dropped without
  // calling the function again, so the count stays at 1.
  EXPECT_TRUE(r.answer(answer_null()));
  EXPECT_FALSE(r.answer(answer_null()));
  EXPECT_EQ(delivered, 1);
}

TEST(Dispatcher, TenThousandMixedCallsFromSeveralThreadsAnsweredOnce) {
  auto reg = std::make_shared<Registry>();
  std::atomic<int> runs{0};
  reg->bind("get_settings", Kind::synchronous, [&](const Call& c) {
    ++runs;
    // Echoes the arguments, each of which carries a tag of its own, so an answer that reached the
    // wrong call can be recognised by its text.
    return answer_text(c.args.text());
  });
  reg->bind("list_snippets", Kind::asynchronous, [&](const Call& c) {
    ++runs;
    return answer_text(c.args.text());
  });
  Dispatcher d(reg, std::make_shared<WorkerPool>(4));
  constexpr int kThreads = 5, kPerThread = 2000;
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, int> answered;  // tag -> answers
  std::size_t total = 0;
  std::vector<std::jthread> threads;
  // Holds the callers back until all five are there, so that their calls overlap.
  std::latch start(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    auto th = spawn("kivo-test-caller-" + std::to_string(t), [&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kPerThread; ++i) {
        std::string tag = std::to_string(t) + ":" + std::to_string(i);
        // By the remainder of i: 0 goes to the workers, 1 runs on the calling thread, 2 is unknown
        // and must stay unanswered.
        const char* name = i % 3 == 0 ? "list_snippets" : (i % 3 == 1 ? "get_settings" : "no_such_command");
        const std::string args = "{\"tag\":\"" + tag + "\"}";
        Responder r([&, tag, echoed = answer_text(args)->text](Answer a) {
          std::lock_guard lk(mu);
          if (a && a->text == echoed)
            ++answered[tag];
          else
            answered[tag] += 1000;  // a wrong answer
          ++total;
          cv.notify_all();
        });
        bool handled = d.dispatch(Call{name, Args::json(args), "main", r, {}});
        EXPECT_EQ(handled, i % 3 != 2);
      }
    });
    ASSERT_TRUE(th);
    threads.push_back(std::move(*th));
  }
  // Destroying the jthreads joins them, so every dispatch has returned; answers from the workers
  // may still be on their way, which is what the wait below is for.
  threads.clear();
  // Of i from 0 to 1999, 666 leave the remainder 2 and get no answer. That leaves 1334 for each
  // thread and 6670 for the five.
  const std::size_t expected = kThreads * (kPerThread - kPerThread / 3);
  std::unique_lock lk(mu);
  cv.wait(lk, [&] { return total >= expected; });
  EXPECT_EQ(total, expected);
  EXPECT_EQ(answered.size(), expected);
  for (const auto& [tag, n] : answered) ASSERT_EQ(n, 1) << tag;
  EXPECT_EQ(runs.load(), static_cast<int>(expected));
}

TEST(CallQueue, SynchronousBodiesRunOnTheCommandThreadNotTheCaller) {
  auto reg = std::make_shared<Registry>();
  std::mutex mu;
  std::vector<std::string> threads;
  reg->bind("model_status", Kind::synchronous, [&](const Call&) {
    std::lock_guard lk(mu);
    threads.push_back(current_thread_name());
    return answer_null();
  });
  auto d = std::make_shared<Dispatcher>(reg, std::make_shared<WorkerPool>(1));
  Answers answers;
  {
    CallQueue q(d);
    // An unknown name is turned down at delivery with false, so the caller learns of it without
    // waiting for the command thread.
    EXPECT_FALSE(q.deliver(make_call("model_statu", "{}", answers.responder("x"))));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(q.deliver(make_call("model_status", "{}", answers.responder("s"))));
    // Waits while the queue still exists, so the result does not depend on what its end does with
    // calls not yet run.
    answers.wait_for(3);
  }
  std::lock_guard lk(mu);
  ASSERT_EQ(threads.size(), 3u);
  // The whole name is compared: the pool's workers have names that begin with "kivo-ipc-worker-",
  // so a match on the beginning would not tell them from the command thread.
  for (const auto& t : threads) EXPECT_EQ(t, "kivo-ipc");
}

}  // namespace
}  // namespace kivo::ipc
