#pragma once
// The application's command interface: every command of the program answered through one
// dispatcher, bound family by family next to the code it calls. What is bound is what there is.
//
// Adding a command is a named body and one line in its family's binder (a `bind_..._commands`
// function in the family's command file, e.g. scratchpad_commands.cpp or notes_job_commands.cpp).
// The line names the command and says where it runs: `Kind::synchronous` on the command thread, in
// the order calls arrive, `Kind::asynchronous` on the worker pool:
//   ipc::Answer list_notes(const shell::AppHandle&, AppState& state, const ipc::Call& call) {
//     auto limit = KIVO_TRY(ipc::optional<std::uint32_t>(call.command, call.args, "limit"));
//     ...
//   }
//   c.on("list_notes", Kind::asynchronous, list_notes);
// (`c.on_app` for a body that needs only the application handle.) Then the front end's call
// (apps/desktop/web/src/api); the build writes web/src/api/commands.ts from what is bound, so the
// front end's type check refuses a name nothing binds. A command no page calls (the backend's, the
// tray's, the tests') goes in `kBackendOnly` of apps/desktop/tests/commands_test.cpp, whose test
// checks both directions. A command that deletes stored records for good goes in
// `main_window_commands` (command_interface.cpp).
//
// A new family is its command file (at the top of src/, beside this one, listed in the sources of
// `kivo-desktop-lib`, apps/desktop/CMakeLists.txt), its binder declared below, and one line in
// `bind_command_families` (command_interface.cpp). The meeting family binds onto the registry itself
// (`c.registry()`, meeting/commands.hpp), so its tests can bind it over a context of their own.
//
// `kivo-list-commands` (apps/desktop/tools) prints every bound command with its kind, one per line.
#include <functional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "kivo/ipc/dispatch.hpp"
#include "kivo/shell/shell.hpp"

#include "app_state.hpp"

namespace kivo::desktop {

using ipc::Kind;

// The record a handler takes its arguments as: the type of its last parameter, for a function or a
// lambda that is not generic; none for anything else.
template <class F, class = void>
struct HandlerArguments {};
template <class R, class... P>
requires(sizeof...(P) > 0) struct HandlerArguments<R (*)(P...)> {
  using type = std::remove_cvref_t<std::tuple_element_t<sizeof...(P) - 1, std::tuple<P...>>>;
};
template <class C, class R, class... P>
struct HandlerArguments<R (C::*)(P...) const> : HandlerArguments<R (*)(P...)> {};
template <class F>
struct HandlerArguments<F, std::void_t<decltype(&F::operator())>> : HandlerArguments<decltype(&F::operator())> {};
template <class F>
using handler_arguments_t = typename HandlerArguments<std::decay_t<F>>::type;

// A handler whose arguments are one record (kivo/ipc/args.hpp, `read_arguments`), after the
// parameters `P` every handler of its form gets.
template <class F, class... P>
concept TakesArgumentRecord = requires {
  typename handler_arguments_t<F>;
}
&&Described<handler_arguments_t<F>>&& std::is_invocable_r_v<ipc::Answer, F&, P..., const handler_arguments_t<F>&>;

// Binds the handlers of one family into the registry.
class CommandBinder {
 public:
  explicit CommandBinder(ipc::Registry& registry) : registry_(registry) {}
  // A handler that uses the application state: the state is read first, as every command's first
  // argument; without it the call fails naming the `state` argument and the command.
  using StateHandler = std::function<ipc::Answer(const shell::AppHandle&, AppState&, const ipc::Call&)>;
  // A handler that needs only the application handle.
  using AppHandler = std::function<ipc::Answer(const shell::AppHandle&, const ipc::Call&)>;
  // Each returns the command's signature, where the binder may declare its argument and answer
  // types for the front end: `c.on(...).takes<GraphOptions>("options").answers<Settings>()`.
  ipc::Registry::Signature on(std::string_view name, Kind kind, StateHandler handler);
  ipc::Registry::Signature on_app(std::string_view name, Kind kind, AppHandler handler);
  // A handler that takes its arguments as one record, its last parameter: the binder declares the
  // record's fields as the command's arguments and reads them before the handler runs, so the
  // record is the one place the keys are written.
  //   ipc::Answer set_call_audio(const shell::AppHandle&, AppState&, const ipc::Call&, const CallAudioArgs&);
  //   c.on("set_call_audio", Kind::asynchronous, set_call_audio).answers<Settings>();
  template <class F>
  requires TakesArgumentRecord<F, const shell::AppHandle&, AppState&, const ipc::Call&> ipc::Registry::Signature on(
      std::string_view name, Kind kind, F handler) {
    using A = handler_arguments_t<F>;
    auto signature = on(name, kind,
                        StateHandler([handler = std::move(handler)](const shell::AppHandle& app, AppState& state,
                                                                    const ipc::Call& call) -> ipc::Answer {
                          auto args = ipc::read_arguments<A>(call.command, call.args);
                          if (!args) return std::unexpected(std::move(args).error());
                          return handler(app, state, call, *args);
                        }));
    signature.template takes_fields<A>();
    return signature;
  }
  template <class F>
  requires TakesArgumentRecord<F, const shell::AppHandle&, const ipc::Call&> ipc::Registry::Signature on_app(
      std::string_view name, Kind kind, F handler) {
    using A = handler_arguments_t<F>;
    auto signature = on_app(
        name, kind,
        AppHandler([handler = std::move(handler)](const shell::AppHandle& app, const ipc::Call& call) -> ipc::Answer {
          auto args = ipc::read_arguments<A>(call.command, call.args);
          if (!args) return std::unexpected(std::move(args).error());
          return handler(app, call, *args);
        }));
    signature.template takes_fields<A>();
    return signature;
  }
  // For a family that binds plain handlers of its own (the application handle is the call's
  // `context`, a shell::AppHandle).
  ipc::Registry& registry() { return registry_; }

