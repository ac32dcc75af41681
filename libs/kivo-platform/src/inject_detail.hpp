#pragma once
// Internal: typing that reports how many of its events were delivered.
#include <optional>
#include <string_view>

#include "kivo/core/error.hpp"
#include "kivo/core/injection.hpp"
#include "kivo/platform/desktop.hpp"

namespace kivo::platform::detail {

// As type_unicode_text; `delivered` receives the number of key events that reached the system.
CoreResult<void> type_unicode_text_counted(Desktop& desktop, std::string_view text,
                                           const std::optional<TypingPace>& pace, std::size_t& delivered);

}  // namespace kivo::platform::detail
