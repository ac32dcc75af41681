// Reading a notes reply, tidying notes, and the outline.
#include <algorithm>

#include "kivo/core/json_writer.hpp"
#include "kivo/llm/notes.hpp"
#include "kivo/text/unicode.hpp"

#include "json_reader.hpp"
#include "text_util.hpp"

namespace kivo::llm {
namespace {

using json::Value;

// Reads notes from JSON, tidies them, and writes them out as JSON or as a plain outline. Model
// replies and stored notes share read_notes, which stops at the first error and returns no partial
// result. parse_notes_reply normalizes what it read and wraps errors as LlmError.
// deserialize_notes first turns array forms into objects, and returns the content as it was
// stored. normalize_notes also serves the notes pass, which calls it again after joining parts.
std::expected<std::string, std::string> read_string(const Value& v) {
  if (v.kind != Value::Kind::string) return std::unexpected(json::invalid_type(v, "a string"));
  return v.text;
}

// One item that isn't a string fails the whole list.
std::expected<std::vector<std::string>, std::string> read_strings(const Value& v) {
  if (v.kind != Value::Kind::array) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : v.items) {
    auto s = read_string(item);
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

// Each named key exactly once (unless optional), other keys skipped.
std::expected<std::vector<const Value*>, std::string> fields(const Value& object,
                                                             const std::vector<std::string_view>& names,
                                                             const std::vector<bool>& required) {
  // Results follow the order of names, so callers pick them by position. The pointers lead into
  // object and are valid only while it lives and stays unchanged. A null entry means an optional
  // key was absent.
  std::vector<const Value*> found(names.size(), nullptr);
  for (const auto& m : object.members) {
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (m.key != names[k]) continue;
      // A repeated key is an error even when the key is optional, so there is no question of which
      // value wins.
      if (found[k]) return std::unexpected(json::at("duplicate field `" + m.key + "`", m.value));
      found[k] = &m.value;
    }
  }
  for (std::size_t k = 0; k < names.size(); ++k)
    if (!found[k] && required[k])
      return std::unexpected(json::at("missing field `" + std::string(names[k]) + "`", object));
  return found;
}

// Positions 0 and 1 are required, so they can be dereferenced once fields succeeds. Position 2 may
// be null.
std::expected<ActionItem, std::string> read_action(const Value& v) {
  if (v.kind != Value::Kind::object) return std::unexpected(json::invalid_type(v, "struct ActionItem"));
  auto f = fields(v, {"owner", "task", "due"}, {true, true, false});
  if (!f) return std::unexpected(f.error());
  ActionItem item;
  auto owner = read_string(*(*f)[0]);
  if (!owner) return std::unexpected(owner.error());
  // The match is exact, including case: "You" is rejected as an unknown variant.
  if (*owner == "you")
    item.owner = ActionOwner::you;
  else if (*owner == "them")
    item.owner = ActionOwner::them;
  else if (*owner == "unknown")
    item.owner = ActionOwner::unknown;
  else
    return std::unexpected(
        json::at("unknown variant `" + *owner + "`, expected one of `you`, `them`, `unknown`", *(*f)[0]));
  auto task = read_string(*(*f)[1]);
  if (!task) return std::unexpected(task.error());
  item.task = std::move(*task);
  // A missing due and an explicit null mean the same thing, and both leave item.due unset.
  if (const Value* due = (*f)[2]; due && due->kind != Value::Kind::null) {
    auto d = read_string(*due);
    if (!d) return std::unexpected(d.error());
    item.due = std::move(*d);
  }
  return item;
}

// All six keys must be present. A list with nothing in it has to be written as [], since leaving
// out the key is an error.
std::expected<Notes, std::string> read_notes(const Value& v) {
  if (v.kind != Value::Kind::object) return std::unexpected(json::invalid_type(v, "struct Notes"));
  auto f = fields(v, {"summary", "topics", "decisions", "action_items", "open_questions", "follow_ups"},
                  {true, true, true, true, true, true});
  if (!f) return std::unexpected(f.error());
  Notes n;
  auto summary = read_string(*(*f)[0]);
  if (!summary) return std::unexpected(summary.error());
  n.summary = std::move(*summary);
  // Entry k - 1 belongs to key k: topics is key 1 and entry 0, open_questions is key 4 and entry
  // 3. The null entry stands for action_items, which the k == 3 branch handles before the table is
  // used. Reordering the keys above means reordering this table.
  std::vector<std::string>* lists[] = {&n.topics, &n.decisions, nullptr, &n.open_questions, &n.follow_ups};
  for (std::size_t k = 1; k < 6; ++k) {
    if (k == 3) {
      const Value& acts = *(*f)[3];
      if (acts.kind != Value::Kind::array) return std::unexpected(json::invalid_type(acts, "a sequence"));
      for (const auto& item : acts.items) {
        auto a = read_action(item);
        if (!a) return std::unexpected(a.error());
        n.action_items.push_back(std::move(*a));
      }
      continue;
    }
    auto list = read_strings(*(*f)[k]);
    if (!list) return std::unexpected(list.error());
    *lists[k - 1] = std::move(*list);
  }
  return n;
}

std::string lower(std::string_view s) { return text::uni::lower_full(s); }

// The array forms of the stored document turned into the object form the reader takes.
std::expected<Value, std::string> as_object(const Value& v, const std::vector<std::string_view>& names,
                                            std::string_view what) {
  // Anything but an array passes through unchanged, so a wrong type is left for the reader to
  // report.
  if (v.kind != Value::Kind::array) return v;
  // The array form has no optional places: ["you", "Send it", null] is accepted, while ["you",
  // "Send it"] fails although the object form may omit due.
  if (v.items.size() != names.size())
    return std::unexpected(json::at("invalid length " + std::to_string(v.items.size()) + ", expected " +
                                        std::string(what) + " with " + std::to_string(names.size()) + " elements",
                                    v));
  Value o;
  o.kind = Value::Kind::object;
  // Keeps the array's position, so an error about the new object can still point into the source
  // text.
  o.line = v.line;
  o.column = v.column;
  for (std::size_t k = 0; k < names.size(); ++k) o.members.push_back({std::string(names[k]), v.items[k]});
  return o;
}

}  // namespace

// Leading and trailing space disappears and inner runs become one space: "  a \n b " gives "a b".
std::string collapse_whitespace(std::string_view text) {
  std::string out;
  for (const auto& w : split_white_space(text)) {
    if (!out.empty()) out.push_back(' ');
    out += w;
  }
  return out;
}

// Keeps the first spelling of each entry and compares without regard to case or spacing, so "Ship
// it" and "ship  it" leave only "Ship it".
std::vector<std::string> normalize_note_list(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  std::vector<std::string> keys;
  for (const auto& entry : list) {
    // The limit counts entries kept, so blanks and repeats don't use up places.
    if (out.size() == 12) break;
    std::string c = collapse_whitespace(entry);
    if (c.empty()) continue;
    std::string key = lower(c);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    keys.push_back(std::move(key));
    out.push_back(std::move(c));
  }
  return out;
}

// Action items are compared by task alone. If "Send the draft" appears for "you" and later for
// "them", the first one stays, with its owner and due, and the second is dropped.
Notes normalize_notes(const Notes& notes) {
  Notes out;
  out.summary = collapse_whitespace(notes.summary);
  out.topics = normalize_note_list(notes.topics);
  out.decisions = normalize_note_list(notes.decisions);
  out.open_questions = normalize_note_list(notes.open_questions);
  out.follow_ups = normalize_note_list(notes.follow_ups);
  std::vector<std::string> keys;
  for (const auto& item : notes.action_items) {
    if (out.action_items.size() == 12) break;
    ActionItem a = item;
    a.task = collapse_whitespace(item.task);
    if (a.task.empty()) continue;
    std::string key = lower(a.task);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    keys.push_back(std::move(key));
    // A due text of only blanks becomes unset, so a value that is present always has content here.
    if (a.due) {
      a.due = collapse_whitespace(*a.due);
      if (a.due->empty()) a.due.reset();
    }
    out.action_items.push_back(std::move(a));
  }
  return out;
}

LlmResult<Notes> parse_notes_reply(std::string_view reply) {
  auto doc = json::parse(reply);
  if (!doc) return std::unexpected(LlmError::bad_output(doc.error()));
  auto notes = read_notes(*doc);
  if (!notes) return std::unexpected(LlmError::bad_output(notes.error()));
  return normalize_notes(*notes);
}

namespace {
// Indexed by the enum's numeric value, so the order must follow the order of ActionOwner.
constexpr std::string_view kOwnerTexts[] = {"you", "them", "unknown"};
}  // namespace

std::string_view enum_text(ActionOwner owner) { return kOwnerTexts[static_cast<std::size_t>(owner)]; }
// The argument only selects the overload. The span views the constant table, so it stays valid
// after the call.
std::span<const std::string_view> enum_texts(ActionOwner) { return kOwnerTexts; }

std::string serialize_meeting_notes(const Notes& notes) {
  JsonWriter w;
  write_fields(w, notes);
  return std::move(w).finish().value_or("null");  // no path in the notes, the one value the writer refuses
}

// Accepts the object form and the array form, also mixed, such as an object whose action items are
// arrays. No tidying or limit of 12 is applied.
std::expected<Notes, std::string> deserialize_notes(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(doc.error());
  auto object = as_object(*doc, {"summary", "topics", "decisions", "action_items", "open_questions", "follow_ups"},
                          "struct Notes");
  if (!object) return std::unexpected(object.error());
  // Action items in their array form become objects too.
  for (auto& m : object->members) {
    // A value of another type is left alone here, and read_notes reports it below.
    if (m.key != "action_items" || m.value.kind != Value::Kind::array) continue;
    for (auto& item : m.value.items) {
      auto o = as_object(item, {"owner", "task", "due"}, "struct ActionItem");
      if (!o) return std::unexpected(o.error());
      item = std::move(*o);
    }
  }
  return read_notes(*object);
}

// Topics and follow-ups are not part of the outline. A full action line reads "Action item (you):
// Send the draft, due Friday".
std::string render_notes_outline(const Notes& notes) {
  std::string out;
  auto trim = [](std::string_view s) { return std::string(trim_unicode_space(s)); };
  if (const std::string s = trim(notes.summary); !s.empty()) out += "Summary: " + s + "\n";
  for (const auto& d : notes.decisions) out += "Decision: " + trim(d) + "\n";
  for (const auto& a : notes.action_items) {
    const char* owner = a.owner == ActionOwner::you ? "you" : a.owner == ActionOwner::them ? "them" : "someone";
    out += std::string("Action item (") + owner + "): " + trim(a.task);
    if (a.due) {
      if (const std::string due = trim(*a.due); !due.empty()) out += ", due " + due;
    }
    out += "\n";
  }
  for (const auto& q : notes.open_questions) out += "Open question: " + trim(q) + "\n";
  return out;
}

}  // namespace kivo::llm
