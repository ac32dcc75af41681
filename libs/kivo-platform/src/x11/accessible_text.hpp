#pragma once
// Reading the text before the caret of another program over the accessibility bus, where its
// toolkit exposes its text fields there (GTK and Qt do; xterm and Tk do not).
#include <cstdint>
#include <optional>
#include <string>

namespace kivo::platform::x11 {

// Up to the last `max` characters before the caret of the focused text field of the process `pid`
// (empty at the start of a field); nullopt when no accessibility bus answers, the process is not on
// it, or nothing of it that has the focus exposes its text. `bus_address` is the bus's address when
// the display names one (its root window's AT_SPI_BUS), else empty. Blocks for at most a few
// hundred milliseconds, however slowly the program answers.
std::optional<std::string> text_before_caret_of(std::uint32_t pid, const std::string& bus_address, int max);

}  // namespace kivo::platform::x11
