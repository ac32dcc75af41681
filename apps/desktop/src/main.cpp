// Kivo's entry point: resolves the data folder, starts logging and waits until asked to quit.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "kivo/core/log.hpp"
#include "kivo/core/thread.hpp"

namespace fs = std::filesystem;

namespace {

fs::path data_folder() {
  if (const char* d = std::getenv("KIVO_DATA_DIR"); d && *d) return d;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return fs::path(x) / "Kivo";
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : ".") / ".local" / "share" / "Kivo";
}

}  // namespace

int main() {
  return kivo::run_main_guarded([] {
    const fs::path data = data_folder();
    std::error_code ec;
    for (const char* sub : {"logs", "models", "meetings", "dictations"}) fs::create_directories(data / sub, ec);
    if (ec) {
      std::fprintf(stderr, "kivo: cannot create the data folder %s: %s\n", data.c_str(), ec.message().c_str());
      return 1;
    }
    auto guard = kivo::log::init_logging(data / "logs");
    kivo::log::info("kivo starting", {{"version", "0.1.0"}});
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int sig = 0;
    sigwait(&set, &sig);
    kivo::log::info("kivo quitting", {{"signal", sig}});
    return 0;
  });
}
