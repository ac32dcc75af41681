#pragma once
// Type resolution: a shortlist of entities that need a class, each with up to six candidate classes
// (near its description, near its name, and the classes of its typed neighbours), and the model's
// picks applied as one undoable retype batch when confident and inside the class tree. No store lock
// is held across a model call.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kivo/core/cancel.hpp"
#include "kivo/store/database.hpp"

#include "graph/adjudication.hpp"
#include "graph/models.hpp"

namespace kivo::graphjobs {

struct TypeCandidateEntry {
  std::int64_t id = 0;
  std::string key, label, description;
  float distance = 0;
};

struct TypeResolutionEntry {
  std::int64_t entity_id = 0;
  std::string name;
  std::optional<std::int64_t> type_id;
  std::optional<std::string> coarse, coarse_description, proposed_type, specific_type;
  std::uint64_t fact_count = 0;
  std::string profile;
  std::vector<std::string> lines;  // the fact lines of the profile
  std::vector<TypeCandidateEntry> candidates;
};
using TypeResolutionPlan = std::vector<TypeResolutionEntry>;

struct TypeReviewItem {
  std::int64_t entity_id = 0;
  std::string name;
  std::optional<std::string> coarse;
  std::optional<std::int64_t> from_type_id;
  std::int64_t to_type_id = 0;
  std::string choice;
  float confidence = 0;
  bool crosses_axis = false;
  std::string reason;
};
struct LeftAloneItem {
  std::string name;
  std::optional<std::string> coarse, specific_type;
  std::string reason;
  std::optional<std::string> top_candidate;
};
struct TypeResolutionOutcome {
  std::optional<std::int64_t> batch;
  std::uint32_t retyped = 0;
  std::vector<TypeReviewItem> for_review;
  std::vector<LeftAloneItem> left_alone;
};

inline constexpr std::int64_t kTypingShortlist = 30;
inline constexpr std::size_t kTypingCandidates = 6;
inline constexpr float kTypingConfidence = 0.85F;

[[nodiscard]] std::expected<TypeResolutionPlan, ResolutionError> run_type_resolution_batch(store::StoreHandle store,
                                                                                           GraphModels& models,
                                                                                           const CancelFlag& cancel);
[[nodiscard]] std::expected<TypeResolutionOutcome, ResolutionError> run_type_resolution(store::StoreHandle store,
                                                                                        GraphModels& models,
                                                                                        const CancelFlag& cancel);

}  // namespace kivo::graphjobs
