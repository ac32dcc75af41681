#pragma once
// CoreError: the error of the core library's operations (and of the platform layer), with its fixed
// display texts; KIVO_TRY for straight-line code over std::expected.
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "kivo/core/result.hpp"

namespace kivo {

enum class CoreErrorKind : std::uint8_t {
  os_refused = 0,
  device_gone = 1,
  permission = 2,
  invalid_input = 3,
  cancelled = 4,
  io = 5,
};

class CoreError {
 public:
  CoreError(CoreErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  static CoreError os_refused(std::string d) { return {CoreErrorKind::os_refused, std::move(d)}; }
  static CoreError device_gone(std::string d) { return {CoreErrorKind::device_gone, std::move(d)}; }
  static CoreError permission(std::string d) { return {CoreErrorKind::permission, std::move(d)}; }
  static CoreError invalid_input(std::string d) { return {CoreErrorKind::invalid_input, std::move(d)}; }
  static CoreError cancelled() { return {CoreErrorKind::cancelled, {}}; }
  static CoreError io(std::string d) { return {CoreErrorKind::io, std::move(d)}; }

  CoreErrorKind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // The whole display text, e.g. "io: disk full" or "cancelled".
  std::string message() const;

  friend bool operator==(const CoreError&, const CoreError&) = default;

 private:
  CoreErrorKind kind_;
  std::string detail_;
};

template <class T>
using CoreResult = kivo::Result<T, CoreError>;

}  // namespace kivo

// Evaluates an expression yielding std::expected; on error returns the error from the enclosing
// function (which must return a std::expected with a compatible error type), else yields the value.
#define KIVO_TRY(expr)                                             \
  ({                                                               \
    auto&& kivo_try_result_ = (expr);                              \
    if (!kivo_try_result_) [[unlikely]]                            \
      return std::unexpected(std::move(kivo_try_result_).error()); \
    std::move(kivo_try_result_).value();                           \
  })
