#pragma once
// What a shell command writes to standard output, whole (empty when it cannot be started); tests use
// it to read ffprobe's and ffmpeg's findings.
#include <cstdio>
#include <string>

namespace kivo::testing {

inline std::string command_output(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace kivo::testing
