/*
 * Turns an error's kind into readable text, appending detail_ for the kinds that carry a cause and
 * ignoring it for the not-installed, empty-transcript and cancelled kinds.
 */
#include "kivo/llm/error.hpp"

namespace kivo::llm {

std::string LlmError::message() const {
  switch (kind_) {
    case LlmErrorKind::unsupported:
      return "this build cannot run a language model: " + detail_;
    case LlmErrorKind::not_installed:
      return "the notes model is not installed";
    case LlmErrorKind::load:
      return "the notes model would not load: " + detail_;
    case LlmErrorKind::grammar:
      return "the notes grammar was rejected by the engine: " + detail_;
    case LlmErrorKind::run:
      return "the notes model failed while running: " + detail_;
    case LlmErrorKind::bad_output:
      return "the model produced output that is not valid notes: " + detail_;
    case LlmErrorKind::empty_transcript:
      return "the transcript is empty, so there are no notes to write";
    case LlmErrorKind::cancelled:
      return "notes generation was cancelled";
  }
  // Reached only when kind_ holds none of the listed values, as the switch has no default.
  return {};
}

}  // namespace kivo::llm
