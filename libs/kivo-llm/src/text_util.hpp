#pragma once
// Small text helpers shared by the prompts and readers.
#include <string>
#include <string_view>
#include <vector>

namespace kivo::llm {

// The words of a text split on Unicode White_Space, empty pieces dropped.
std::vector<std::string> split_white_space(std::string_view text);
// Splits at line feeds, dropping a carriage return before a line feed; a final line feed does not
// start an empty last line.
std::vector<std::string> split_lines(std::string_view text);
// Trims Unicode White_Space at the end only.
std::string_view trim_end(std::string_view text);
// Trims JSON-style white space (space, tab, line feed, carriage return) at both ends.
std::string_view trim_ascii_space(std::string_view text);

}  // namespace kivo::llm
