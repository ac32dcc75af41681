// Kivo's entry point: `run` does everything; a panic escaping it ends the process with code 101.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <pthread.h>
#include <signal.h>

#include "kivo/core/console.hpp"
#include "kivo/core/thread.hpp"

#include "desktop.hpp"

namespace {

// The quit signals are blocked before any library's constructor runs: the web engine starts a thread
// of its own while it is loaded, and a thread started with them open would let SIGINT or SIGTERM end
// the process, unlogged, all through start-up. Every later thread inherits the mask; start-up serves
// a signal that came early (it waits, pending) once its signal watch runs.
void block_quit_signals_at_load(int, char**, char**) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

__attribute__((section(".preinit_array"), used)) void (*const kBlockQuitSignals)(int, char**,
                                                                                 char**) = block_quit_signals_at_load;

}  // namespace

int main(int argc, char** argv) {
  auto options = kivo::desktop::parse_launch_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::fprintf(stderr, "kivo: %s\nTry 'kivo --help' for the arguments it takes.\n",
                 options.error().message().c_str());
    return 2;
  }
  if (options->help || options->version) {
    const std::string text = options->help ? kivo::desktop::launch_usage() : kivo::desktop::version_text();
    return std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
  }
  const int code = kivo::run_main_guarded([&] { return kivo::desktop::run(*options); });
  // Background threads live for the life of the process; end it here without running the static
  // destructors under them.
  kivo::console::exit_process(code);
}
