// The speech model family: the install of the selected model and its cancel, and the choices of
// model, recognition language and models folder. The work is the speech-model manager's; these
// handlers read the arguments and answer the resulting status.
#include "kivo/stt/manager.hpp"

#include "command_interface.hpp"
#include "command_support.hpp"
#include "subsystems.hpp"

namespace kivo::desktop {

namespace {

ipc::Answer answer_status(const stt::ModelStatus& s) { return ipc::Json{stt::serialize_speech_model_status(s)}; }
ipc::Answer answer_status(const std::expected<stt::ModelStatus, std::string>& s) {
  if (!s) return fail(s.error());
  return answer_status(*s);
}

}  // namespace

void bind_speech_model_commands(CommandBinder& c) {
  c.on("install_model", [](const shell::AppHandle& app, AppState& state, const ipc::Call&) {
    return answer_status(stt::install_model(make_model_host(app), state.speech));
  });
  c.on("cancel_model_install", [](const shell::AppHandle& app, AppState& state, const ipc::Call&) {
    auto host = make_model_host(app);
    return answer_status(stt::cancel_model_install(*host, *state.speech));
  });
  c.on("set_speech_model", [](const shell::AppHandle& app, AppState& state, const ipc::Call& call) -> ipc::Answer {
    auto id = KIVO_TRY(ipc::required<std::string>(call.command, call.args, "id"));
    return answer_status(stt::set_speech_model(make_model_host(app), state.speech, id));
  });
  c.on("set_speech_language", [](const shell::AppHandle& app, AppState& state, const ipc::Call& call) -> ipc::Answer {
    auto language = KIVO_TRY(ipc::optional<std::string>(call.command, call.args, "language"));
    return answer_status(stt::set_speech_language(
        make_model_host(app), state.speech, language ? std::optional<std::string_view>(*language) : std::nullopt));
  });
  c.on("set_models_dir", [](const shell::AppHandle& app, AppState& state, const ipc::Call& call) -> ipc::Answer {
    auto path = KIVO_TRY(ipc::required<std::string>(call.command, call.args, "path"));
    return answer_status(stt::set_models_dir(make_model_host(app), state.speech, path));
  });
}

}  // namespace kivo::desktop
