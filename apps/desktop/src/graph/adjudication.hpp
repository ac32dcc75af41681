#pragma once
// Entity adjudication: the pending resolution reviews of the stage "adjudicating" judged by a cached
// verdict or by the generation model, eight pairs a request; confident verdicts merge or keep the
// pair, everything else goes to the user. No store lock is held across a model call.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "kivo/core/cancel.hpp"
#include "kivo/llm/error.hpp"
#include "kivo/llm/judge.hpp"
#include "kivo/store/database.hpp"

#include "graph/models.hpp"

namespace kivo::graphjobs {

struct AdjudicationCounts {
  std::uint64_t considered = 0;
  std::uint64_t merged = 0;
  std::uint64_t kept = 0;
  std::uint64_t to_human = 0;
  friend bool operator==(const AdjudicationCounts&, const AdjudicationCounts&) = default;
};

// The error of adjudication and type resolution: the graph store's or the language model's.
using ResolutionError = std::variant<store::StoreError, llm::LlmError>;

inline constexpr std::int64_t kReviewsPerPhase = 64;
inline constexpr std::size_t kPairsPerRequest = 8;
inline constexpr float kVerdictConfidence = 0.8F;

// "unsure|0.62", "adjudicated|0.90": the confidence with two decimals.
std::string confidence_reason(std::string_view prefix, float confidence);

[[nodiscard]] std::expected<AdjudicationCounts, ResolutionError> adjudicate_resolution_reviews(
    store::StoreHandle store, GraphModels& models, const CancelFlag& cancel);

// Applies one verdict (cached or fresh) to its review.
[[nodiscard]] store::StoreResult<void> apply_adjudication_verdict(const store::Connection& db, std::int64_t review_id,
                                                                  std::int64_t left_id, std::int64_t right_id,
                                                                  llm::Verdict verdict, float confidence,
                                                                  AdjudicationCounts& counts);

// The short code of a resolution error: the graph-store text, "model-missing", "cancelled", "model_error".
std::string type_resolution_error_code(const ResolutionError& e);
// The run's error for a stage: none for the model's cancellation, else the code.
std::optional<std::string> graph_stage_error_text(const ResolutionError& e);

}  // namespace kivo::graphjobs
