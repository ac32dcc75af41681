#pragma once
// What a shell command writes to standard output, whole (empty when it cannot be started); tests use
// it to read ffprobe's and ffmpeg's findings. And a program run in an empty folder of its own, for the
// tests of a tool's command line: its exit code, what it wrote, and what it left in the folder.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>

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

struct ToolRun {
  int code = -1;  // the exit code, or 128 + the signal that ended it
  std::string out;
  std::string err;
  std::vector<std::string> left;  // the names in the folder it ran in, in no order
};

// Runs `program args` (args as a shell reads them) in `dir`/work, made empty first.
inline ToolRun run_tool(const std::filesystem::path& dir, const std::string& program, const std::string& args) {
  namespace fs = std::filesystem;
  fs::remove_all(dir);
  fs::create_directories(dir / "work");
  const std::string command = "cd '" + (dir / "work").string() + "' && '" + program + "' " + args + " >'" +
                              (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
  ToolRun r;
  const int status = std::system(command.c_str());
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  r.out = read(dir / "out");
  r.err = read(dir / "err");
  for (const auto& e : fs::directory_iterator(dir / "work")) r.left.push_back(e.path().filename().string());
  return r;
}

}  // namespace kivo::testing
