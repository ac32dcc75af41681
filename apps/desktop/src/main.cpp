// Kivo's entry point: `run` does everything; a panic escaping it ends the process with code 101.
#include <cstdio>
#include <cstdlib>

#include "kivo/core/log.hpp"
#include "kivo/core/thread.hpp"

#include "desktop.hpp"

int main() {
  const int code = kivo::run_main_guarded([] { return kivo::desktop::run(); });
  // Background threads live for the life of the process; end it here without running the static
  // destructors under them.
  kivo::log::flush();
  std::fflush(nullptr);
  std::_Exit(code);
}
