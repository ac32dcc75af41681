#pragma once
// The whole, non-empty lines of a file another thread may be appending to: a reader can meet the
// writer half-way through a line, and that line is read once it ends.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kivo::testing {

inline std::vector<std::string> whole_lines(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> out;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    if (end > at) out.emplace_back(text, at, end - at);
  return out;
}

}  // namespace kivo::testing
