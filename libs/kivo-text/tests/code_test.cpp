/*
 * Pins down how dictated words turn into code, from single helpers up to the whole CodeStage. The
 * code helper builds a new stage for each call, so cases share no state, and its defaults stand
 * for an editor with identifiers switched on and camel case as the style. Tests that name a pass
 * directly check it without the others around it. Tables print the input on failure, which tells
 * the rows apart.
 */
#include "kivo/text/code.hpp"

#include <gtest/gtest.h>

namespace kivo::text {
namespace {

using S = IdentifierStyle;

// Dereferences the result of apply unchecked, so it suits only input for which the stage succeeds.
// A null app stands for a dictation with no known target.
std::string code(std::string_view text, std::optional<std::string> app = "code.exe", std::vector<CodeApp> apps = {},
                 bool identifiers = true, const std::vector<WorkspaceSymbol>& ws = {}, S style = S::camel) {
  CodeStage stage(std::move(apps), identifiers, true, style, make_code_symbols(ws));
  FormatContext ctx;
  ctx.target_app = std::move(app);
  return *stage.apply(text, ctx);
}

TEST(Code, SpokenFormsAndStyles) {
  // In a run of capitals the last one belongs to the next word, hence XML and Parser, or IO and
  // Error. Digits stay with the letters before them, and leading or trailing signs such as $ and
  // underscores are not spoken.
  const std::pair<const char*, const char*> forms[] = {
      {"getUserName", "get user name"},
      {"XMLParser", "xml parser"},
      {"IOError", "io error"},
      {"base64Encode", "base64 encode"},
      {"MAX_SIZE", "max size"},
      {"$scope", "scope"},
      {"__init__", "init"},
      {"my-comp", "my comp"},
      {"XMLHttpRequest", "xml http request"},
  };
  for (const auto& [id, spoken] : forms) EXPECT_EQ(identifier_spoken_form(id), spoken) << id;
  EXPECT_EQ(identifier_style_of("get_user"), S::snake);
  EXPECT_EQ(identifier_style_of("MAX_SIZE"), S::screaming_snake);
  EXPECT_EQ(identifier_style_of("my-comp"), S::kebab);
  // A single lower-case word fits several styles and so has none, while one leading capital is
  // enough for pascal.
  EXPECT_EQ(identifier_style_of("user"), std::nullopt);
  EXPECT_EQ(identifier_style_of("UserName"), S::pascal);
  EXPECT_EQ(identifier_style_of("URL"), S::pascal);
  EXPECT_EQ(identifier_style_of("userName"), S::camel);
  const std::vector<std::string> w{"get", "user", "name"};
  EXPECT_EQ(join_identifier(w, S::camel), "getUserName");
  EXPECT_EQ(join_identifier(w, S::pascal), "GetUserName");
  EXPECT_EQ(join_identifier(w, S::snake), "get_user_name");
  EXPECT_EQ(join_identifier(w, S::kebab), "get-user-name");
  EXPECT_EQ(join_identifier(w, S::screaming_snake), "GET_USER_NAME");
  EXPECT_EQ(join_identifier({"version", "2"}, S::camel), "version2");
}

TEST(Code, IdentifiersPass) {
  // A style command needs two to eight words after it: one word, or nine, leaves the text as
  // spoken. Punctuation straight after the command cancels it, and punctuation or a line break
  // ends the run. Words are recased from scratch, so ID becomes Id.
  const std::pair<std::string, std::string> cases[] = {
      {"camel case user name", "userName"},
      {"Camel Case User ID.", "userId"},
      {"snake case user id, then", "user_id, then"},
      {"camel case user", "camel case user"},
      {"write camel case", "write camel case"},
      {"use the camel case style", "use the camel case style"},
      {"camel case, user name", "camel case, user name"},
      {"pascal case user service dot ts", "UserService.ts"},
      {"kebab case a b c d e f g h i", "kebab case a b c d e f g h i"},
      {"kebab case a b c d e f g h", "a-b-c-d-e-f-g-h"},
      {"camel case first part\nnext line", "firstPart\nnext line"},
      {"screaming snake case max size now", "MAX_SIZE_NOW"},
      {"constant case max size slash x", "MAX_SIZE/x"},
      {"camelcase get value", "getValue"},
      {"add event listener", "addEventListener"},
      {"call add event listener.", "call addEventListener"},
      {"  leading space kept", "  leading space kept"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(code(in), out) << in;
}

// The full stop the sentence stage ends a dictation with goes after a last word of code, which it
// would join (a shell reads `src/app.ts.` as another file); after a word of prose it stays.
TEST(Code, NoFullStopAfterALastWordOfCode) {
  // What counts is the last word, not the whole sentence: a closing bracket made from speech loses
  // the stop although prose precedes it. An ellipsis is left whole.
  const struct {
    const char* in;
    const char* app;
    const char* out;
  } cases[] = {
      {"ls src slash components slash button dot tsx.", "xterm", "ls src/components/button.tsx"},
      {"Camel case fetch user profile.", "code.exe", "fetchUserProfile"},
      {"Call get workspace item open paren close paren.", "code.exe", "Call get workspace item()"},
      {"Camel case user name, then stop.", "code.exe", "userName, then stop."},
      {"Camel case user name...", "code.exe", "userName..."},
      {"Just a sentence.", "code.exe", "Just a sentence."},
  };
  for (const auto& c : cases) EXPECT_EQ(code(c.in, c.app), c.out) << c.in;
}

TEST(Code, SymbolGroupsByStyle) {
  // Both identifiers are spoken as "get user" and weigh the same, so only the style can decide.
  // Pascal fits neither, and the words stay as they are.
  const std::vector<WorkspaceSymbol> ws{{"getUser", 3}, {"get_user", 3}};
  EXPECT_EQ(code("get user", "code.exe", {}, true, ws, S::snake), "get_user");
  EXPECT_EQ(code("get user", "code.exe", {}, true, ws, S::camel), "getUser");
  EXPECT_EQ(code("get user", "code.exe", {}, true, ws, S::pascal), "get user");
  // With weights 9 and 3 there is no tie, and the heavier symbol wins although its style is not
  // the one asked for.
  const std::vector<WorkspaceSymbol> heavier{{"getUser", 3}, {"get_user", 9}};
  EXPECT_EQ(code("get user", "code.exe", {}, true, heavier, S::pascal), "get_user");
  // A repeated identifier keeps its heaviest entry; a one-word spoken form is never a symbol.
  auto syms = make_code_symbols({{"fetchData", 2}, {"fetchData", 7}, {"value", 50}});
  // The 13 built-in symbols plus fetchData, counted once. The entry "value" adds nothing despite
  // its weight of 50.
  EXPECT_EQ(syms.size(), 14u);
  EXPECT_EQ(syms.list().front().identifier, "getElementsByClassName");
  bool found = false;
  for (const auto& s : syms.list())
    if (s.identifier == "fetchData") {
      EXPECT_EQ(s.weight, 7u);
      found = true;
    }
  EXPECT_TRUE(found);
  EXPECT_EQ(make_code_symbols({}).size(), 13u);
}

TEST(Code, ClassesOverridesAndPrefix) {
  // An ordinary app, no app and a blank app name are treated alike: nothing is converted.
  EXPECT_EQ(code("camel case user name", "notepad.exe"), "camel case user name");
  EXPECT_EQ(code("camel case user name", std::nullopt), "camel case user name");
  EXPECT_EQ(code("camel case user name", "  "), "camel case user name");
  // A style spoken aloud beats the style set for the app, so the result is camel and not snake.
  EXPECT_EQ(code("camel case user name", "vim.exe", {{"vim.exe", AppClass::editor, S::snake}}), "userName");
  // The entry's style picks among code symbols of one spoken form; the default style otherwise.
  const std::vector<WorkspaceSymbol> ws{{"getUser", 3}, {"get_user", 3}};
  EXPECT_EQ(code("get user", "vim.exe", {{"vim.exe", AppClass::editor, S::snake}}, true, ws), "get_user");
  EXPECT_EQ(code("get user", "vim.exe", {{"vim.exe", AppClass::editor, std::nullopt}}, true, ws, S::snake), "get_user");
  EXPECT_EQ(code("get user", "VIM.exe", {{"vim.exe", AppClass::editor, std::nullopt}}, true, ws), "getUser");
  // A user entry also overrides the built-in class, here turning a known editor into a prose app.
  EXPECT_EQ(code("camel case user name", "code.exe", {{"code.exe", AppClass::prose, std::nullopt}}),
            "camel case user name");
  // In this editor file names get an @ in front. The file pass runs before paths are joined, so in
  // the next case the slash stays a word, because @app.ts is no path segment.
  EXPECT_EQ(code("open app dot ts now", "Cursor.exe"), "open @app.ts now");
  EXPECT_EQ(code("src slash app dot ts", "cursor.exe"), "src slash @app.ts");
  // In a terminal a line break could run the command early, so breaks become one space. File names
  // there take no @.
  EXPECT_EQ(code("ls\n\nminus la", "wt.exe"), "ls minus la");
  EXPECT_EQ(code("cat app dot ts", "wt.exe"), "cat app.ts");
  // Identifiers off: names, paths and symbols still apply.
  EXPECT_EQ(code("camel case user name open paren x close paren", "code.exe", {}, false), "camel case user name(x)");
  EXPECT_EQ(code("add event listener", "code.exe", {}, false), "add event listener");
}

TEST(Code, FileNamesPathsSymbols) {
  // The word after "dot" must be a known extension, so docx stays spoken. Dots chain, as in
  // config.local.json, and only the word next to the dot joins, which leaves the x in "x app dot
  // ts" alone.
  const std::pair<std::string, std::string> names[] = {
      {"open app dot ts now", "open app.ts now"},
      {"config dot local dot json,", "config.local.json,"},
      {"notes dot docx", "notes dot docx"},
      {"app dot TS", "app.TS"},
      {"app dot", "app dot"},
      {"x app dot ts", "x app.ts"},
  };
  for (const auto& [in, out] : names) EXPECT_EQ(file_name_pass(in, ""), out) << in;
  EXPECT_EQ(file_name_pass("app dot ts", "@"), "@app.ts");

  // "a slash b" shows that a slash between ordinary words is left alone, and a slash with nothing
  // after it stays a word even at the end of a path.
  const std::pair<std::string, std::string> paths[] = {
      {"src slash components slash button.tsx", "src/components/button.tsx"},
      {"look in src forward slash lib.", "look in src/lib."},
      {"a slash b", "a slash b"},
      {"src slash caf\u00e9", "src/caf\u00e9"},
      {"src slash", "src slash"},
      {"x slash @app.ts", "x slash @app.ts"},
      {"src slash lib slash", "src/lib slash"},
  };
  for (const auto& [in, out] : paths) EXPECT_EQ(paths_pass(in), out) << in;

  // An article in front marks prose, so "the colon" and "a star" are kept while "star foo"
  // converts. Punctuation inside a phrase breaks it, as in "open, paren", but punctuation after it
  // is kept.
  const std::pair<std::string, std::string> symbols[] = {
      {"if x triple equals y", "if x===y"},
      {"foo open paren bar close paren", "foo(bar)"},
      {"the colon", "the colon"},
      {"a star", "a star"},
      {"open paren,", "(,"},
      {"x equals", "x="},
      {"star foo", "*foo"},
      {"left curly brace", "{"},
      {"back tick code back tick", "`code`"},
      {"open, paren", "open, paren"},
      {"plain words", "plain words"},
  };
  for (const auto& [in, out] : symbols) EXPECT_EQ(symbols_pass(in), out) << in;

  EXPECT_EQ(flatten_for_terminal("ls\n\n-la"), "ls -la");
  // Only line breaks are replaced: the blank before the break survives beside the new one, giving
  // two. The next case shows that blanks at either end are trimmed.
  EXPECT_EQ(flatten_for_terminal("a \nb"), "a  b");
  EXPECT_EQ(flatten_for_terminal("\n\r\n x\n"), "x");
}

}  // namespace
}  // namespace kivo::text
