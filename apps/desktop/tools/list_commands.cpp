// Prints every command the program binds with its kind, one "name<TAB>kind" line each, sorted by
// name: what tools that read the command interface (the front end's typed command map) start from.
// With `--types`, one JSON document instead: the commands with their kinds and the argument and
// answer types their binders declare (each argument as key, type and whether it may be left out), the
// events the program sends with their payload types, and the records those types name, in
// TypeScript's notation; refused (exit 1) when a binder declares no
// arguments for its command.
#include <cstdio>
#include <string_view>

#include <nlohmann/json.hpp>

#include "command_interface.hpp"

int main(int argc, char** argv) {
  kivo::ipc::Registry registry;
  kivo::desktop::CommandBinder binder(registry);
  kivo::desktop::bind_command_families(binder);
  if (argc > 1 && std::string_view(argv[1]) == "--types") {
    // A binder that does not say what its command takes leaves the front end guessing: the list is
    // refused, and with it the build that writes the front end's command map from it.
    bool undeclared = false;
    for (const auto* entry : registry.entries())
      if (!entry->types.args) {
        std::fprintf(stderr, "the binder of %s declares no arguments (`takes` or `takes_nothing`)\n",
                     entry->name.c_str());
        undeclared = true;
      }
    if (undeclared) return 1;
    nlohmann::ordered_json doc{{"records", nlohmann::ordered_json::object()},
                               {"commands", nlohmann::ordered_json::array()},
                               {"events", nlohmann::ordered_json::array()}};
    for (const auto& [name, type] : registry.records().records) doc["records"][name] = type;
    for (const auto* entry : registry.entries()) {
      nlohmann::ordered_json c{{"name", entry->name}, {"kind", kivo::ipc::kind_text(entry->kind)}};
      c["args"] = nullptr;
      if (entry->types.args) {
        c["args"] = nlohmann::ordered_json::array();
        for (const auto& a : *entry->types.args) c["args"].push_back({a.key, a.type, a.optional});
      }
      c["answer"] = entry->types.answer ? nlohmann::ordered_json(*entry->types.answer) : nlohmann::ordered_json();
      doc["commands"].push_back(std::move(c));
    }
    for (const auto* event : registry.events()) doc["events"].push_back({event->name, event->payload});
    std::printf("%s\n", doc.dump(1).c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  for (const auto* entry : registry.entries())
    std::printf("%s\t%s\n", entry->name.c_str(), std::string(kivo::ipc::kind_text(entry->kind)).c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}
