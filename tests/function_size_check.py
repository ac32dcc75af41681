#!/usr/bin/python3
# Keeps the C++ functions of `apps/` and `libs/` short: a function whose body runs over LIMIT lines fails
# the check unless it is named in long_functions.txt, the list of the ones still that long. That list
# may only shrink: an entry whose function is gone or is now within the limit fails the check too, so
# that whoever splits a function also takes it off the list.
#
# A function is a body at namespace or class scope (a member defined in its class counts; a lambda
# counts as part of the function that holds it), measured from the line of its opening brace to the
# line of its closing one. Tests, benchmarks, fuzzers and the shared test helpers are not checked.
#   function_size_check.py [REPOSITORY_ROOT]
#   function_size_check.py --list [REPOSITORY_ROOT]   prints every function over the limit, longest first
import os
import re
import sys

LIMIT = 150
TOPS = ["apps", "libs"]
SKIPPED = re.compile(r"/(tests|bench|fuzz|testing|third_party)/")
ALLOW_LIST = "tests/long_functions.txt"
KEYWORDS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "alignof", "decltype", "noexcept",
            "requires", "static_assert", "alignas", "__attribute__"}


def fail(message):
    print(f"function size check: {message}", file=sys.stderr)
    sys.exit(1)


def blank_out(text):
    """The text with comments, string and character literals and preprocessor lines replaced by spaces,
    newlines kept, so that braces and parentheses are only the code's own and line numbers still hold.
    Of a conditional's branches only the first is kept (the others would open a body twice)."""
    out = []
    i, n = 0, len(text)
    line_start = True
    conditionals = []  # per open #if: whether the branch being read is a later one, left out
    while i < n:
        c = text[i]
        if line_start and c == "#":
            # A directive, with its continuation lines.
            j = i
            while j < n and text[j] != "\n":
                if text[j] == "\\" and j + 1 < n and text[j + 1] == "\n":
                    j += 1
                j += 1
            directive = re.match(r"#\s*(\w+)", text[i:j])
            word = directive.group(1) if directive else ""
            if word in ("if", "ifdef", "ifndef"):
                conditionals.append(False)
            elif word in ("else", "elif", "elifdef", "elifndef") and conditionals:
                conditionals[-1] = True
            elif word == "endif" and conditionals:
                conditionals.pop()
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        if c == "\n":
            line_start = True
            out.append(c)
            i += 1
            continue
        if c in " \t":
            out.append(c)
            i += 1
            continue
        if any(conditionals):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
            continue
        line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and text.startswith('"', i + 1) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")
                                                          or text[i - 1] in "uU8L"):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i + m.end())
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:j]))
            i = j
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():
                out.append(" ")  # a digit separator, as in 1'000
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c if j - i >= 2 else " " * (j - i))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def function_head(head):
    """The name a function's head declares (the identifier before its parameter list, with its scope) and
    the text after that list, or None where the head declares no function (a variable set from a call)."""
    depth = 0
    angle = 0
    for m in re.finditer(r"(?:[A-Za-z_~][\w~]*::)*operator\b\s*(\(\)|[^\s(]+)\s*\(|[()<>=]|[A-Za-z_~][\w:~]*", head):
        token = m.group(0)
        if depth == 0 and angle == 0 and token == "=":
            return None
        operator = re.match(r"(?:[A-Za-z_~][\w~]*::)*operator\b", token) is not None
        if operator or token == "(":
            if depth == 0 and angle == 0:
                if operator:
                    name = re.sub(r"\s*\($", "", token)
                    name = re.sub(r"operator\s+(?=\W)", "operator", re.sub(r"\s+", " ", name))
                else:
                    before = re.findall(r"([A-Za-z_~][\w:~]*)\s*$", head[: m.start()])
                    name = before[0] if before and before[0].split("::")[-1] not in KEYWORDS else None
                if name:
                    close = matching_paren(head, m.end() - 1)
                    if close is None:
                        return None
                    # A macro written without a semicolon before the function: `G_DEFINE_TYPE(...) int f() {`.
                    if re.fullmatch(r"[A-Z][A-Z0-9_]*", name):
                        inner = function_head(head[close + 1:])
                        if inner:
                            return inner
                    return name, head[close + 1:]
            depth += 1
        elif token == ")":
            depth -= 1
        elif token == "<" and depth == 0:
            angle += 1
        elif token == ">" and depth == 0 and angle > 0:
            angle -= 1
    return None


def matching_paren(text, open_at):
    depth = 0
    for j in range(open_at, len(text)):
        if text[j] == "(":
            depth += 1
        elif text[j] == ")":
            depth -= 1
            if depth == 0:
                return j
    return None