 private:
  ipc::Registry& registry_;
};

// The commands that delete stored records in bulk or for good: answered for the main window's pages
// and the backend itself only, a call from another window refused before its handler runs.
const std::vector<std::string_view>& main_window_commands();
void guard_main_window_commands(ipc::Registry& registry);

// The families of commands, each binding its handlers (one line per family).
void bind_command_families(CommandBinder& c);
void bind_shell_commands(CommandBinder& c);
void bind_dictation_commands(CommandBinder& c);
void bind_audio_device_commands(CommandBinder& c);
void bind_settings_commands(CommandBinder& c);
void bind_hotkey_commands(CommandBinder& c);
void bind_history_commands(CommandBinder& c);
void bind_dictionary_commands(CommandBinder& c);
void bind_voice_profile_commands(CommandBinder& c);
void bind_scratchpad_commands(CommandBinder& c);
void bind_speech_model_commands(CommandBinder& c);
void bind_workspace_commands(CommandBinder& c);
void bind_device_choice_commands(CommandBinder& c);
void bind_system_commands(CommandBinder& c);
void bind_notes_job_commands(CommandBinder& c);
void bind_insight_commands(CommandBinder& c);
void bind_chat_commands(CommandBinder& c);
void bind_meeting_command_family(CommandBinder& c);
void bind_graph_job_commands(CommandBinder& c);
void bind_graph_view_commands(CommandBinder& c);
void bind_graph_review_commands(CommandBinder& c);
void bind_ontology_commands(CommandBinder& c);
void bind_type_resolution_commands(CommandBinder& c);
// The events the program sends, each with its payload type (events.cpp).
void declare_events(ipc::Registry& registry);

// The command interface of the process (registry, dispatcher, worker pool, delivering thread): made
// on first use and kept for the life of the process, like the shell it serves.
const ipc::Dispatcher& command_dispatcher();
// The shell's call handler: matches the name on the event loop and hands the call to the command
// thread; no command body runs on the loop.
shell::CallHandler command_call_handler();

// An answer as the shell carries it.
shell::CommandReply to_reply(ipc::Answer answer);
// A JSON value built with nlohmann-json as an answer (text that is not UTF-8 written with U+FFFD).
[[nodiscard]] ipc::Answer answer_json(const nlohmann::ordered_json& value);
// Runs a command through the dispatcher from the calling thread and waits for its answer (the
// tray, tests). An unknown name answers "Command {name} not found".
// `window` is the label of the calling window (empty: the backend itself).
shell::CommandReply invoke_handler(const shell::AppHandle& app, std::string_view command,
                                   const nlohmann::ordered_json& args, std::string window = "");

}  // namespace kivo::desktop
