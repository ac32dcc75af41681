#pragma once
// The formatting stage interface and the runner that applies one ordered stage list to one text.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/core/error.hpp"

namespace kivo::text {

// The kind of a stage; the value is also its fixed position in every list.
enum class StageKind : std::uint8_t {
  fillers = 0,
  punctuation = 1,
  sentences = 2,
  dictionary = 3,
  code = 4,
  snippets = 5
};
inline constexpr std::size_t kStageKinds = 6;
std::string_view stage_kind_name(StageKind k);  // "fillers", "punctuation", ...

struct FormatContext {
  std::optional<std::string> target_app;      // image name of the receiving application
  std::optional<std::string> correlation_id;  // the dictation's id, logged as "-" when absent
};

struct FormatEffect {
  std::string text;                   // what was written in
  std::optional<std::string> detail;  // what was there before, when reported
  std::string_view kind;              // "correction", "near-miss"
  std::uint64_t count = 1;
  friend bool operator==(const FormatEffect&, const FormatEffect&) = default;
};

struct StageOutput {
  std::string text;
  std::vector<FormatEffect> effects;
};

// One stage: immutable after construction and shared read-only by every run on any thread.
class FormatStage {
 public:
  virtual ~FormatStage() = default;
  virtual CoreResult<std::string> apply(std::string_view text, const FormatContext& ctx) const = 0;
  // By default: apply, with no effects.
  virtual CoreResult<StageOutput> apply_with_effects(std::string_view text, const FormatContext& ctx) const;
};

using StagePtr = std::shared_ptr<const FormatStage>;
using StageList = std::vector<std::pair<StageKind, StagePtr>>;

// Six optional slots and six enable flags; the list takes the selected, present stages in kind order.
struct StageSet {
  std::array<StagePtr, kStageKinds> slots{};
  std::array<bool, kStageKinds> enabled{};
  void put(StageKind k, StagePtr stage, bool on) {
    slots[static_cast<std::size_t>(k)] = std::move(stage);
    enabled[static_cast<std::size_t>(k)] = on;
  }
  StageList to_list() const;
};

struct FormatOutcome {
  std::string text;
  std::vector<StageKind> ran;
  std::vector<StageKind> failed;
  std::vector<std::pair<StageKind, FormatEffect>> effects;
};

// Runs the list over the text; never fails. A failing stage is skipped (its input passes on) and
// reported in `failed`. Text that is not valid UTF-8 has each bad sequence replaced by U+FFFD first.
FormatOutcome apply_text_pipeline(const StageList& stages, std::string_view text, const FormatContext& ctx);

// Names of the kinds of a list, in order; and the same written as a JSON-style list for log fields.
std::vector<std::string_view> stage_names(const StageList& list);
std::string names_field(const std::vector<std::string_view>& names);
std::string names_field(const std::vector<StageKind>& kinds);

}  // namespace kivo::text
