#pragma once
// What a test reads back of the files a step left: a file's bytes, and the files of a folder by
// name with their bytes (none for a folder that cannot be listed).
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>

namespace kivo::testing {

inline std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline std::map<std::string, std::string> files_with_bytes(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    out[e.path().filename().string()] = file_bytes(e.path());
  return out;
}

}  // namespace kivo::testing
