#pragma once
// LlmError: the one error of every language-model operation, with its fixed display texts (they name
// the notes model whatever the job, as the front end shows them).
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "kivo/core/error.hpp"
#include "kivo/core/result.hpp"

namespace kivo::llm {

enum class LlmErrorKind : std::uint8_t {
  unsupported = 0,
  not_installed = 1,
  load = 2,
  grammar = 3,
  run = 4,
  bad_output = 5,
  empty_transcript = 6,
  cancelled = 7,
};

class LlmError {
 public:
  LlmError(LlmErrorKind kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}
  static LlmError unsupported(std::string d) { return {LlmErrorKind::unsupported, std::move(d)}; }
  static LlmError not_installed() { return {LlmErrorKind::not_installed}; }
  static LlmError load(std::string d) { return {LlmErrorKind::load, std::move(d)}; }
  static LlmError grammar(std::string d) { return {LlmErrorKind::grammar, std::move(d)}; }
  static LlmError run(std::string d) { return {LlmErrorKind::run, std::move(d)}; }
  static LlmError bad_output(std::string d) { return {LlmErrorKind::bad_output, std::move(d)}; }
  static LlmError empty_transcript() { return {LlmErrorKind::empty_transcript}; }
  static LlmError cancelled() { return {LlmErrorKind::cancelled}; }

  LlmErrorKind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // The display text, e.g. "the notes model would not load: null result from llama cpp".
  std::string message() const;

  friend bool operator==(const LlmError&, const LlmError&) = default;

 private:
  LlmErrorKind kind_;
  std::string detail_;
};

template <class T>
using LlmResult = kivo::Result<T, LlmError>;

}  // namespace kivo::llm
