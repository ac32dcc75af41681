#pragma once
// SpeechError: the one error of the speech engine, with its fixed display prefixes.
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "kivo/core/error.hpp"  // KIVO_TRY
#include "kivo/core/result.hpp"

namespace kivo::stt {

enum class SpeechErrorKind : std::uint8_t { model_file_missing = 0, init = 1, decode = 2 };

class SpeechError {
 public:
  SpeechError(SpeechErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  static SpeechError model_file_missing(std::string name) {
    return {SpeechErrorKind::model_file_missing, std::move(name)};
  }
  static SpeechError init(std::string cause) { return {SpeechErrorKind::init, std::move(cause)}; }
  static SpeechError decode(std::string cause) { return {SpeechErrorKind::decode, std::move(cause)}; }

  SpeechErrorKind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // The display text: the kind's prefix followed by the detail.
  std::string message() const;

  friend bool operator==(const SpeechError&, const SpeechError&) = default;

 private:
  SpeechErrorKind kind_;
  std::string detail_;
};

template <class T>
using SpeechResult = kivo::Result<T, SpeechError>;

}  // namespace kivo::stt
