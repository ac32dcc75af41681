// Kivo's entry point: `run` does everything; a panic escaping it ends the process with code 101.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kivo/core/log.hpp"
#include "kivo/core/thread.hpp"

#include "desktop.hpp"

int main(int argc, char** argv) {
  auto options = kivo::desktop::parse_launch_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::fprintf(stderr, "kivo: %s\n", options.error().c_str());
    return 2;
  }
  const int code = kivo::run_main_guarded([&] { return kivo::desktop::run(*options); });
  // Background threads live for the life of the process; end it here without running the static
  // destructors under them.
  kivo::log::flush();
  std::fflush(nullptr);
  std::_Exit(code);
}