def functions(text):
    """(name, first line, last line) of every function body at namespace or class scope; None when the
    braces do not pair up."""
    code = blank_out(text)
    found = []
    scopes = []  # per open brace: "scope" (namespace, class), "function", "init" or "other"
    head_start = 0  # where the text before the next brace at this level begins
    line = 1
    open_functions = []
    for i, c in enumerate(code):
        if c == "\n":
            line += 1
        elif c == ";":
            if not scopes or scopes[-1] == "scope":
                head_start = i + 1
        elif c == "{":
            if scopes and scopes[-1] != "scope":
                scopes.append("other")
                continue
            flat = " ".join(code[head_start:i].split())
            if re.search(r"(^|[\s:])(namespace|class|struct|union|enum)\b[^()=]*$", flat) or re.search(
                    r'\bextern "\s*"$', flat):
                scopes.append("scope")
                head_start = i + 1
                continue
            declared = function_head(flat)
            if declared is None:
                scopes.append("other")
                continue
            name, tail = declared
            # A member or base of a constructor's initialiser list set with braces: `: a_{x}, b_{y} {`.
            if re.match(r"[^:]*(?<!:):(?!:)", tail) and re.search(r"[\w>]$", tail):
                scopes.append("init")
                continue
            scopes.append("function")
            open_functions.append((name, line))
        elif c == "}":
            if not scopes:
                return None
            kind = scopes.pop()
            if kind == "function":
                name, first = open_functions.pop()
                found.append((name, first, line))
            if kind != "init" and (not scopes or scopes[-1] == "scope"):
                head_start = i + 1
    return None if scopes else found


# Heads and bodies the measure has to read right, with what it must find: (name, first line, last line).
SAMPLE = r"""
namespace a::b {
extern "C" {
int c_side(int x) {
  return x;
}
}
// A comment with a brace {
struct Widget : Base<int> {
  Widget(int w, int h) : Base<int>{w}, w_{w}, h_(h) {
    if (w > h) {
      w_ = h;
    }
  }
  bool operator==(const Widget& o) const { return w_ == o.w_; }
  explicit operator bool() const {
    return w_ != 0;
  }
  int w_{0}, h_;
};
const std::map<int, int> kTable = {
    {1, 2},
    {3, 4},
};
static const auto kParts = std::to_array<Part>({
    {"a", 1},
});
template <typename T, typename = std::enable_if_t<(sizeof(T) > 1)>>
auto widen(T value,
           std::function<void(int)> report = nullptr) -> std::vector<T> {
  auto each = [&](int i) {
    report(i);
  };
  const char* text = R"x(a "quoted" } brace)x";
  char close = '}';
  return {value};
}
#if WIDGET_VERSION >= 2
void after_macro(int) {
#else
void after_macro() {
#endif
  std::string s = "}";
}
WIDGET_TYPE(Widget, widget)
void after_macro() {
  std::string s = "}";
}
Widget& Widget::operator=(const Widget& other) noexcept {
  return *this;
}
}  // namespace a::b
"""
SAMPLE_FUNCTIONS = [("c_side", 4, 6), ("Widget", 10, 14), ("operator==", 15, 15), ("operator bool", 16, 18),
                    ("widen", 30, 37), ("after_macro", 39, 44), ("after_macro", 46, 48),
                    ("Widget::operator=", 49, 51)]


def sources(root):
    for top in TOPS:
        for dirpath, dirs, names in os.walk(os.path.join(root, top)):
            dirs[:] = [d for d in dirs if d != "node_modules" and not d.startswith(".")]  # the front end's packages
            for name in sorted(names):
                path = os.path.relpath(os.path.join(dirpath, name), root)
                if name.endswith((".cpp", ".hpp", ".h", ".cc")) and not SKIPPED.search("/" + path + "/"):
                    yield path


def long_functions(root):
    """{(path, name): lines} of every function over the limit, and the files that could not be read."""
    out = {}
    unread = []
    for path in sources(root):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            found = functions(f.read())
        if found is None:
            unread.append(path)
            continue
        for name, first, last in found:
            lines = last - first + 1
            if lines > LIMIT:
                key = (path, name)
                out[key] = max(out.get(key, 0), lines)
    return out, unread


def read_allow_list(root):
    entries = set()
    with open(os.path.join(root, ALLOW_LIST), encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            text = raw.split("#", 1)[0].strip()
            if not text:
                continue
            parts = text.split()
            if len(parts) != 2:
                fail(f"{ALLOW_LIST}:{number}: expected `PATH FUNCTION`, found `{text}`")
            entries.add((parts[0], parts[1]))
    return entries


def main():
    args = sys.argv[1:]
    listing = bool(args) and args[0] == "--list"
    if listing:
        args = args[1:]
    root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    measured = sorted(functions(SAMPLE), key=lambda f: f[1])
    if measured != SAMPLE_FUNCTIONS:
        fail(f"the sample is measured as {measured}, not {SAMPLE_FUNCTIONS}")
    found, unread = long_functions(root)
    if unread:
        fail("the braces of these files do not pair up as read here (code in a later branch of an #if "
             "is left out):\n  " + "\n  ".join(unread))
    if listing:
        for (path, name), lines in sorted(found.items(), key=lambda kv: (-kv[1], kv[0])):
            print(f"{lines:5d}  {path}  {name}")
        return
    allowed = read_allow_list(root)
    faults = [f"{path}: {name} has {lines} lines (at most {LIMIT}); split it into named steps"
              for (path, name), lines in sorted(found.items()) if (path, name) not in allowed]
    faults += [f"{ALLOW_LIST}: {path} {name} is no longer over {LIMIT} lines; take it off the list"
               for path, name in sorted(allowed - set(found))]
    if faults:
        fail("\n  " + "\n  ".join(faults))
    print(f"function size check: no function over {LIMIT} lines beyond the {len(allowed)} on {ALLOW_LIST}")


main()
