#pragma once
// Meeting notes: the notes value, the strict reader of a model reply and its tidying, the plain-text
// outline, the prompts and grammar of the notes passes, and the notes writer itself.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/core/cancel.hpp"
#include "kivo/core/fields.hpp"
#include "kivo/llm/chunk.hpp"
#include "kivo/llm/error.hpp"

namespace kivo::llm {

enum class ActionOwner : std::uint8_t { you = 0, them = 1, unknown = 2 };
std::string_view enum_text(ActionOwner owner);             // "you", "them", "unknown"
std::span<const std::string_view> enum_texts(ActionOwner);  // every text, in the order of the values

struct ActionItem {
  ActionOwner owner = ActionOwner::unknown;
  std::string task;
  std::optional<std::string> due;
  friend bool operator==(const ActionItem&, const ActionItem&) = default;
};
template <class F>
void describe(F& f, ActionItem& a) {
  f.record("ActionItem");
  f("owner", a.owner);
  f("task", a.task);
  f("due", a.due);
}

struct Notes {
  std::string summary;
  std::vector<std::string> topics;
  std::vector<std::string> decisions;
  std::vector<ActionItem> action_items;
  std::vector<std::string> open_questions;
  std::vector<std::string> follow_ups;
  friend bool operator==(const Notes&, const Notes&) = default;
};
template <class F>
void describe(F& f, Notes& n) {
  f.record("Notes");
  f("summary", n.summary);
  f("topics", n.topics);
  f("decisions", n.decisions);
  f("action_items", n.action_items);
  f("open_questions", n.open_questions);
  f("follow_ups", n.follow_ups);
}

// The words of a text (split on Unicode White_Space) joined by single spaces.
std::string collapse_whitespace(std::string_view text);
// Collapsed, empty entries dropped, duplicates (ignoring case) dropped, at most 12 entries.
std::vector<std::string> normalize_note_list(const std::vector<std::string>& list);
Notes normalize_notes(const Notes& notes);
// Reads a reply strictly as the six-key notes object, then tidies it; BadOutput with the reader's
// message ("... at line N column M") otherwise.
LlmResult<Notes> parse_notes_reply(std::string_view reply);

// The stored notes document: one JSON object without white space, the six keys in their fixed order,
// every action item with "owner", "task" and "due" (null when absent).
std::string serialize_meeting_notes(const Notes& notes);
// Reads a stored document: the object form (the six keys once each, in any order, other keys
// skipped) or the array form (the six values in order; an action item may also be a three-element
// array). Any fault rejects the whole text with the reader's message; nothing is tidied.
std::expected<Notes, std::string> deserialize_notes(std::string_view text);

// "Summary: ...", "Decision: ...", "Action item (owner): task, due ...", "Open question: ..." lines.
std::string render_notes_outline(const Notes& notes);

// The notes grammar. Its character rule leaves out the control characters (U+0000 to U+001F) that
// the reader refuses inside strings, so a reply the grammar allows always reads.
extern const std::string kNotesGrammar;
extern const std::string kNotesPartSystemPrompt;
extern const std::string kNotesSummarySystemPrompt;

class Prompt;
Prompt build_notes_part_prompt(const TranscriptPart& part, std::uint64_t parts);
Prompt build_notes_summary_prompt(const std::vector<std::string>& part_summaries, const Notes& merged);

struct NotesRequest {
  std::filesystem::path model_path;
  std::string model_architecture;
  std::vector<NotesLine> lines;
  std::uint32_t threads = 4;
  std::uint32_t batch_threads = 8;
};

struct NotesProgress {
  enum class Kind : std::uint8_t { loading, part, merging, finishing };
  Kind kind = Kind::loading;
  std::uint64_t index = 0;  // Part: 1-based
  std::uint64_t of = 0;     // Part: number of parts
  friend bool operator==(const NotesProgress&, const NotesProgress&) = default;
};

struct NotesOutcome {
  Notes notes;
  std::string model_name;
  std::uint64_t parts = 0;
  std::uint64_t prompt_tokens = 0;
  std::uint64_t generated_tokens = 0;
  std::uint64_t elapsed_ms = 0;
};

// The fixed settings of the two passes; the defaults are the program's.
struct NotesPassSettings {
  std::uint64_t part_budget = 2048;
  std::uint32_t part_context = 4096;
  std::uint64_t part_new_tokens = 1024;
  std::uint32_t summary_context = 8192;
  std::uint64_t summary_new_tokens = 1536;
  const std::string* grammar = &kNotesGrammar;
};

// One whole run: load, cut, one grammar pass per part, merge, a summary pass for two or more parts,
// free. Progress goes to `progress` on the calling thread.
LlmResult<NotesOutcome> write_meeting_notes(const NotesRequest& request, const CancelFlag& cancel,
                                            const std::function<void(const NotesProgress&)>& progress,
                                            const NotesPassSettings& settings = {});

}  // namespace kivo::llm
