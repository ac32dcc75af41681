// Prints every command the program binds with its kind, one "name<TAB>kind" line each, sorted by
// name: what tools that read the command interface (the front end's typed command map) start from.
#include <cstdio>

#include "command_interface.hpp"

int main() {
  kivo::ipc::Registry registry;
  kivo::desktop::CommandBinder binder(registry);
  kivo::desktop::bind_command_families(binder);
  for (const auto* entry : registry.entries())
    std::printf("%s\t%s\n", entry->name.c_str(), std::string(kivo::ipc::kind_text(entry->kind)).c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}
