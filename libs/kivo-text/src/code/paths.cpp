// The file-name and paths passes, and the flattening of line breaks for terminals.
#include <array>

#include "kivo/text/code.hpp"

#include "scan.hpp"

namespace kivo::text {

namespace {

using code::Token;

constexpr std::array<std::string_view, 20> kExtensions{"ts",   "tsx",  "js",   "jsx",  "mjs",  "cjs", "py",
                                                       "rs",   "md",   "json", "toml", "yaml", "yml", "css",
                                                       "scss", "html", "sql",  "sh",   "svg",  "txt"};

// Ignores ASCII case, so "TS" counts too, and the caller keeps the spelling it was given.
bool is_extension(std::string_view core) {
  for (auto e : kExtensions)
    if (code::iequals(core, e)) return true;
  return false;
}

bool only_alnum(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!code::ascii_alnum(c)) return false;
  return true;
}

// The split of a token into a path segment and the punctuation after it; ok is false when the
// token cannot be a segment.
struct PathForm {
  bool ok = false;
  std::string_view core, tail;
};

// Dots, dashes and underscores belong to the core, so "app.ts," splits into "app.ts" and ",". A
// letter or digit after the core rejects the token: "a/b" is no single segment.
PathForm path_form(std::string_view tok) {
  if (tok.empty() || !code::ascii_alnum(tok[0])) return {};
  std::size_t c = 0;
  while (c < tok.size() && (code::ascii_alnum(tok[c]) || tok[c] == '-' || tok[c] == '.' || tok[c] == '_')) ++c;
  const std::string_view tail = tok.substr(c);
  for (char ch : tail)
    if (code::ascii_alnum(ch)) return {};
  return {true, tok.substr(0, c), tail};
}

}  // namespace

// Joins "name dot extension" into one token, with prefix in front. "app dot test dot ts" gives
// app.test.ts: "test" is no extension, so it is added and the search goes on until "ts" completes
// the name.
std::string file_name_pass(std::string_view text, std::string_view prefix) {
  const code::Tokens t = code::tokenize(text);
  const auto& toks = t.list;
  // The shortest file name takes three tokens: name, "dot", extension.
  if (toks.size() <= 2) return std::string(text);
  std::string out(t.lead);
  bool changed = false;
  for (std::size_t i = 0; i < toks.size();) {
    if (only_alnum(toks[i].text)) {
      std::string name(toks[i].text);
      std::size_t d = i + 1;
      bool complete = false;
      std::size_t last = i;
      while (d + 1 < toks.size() && code::iequals(toks[d].text, "dot") && toks[d + 1].word) {
        const Token& next = toks[d + 1];
        if (is_extension(next.core)) {
          name.append(".").append(next.core).append(next.tail);
          complete = true;
          last = d + 1;
          break;
        }
        if (!only_alnum(next.text)) break;
        name.append(".").append(next.text);
        d += 2;
      }
      // Without a known extension the collected name is dropped and the token copied as it was, so
      // "version dot two" stays as spoken.
      if (complete) {
        out.append(prefix).append(name).append(toks[last].gap);
        changed = true;
        i = last + 1;
        continue;
      }
    }
    out.append(toks[i].text).append(toks[i].gap);
    ++i;
  }
  return changed ? out : std::string(text);
}

// Joins segments spoken with "slash" or "forward slash" between them. CodeStage runs it after
// file_name_pass, so a dictated file name can already be one segment: "src slash app.ts, then"
// gives "src/app.ts, then".
std::string paths_pass(std::string_view text) {
  const code::Tokens t = code::tokenize(text);
  const auto& toks = t.list;
  if (toks.size() <= 2) return std::string(text);
  std::string out(t.lead);
  bool changed = false;
  for (std::size_t u = 0; u < toks.size();) {
    const PathForm first = path_form(toks[u].text);
    if (first.ok && first.tail.empty()) {
      std::vector<std::string_view> segments{first.core};
      std::string_view tail_aside;
      std::size_t m = u;
      for (;;) {
        // A determiner cannot be followed by a separator, which keeps "the slash command" as
        // prose. The test runs for each segment reached, not just the first.
        if (code::is_determiner(toks[m])) break;
        std::size_t sep = 0;
        if (m + 2 < toks.size() && code::iequals(toks[m + 1].text, "forward") &&
            code::iequals(toks[m + 2].text, "slash"))
          sep = 2;
        else if (m + 1 < toks.size() && code::iequals(toks[m + 1].text, "slash"))
          sep = 1;
        if (sep == 0) break;
        // sep is the number of separator tokens, so from m = 0 the next segment is token 2 after
        // "slash" and token 3 after "forward slash".
        const std::size_t next = m + 1 + sep;
        if (next >= toks.size()) break;
        const PathForm pf = path_form(toks[next].text);
        if (!pf.ok) break;
        segments.push_back(pf.core);
        m = next;
        // Punctuation ends the path; it is set aside and written after the joined segments.
        if (!pf.tail.empty()) {
          tail_aside = pf.tail;
          break;
        }
      }
      if (segments.size() >= 2) {
        for (std::size_t s = 0; s < segments.size(); ++s) {
          if (s) out.push_back('/');
          out.append(segments[s]);
        }
        out.append(tail_aside).append(toks[m].gap);
        changed = true;
        u = m + 1;
        continue;
      }
    }
    out.append(toks[u].text).append(toks[u].gap);
    ++u;
  }
  return changed ? out : std::string(text);
}

// At a shell a line break would submit the line, so each run of breaks becomes one space:
// "a\r\n\r\nb" gives "a b".
std::string flatten_for_terminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending = false;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      pending = true;
      continue;
    }
    // The space is written only when another character follows and something precedes it, so
    // breaks at either end leave none.
    if (pending && !out.empty()) out.push_back(' ');
    pending = false;
    out.push_back(c);
  }
  // Leading Unicode white space goes too; trailing spaces stay.
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t j = start;
    if (!uni::is_white_space(uni::next(out, j))) break;
    start = j;
  }
  return out.substr(start);
}

}  // namespace kivo::text
