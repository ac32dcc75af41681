#pragma once
// AppError: the one error of the application layer. It carries the display text that is logged, shown
// and answered to the front end, so one failure has one text wherever it goes. A library error
// (StoreError, CoreError, ...) converts into it through its own message(); a sentence of the
// application's own is given as it stands.
//
// AppResult<T> is the result of every fallible function of the application layer, the [[nodiscard]]
// result type of kivo-core with AppError on its failed side, as every library's result is.
#include <concepts>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kivo/core/result.hpp"

namespace kivo::desktop {

class AppError {
 public:
  explicit AppError(std::string text) : text_(std::move(text)) {}
  explicit AppError(std::string_view text) : text_(text) {}
  explicit AppError(const char* text) : text_(text) {}
  // Any library error, by its display text.
  template <class E>
  requires(!std::same_as<std::remove_cvref_t<E>, AppError> &&
           requires(const E& e) {
             { e.message() } -> std::convertible_to<std::string>;
           }) AppError(const E& error)
      : text_(error.message()) {}  // NOLINT(google-explicit-constructor)

  // The display text.
  const std::string& message() const { return text_; }
  // The same failure under a sentence saying what could not be done: "{what}: {text}".
  AppError within(std::string_view what) const { return AppError(std::string(what) + ": " + text_); }

  friend bool operator==(const AppError&, const AppError&) = default;
  friend bool operator==(const AppError& e, std::string_view text) { return e.text_ == text; }
  friend std::ostream& operator<<(std::ostream& out, const AppError& e) { return out << e.text_; }

 private:
  std::string text_;
};

template <class T>
using AppResult = kivo::Result<T, AppError>;

// A result in the text form of the boundaries that carry plain text (the shell's setup hook, the
// command answers).
template <class T>
[[nodiscard]] std::expected<T, std::string> as_text(AppResult<T> r) {
  if (!r) return std::unexpected(r.error().message());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// An AppError as the failed side of any std::expected: `return app_error("there is no recording badge");`
inline std::unexpected<AppError> app_error(std::string text) { return std::unexpected(AppError(std::move(text))); }

}  // namespace kivo::desktop
