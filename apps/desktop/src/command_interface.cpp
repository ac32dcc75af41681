/*
 * Builds the process's one command interface on first use and carries calls through it. Each
 * family binds its handlers into a shared registry, the deleting commands are then wrapped with a
 * window check, and a dispatcher and a call queue are set over the result. Calls from the shell go
 * through the queue, calls from inside the program straight to the dispatcher, and both travel as
 * an ipc::Call whose context holds the application handle. The binder's wrappers take that handle
 * back out before a handler runs, and answers return through the call's responder.
 */
#include "command_interface.hpp"

#include <future>

namespace kivo::desktop {

void bind_command_families(CommandBinder& c) {
  bind_shell_commands(c);
  bind_dictation_commands(c);
  bind_audio_device_commands(c);
  bind_settings_commands(c);
  bind_hotkey_commands(c);
  bind_history_commands(c);
  bind_dictionary_commands(c);
  bind_voice_profile_commands(c);
  bind_scratchpad_commands(c);
  bind_device_choice_commands(c);
  bind_system_commands(c);
  bind_workspace_commands(c);
  bind_speech_model_commands(c);
  bind_notes_job_commands(c);
  bind_insight_commands(c);
  bind_chat_commands(c);
  bind_meeting_command_family(c);
  bind_graph_job_commands(c);
  bind_graph_view_commands(c);
  bind_graph_review_commands(c);
  bind_ontology_commands(c);
  bind_type_resolution_commands(c);
  declare_events(c.registry());
}

// The names must be spelled as their families bind them, since guard_main_window_commands looks
// them up by name. They are views of string literals, so they stay valid for the life of the
// process.
const std::vector<std::string_view>& main_window_commands() {
  // Deleting or purging stored records the user cannot get back. The graph and ontology commands
  // that delete or rewrite records refuse other windows in their own handlers ("main_window_only").
  static const std::vector<std::string_view> names = {
      "delete_history_entry",  "clear_history",           "prune_history",
      "purge_dictation_audio", "delete_meeting",          "purge_meetings",
      "delete_chat",           "delete_all_chats",        "delete_note",
      "clear_voice_profile",   "delete_dictionary_entry", "delete_snippet",
      "remove_notes_model",    "remove_graph_model",      "prune_notifications"};
  return names;
}

// Puts a check in front of each listed handler: a call from window "main" or with an empty window
// label goes through, while one from a window labelled "notes", say, is refused before the handler
// touches anything.
void guard_main_window_commands(ipc::Registry& registry) {
  for (auto name : main_window_commands())
    registry.wrap(name, [](ipc::Handler handler) -> ipc::Handler {
      return [handler = std::move(handler)](const ipc::Call& call) -> ipc::Answer {
        // The backend's own calls carry no window.
        if (!call.window.empty() && call.window != "main")
          return std::unexpected("the command " + call.command + " may only be called from the main window");
        return handler(call);
      };
    });
}

// Wraps the handler so that the application handle and the state are looked up anew on each call,
// not at binding time; commands can thus be bound before any state exists. The templated `on` ends
// here too, after adding its argument reading.
ipc::Registry::Signature CommandBinder::on(std::string_view name, Kind kind, StateHandler handler) {
  registry_.bind(name, kind, [handler = std::move(handler)](const ipc::Call& call) -> ipc::Answer {
    // The pointer form of any_cast gives null for a context of another type instead of throwing,
    // so such a call ends in the error answer below.
    const auto* app = std::any_cast<shell::AppHandle>(&call.context);
    AppState* state = app && app->valid() ? app->try_state<AppState>() : nullptr;
    if (!state) return std::unexpected("state not managed for field `state` on command `" + call.command + "`");
    return handler(*app, *state, call);
  });
  return registry_.signature(name);
}

ipc::Registry::Signature CommandBinder::on_app(std::string_view name, Kind kind, AppHandler handler) {
  registry_.bind(name, kind, [handler = std::move(handler)](const ipc::Call& call) -> ipc::Answer {
    const auto* app = std::any_cast<shell::AppHandle>(&call.context);
    if (!app || !app->valid()) return std::unexpected("the command " + call.command + " has no application");
    return handler(*app, call);
  });
  return registry_.signature(name);
}

namespace {

struct CommandInterface {
  std::shared_ptr<ipc::Registry> registry = std::make_shared<ipc::Registry>();
  std::shared_ptr<ipc::Dispatcher> dispatcher;
  std::unique_ptr<ipc::CallQueue> queue;
  CommandInterface() {
    CommandBinder binder(*registry);
    bind_command_families(binder);
    // Must follow the binding, because wrap works on the handler a name already has, and comes
    // before the dispatcher exists, so no call can reach an unwrapped handler.
    guard_main_window_commands(*registry);
    dispatcher = std::make_shared<ipc::Dispatcher>(registry, std::make_shared<ipc::WorkerPool>(4));
    queue = std::make_unique<ipc::CallQueue>(dispatcher);
  }
};

const CommandInterface& interface() {
  // Never released: its threads serve until the process ends, and nothing runs at exit.
  static const CommandInterface* ci = new CommandInterface();
  return *ci;
}

// The handle is stored as the call's context, and the binder's wrappers cast it back to exactly
// shell::AppHandle; storing another type here would make their commands fail.
ipc::Call make_call(const shell::AppHandle& app, std::string command, ipc::Args args, std::string window,
                    ipc::Responder responder) {
  return ipc::Call{std::move(command), std::move(args), std::move(window), std::move(responder), app};
}

}  // namespace

const ipc::Dispatcher& command_dispatcher() { return *interface().dispatcher; }

shell::CommandReply to_reply(ipc::Answer answer) {
  if (!answer) return shell::CommandReply::failure(std::move(answer).error());
  return shell::CommandReply::success_json(std::move(answer->text));
}

// Without the replace handler, dump throws on text that is not valid UTF-8.
ipc::Answer answer_json(const nlohmann::ordered_json& value) {
  return ipc::Json{value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

shell::CallHandler command_call_handler() {
  return [](const shell::AppHandle& app, shell::CommandCall call) {
    auto respond = std::move(call.respond);
    ipc::Args args = call.bytes ? ipc::Args::bytes(std::move(call.args)) : ipc::Args::json(std::move(call.args));
    return interface().queue->deliver(make_call(app, std::move(call.command), std::move(args), std::move(call.window),
                                                ipc::Responder([respond](ipc::Answer a) {
                                                  if (respond) respond(to_reply(std::move(a)));
                                                })));
  };
}

shell::CommandReply invoke_handler(const shell::AppHandle& app, std::string_view command,
                                   const nlohmann::ordered_json& args, std::string window) {
  // Shared with the responder, which may be run from another thread and needs the promise to be
  // alive when it sets the answer.
  auto promise = std::make_shared<std::promise<ipc::Answer>>();
  auto future = promise->get_future();
  // A call from inside the program: no value (`{}` in C++ is null) means no arguments.
  ipc::Args a = args.is_null()
                    ? ipc::Args()
                    : ipc::Args::json(args.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  bool known = command_dispatcher().dispatch(
      make_call(app, std::string(command), std::move(a), std::move(window),
                ipc::Responder([promise](ipc::Answer answer) { promise->set_value(std::move(answer)); })));
  // Has to return before the wait: for an unknown name nothing would ever set the promise, and
  // future.get() would block for good.
  if (!known) return shell::CommandReply::failure(ipc::not_found_text(command));
  return to_reply(future.get());
}

}  // namespace kivo::desktop
