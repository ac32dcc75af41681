#pragma once
// Small text helpers shared by the engine's files.
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "kivo/core/utf8.hpp"
#include "kivo/stt/error.hpp"

namespace kivo::stt::detail {

// A runtime text (null = empty), with each ill-formed UTF-8 sequence replaced by U+FFFD.
inline std::string runtime_text(const char* s) { return s ? to_valid_utf8(s) : std::string(); }

// A NUL-terminated copy for the C interface; none when `s` holds a NUL.
inline std::optional<std::string> c_text(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(s);
}

template <class T>
struct flatten {
  using type = SpeechResult<T>;
};
template <class T>
struct flatten<SpeechResult<T>> {
  using type = SpeechResult<T>;
};

// Runs one call into the runtime, turning anything it throws through its C interface into an error
// of `kind` (the runtime raises C++ exceptions on damaged model files). A body that returns a
// SpeechResult gives that result unchanged.
template <class F>
auto guarded(SpeechErrorKind kind, F&& f) -> typename flatten<std::invoke_result_t<F>>::type {
  using R = std::invoke_result_t<F>;
  try {
    if constexpr (std::is_void_v<R>) {
      f();
      return {};
    } else {
      return f();
    }
  } catch (const std::exception& e) {
    return std::unexpected(SpeechError(kind, std::string("the sherpa-onnx runtime raised an error: ") + e.what()));
  } catch (...) {
    return std::unexpected(SpeechError(kind, "the sherpa-onnx runtime raised an unknown error"));
  }
}

}  // namespace kivo::stt::detail
