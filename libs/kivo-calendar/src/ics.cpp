#include "kivo/calendar/ics.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>

namespace kivo::calendar {

namespace {

// Length of the White_Space code point encoded at the start of `s`, or 0.
size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  auto b = static_cast<unsigned char>(s[0]);
  if ((b >= 9 && b <= 13) || b == 32) return 1;
  if (s.size() >= 2 && b == 0xC2) {
    auto c = static_cast<unsigned char>(s[1]);
    if (c == 0x85 || c == 0xA0) return 2;
  }
  if (s.size() >= 3) {
    auto c = static_cast<unsigned char>(s[1]), d = static_cast<unsigned char>(s[2]);
    if (b == 0xE1 && c == 0x9A && d == 0x80) return 3;  // U+1680
    if (b == 0xE2 && c == 0x80 && (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF)) return 3;
    if (b == 0xE2 && c == 0x81 && d == 0x9F) return 3;  // U+205F
    if (b == 0xE3 && c == 0x80 && d == 0x80) return 3;  // U+3000
  }
  return 0;
}

// Length of the White_Space code point that ends `s`, or 0.
size_t trailing_space(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    if (leading_space(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

// Position of the first `c` outside double quotes, or npos.
size_t find_unquoted(std::string_view s, char c) {
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"') {
      quoted = !quoted;
    } else if (s[i] == c && !quoted) {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::string_view trim_ics(std::string_view text) {
  while (size_t n = leading_space(text)) text.remove_prefix(n);
  while (size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

const IcsParam* IcsProperty::param(std::string_view wanted) const {
  for (const auto& p : params) {
    if (p.name == wanted) return &p;
  }
  return nullptr;
}

const IcsProperty* IcsComponent::property(std::string_view wanted) const {
  for (const auto& p : properties) {
    if (p.name == wanted) return &p;
  }
  return nullptr;
}

IcsComponent::~IcsComponent() {
  // Unnest before releasing so that no destructor below recurses.
  std::vector<IcsComponent> pending = std::move(children);
  while (!pending.empty()) {
    IcsComponent last = std::move(pending.back());
    pending.pop_back();
    for (auto& child : last.children) pending.push_back(std::move(child));
    last.children.clear();
  }
}

IcsComponent& IcsComponent::operator=(IcsComponent&& other) noexcept {
  if (this != &other) {
    IcsComponent old = std::move(*this);  // released iteratively by its destructor
    name = std::move(other.name);
    properties = std::move(other.properties);
    children = std::move(other.children);
  }
  return *this;
}

std::optional<IcsParam> parse_ics_param(std::string_view piece) {
  size_t eq = piece.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  IcsParam param;
  param.name = ascii_upper(trim_ics(piece.substr(0, eq)));
  std::string_view value = trim_ics(piece.substr(eq + 1));
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  param.value = std::string(value);
  return param;
}

std::string unescape_ics_text(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      char next = value[++i];
      out.push_back(next == 'n' || next == 'N' ? '\n' : next);
    } else {
      out.push_back(value[i]);
    }
  }
  return out;
}

namespace {

// A content line's name (upper case, never empty), the part before its first unquoted colon, the
// position of the first unquoted ';' in that part, and its value; none for a line that is skipped.
struct LineHead {
  std::string name;
  std::string_view head;
  size_t semi = std::string_view::npos;
  std::string_view value;
};

std::optional<LineHead> read_head(std::string_view line) {
  const size_t colon = find_unquoted(line, ':');
  if (colon == std::string_view::npos) return std::nullopt;
  LineHead h;
  h.value = line.substr(colon + 1);
  h.head = line.substr(0, colon);
  h.semi = find_unquoted(h.head, ';');
  h.name = ascii_upper(trim_ics(h.head.substr(0, h.semi)));
  if (h.name.empty()) return std::nullopt;
  return h;
}

}  // namespace

std::expected<IcsComponent, FeedError> parse_ics(std::string_view text) {
  // Pass 1: logical lines, folds undone. A line written whole is a view of the text; only a folded
  // one is copied, joined with its continuations.
  std::vector<std::string_view> lines;
  lines.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::deque<std::string> joined;
  bool last_joined = false;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t lf = text.find('\n', pos);
    size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view piece = text.substr(pos, end - pos);
    pos = end + 1;
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    if (!piece.empty()) {
      if ((piece[0] == ' ' || piece[0] == '\t') && !lines.empty()) {
        if (!last_joined) {
          joined.emplace_back(lines.back());
          last_joined = true;
        }
        joined.back().append(piece.substr(1));
        lines.back() = joined.back();
      } else {
        lines.push_back(piece);
        last_joined = false;
      }
    }
    if (lf == std::string_view::npos) break;
  }

  // Pass 2: how many properties and children each component will hold (components numbered in the
  // order they begin, the root 0), so that each list is allocated once at its final size: a feed of
  // millions of lines otherwise spends most of its reading on growing and moving them.
  std::vector<std::pair<uint32_t, uint32_t>> sizes(1);  // {properties, children}
  {
    std::vector<uint32_t> open{0};
    for (std::string_view line : lines) {
      auto h = read_head(line);
      if (!h) continue;
      if (h->name == "BEGIN") {
        ++sizes[open.back()].second;
        open.push_back(static_cast<uint32_t>(sizes.size()));
        sizes.emplace_back();
      } else if (h->name == "END") {
        if (open.size() > 1) open.pop_back();
      } else {
        ++sizes[open.back()].first;
      }
    }
  }

  // Pass 3: content lines onto a stack of open components (the root at the bottom).
  std::vector<IcsComponent> stack;
  size_t begun = 0;
  auto open_component = [&](std::string name) {
    IcsComponent& c = stack.emplace_back(std::move(name));
    c.properties.reserve(sizes[begun].first);
    c.children.reserve(sizes[begun].second);
    ++begun;
  };
  open_component({});
  for (std::string_view line : lines) {
    auto h = read_head(line);
    if (!h) continue;
    if (h->name == "BEGIN") {
      open_component(ascii_upper(trim_ics(h->value)));
      continue;
    }
    if (h->name == "END") {
      std::string closing = ascii_upper(trim_ics(h->value));
      if (stack.size() == 1) return std::unexpected(FeedError::unreadable("END with no BEGIN"));
      if (closing != stack.back().name) {
        return std::unexpected(FeedError::unreadable("END:" + closing + " closes BEGIN:" + stack.back().name));
      }
      IcsComponent done = std::move(stack.back());
      stack.pop_back();
      stack.back().children.push_back(std::move(done));
      continue;
    }

    IcsProperty& prop = stack.back().properties.emplace_back();
    prop.name = std::move(h->name);
    std::string_view head = h->head;
    size_t semi = h->semi;
    while (semi != std::string_view::npos) {
      head.remove_prefix(semi + 1);
      semi = find_unquoted(head, ';');
      if (auto p = parse_ics_param(head.substr(0, semi))) prop.params.push_back(std::move(*p));
    }
    prop.value = std::string(h->value);
  }
  if (stack.size() > 1) {
    return std::unexpected(FeedError::unreadable("BEGIN:" + stack.back().name + " was never closed"));
  }
  return std::move(stack.front());
}

DescendantsNamed::DescendantsNamed(const IcsComponent& root, std::string_view name) : name_(name) {
  stack_.emplace_back(&root, 0);
}

const IcsComponent* DescendantsNamed::next() {
  while (!stack_.empty()) {
    auto& [component, index] = stack_.back();
    if (index >= component->children.size()) {
      stack_.pop_back();
      continue;
    }
    const IcsComponent* child = &component->children[index++];
    stack_.emplace_back(child, 0);
    if (child->name == name_) return child;
  }
  return nullptr;
}

}  // namespace kivo::calendar
