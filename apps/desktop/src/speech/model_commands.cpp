// The speech model family: the status and the catalogue as installed here, the install of the
// selected model and its cancel, and the choices of model, recognition language and models folder. The work is the
// speech-model manager's; these handlers read the arguments and answer the resulting status.
#include <nlohmann/json.hpp>

#include "kivo/stt/manager.hpp"

#include "command_interface.hpp"
#include "command_support.hpp"
#include "graph/model_install.hpp"
#include "subsystems.hpp"

namespace kivo::desktop {

namespace {

ipc::Answer answer_status(const stt::ModelStatus& s) { return ipc::Json{stt::serialize_speech_model_status(s)}; }
ipc::Answer answer_status(const std::expected<stt::ModelStatus, std::string>& s) {
  if (!s) return fail(s.error());
  return answer_status(*s);
}

// Every catalogue row with its installed and selected flags, the status, and the manager's folder,
// language and flags. Each lock of the manager is taken only to copy its value.
ipc::Answer model_info(const stt::SpeechModelManager& m) {
  const std::string selected(m.model().id);
  nlohmann::ordered_json options = nlohmann::ordered_json::array();
  for (const auto& row : stt::speech_model_catalogue()) {
    const auto folder = m.models_folder();
    nlohmann::ordered_json languages = nlohmann::ordered_json::array();
    for (auto l : row.languages) languages.push_back(std::string(l));
    nlohmann::ordered_json o;
    o["id"] = std::string(row.id);
    o["archive_bytes"] = row.archive_bytes;
    o["sha256"] = std::string(row.sha256);
    o["url"] = std::string(row.url);
    o["unpacked_bytes"] = row.unpacked_bytes;
    o["language"] = std::string(row.default_language);
    o["languages"] = std::move(languages);
    o["mode"] = std::string(stt::decode_mode_name(row.mode));
    o["installed"] = stt::speech_model_marker_valid(folder, row);
    o["path"] = (folder / std::string(row.id)).string();
    o["selected"] = row.id == selected;
    options.push_back(std::move(o));
  }
  const auto status = nlohmann::ordered_json::parse(stt::serialize_speech_model_status(m.status()));
  nlohmann::ordered_json j;
  j["status"] = status;
  j["models_dir"] = m.models_folder().string();
  j["path"] = stt::speech_model_paths(m).string();
  j["found"] = stt::selected_speech_model_ready(m);
  j["num_threads"] = 2;
  const auto language = m.language();
  j["language"] = language ? nlohmann::ordered_json(*language) : nlohmann::ordered_json(nullptr);
  j["models_dir_is_custom"] = m.models_dir_is_custom();
  j["options"] = std::move(options);
  return ipc::Json{j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

}  // namespace

void bind_speech_model_commands(CommandBinder& c) {
  c.on("model_status", Kind::synchronous, [](const shell::AppHandle&, AppState& state, const ipc::Call&) {
     return answer_status(state.speech->status());
   }).takes_nothing();
  c.on("model_info", Kind::asynchronous, [](const shell::AppHandle&, AppState& state, const ipc::Call&) {
     return model_info(*state.speech);
   }).takes_nothing();
  c.on("install_model", Kind::synchronous, [](const shell::AppHandle& app, AppState& state, const ipc::Call&) {
     return answer_status(stt::install_model(make_model_host(app), state.speech));
   }).takes_nothing();
  c.on("cancel_model_install", Kind::synchronous, [](const shell::AppHandle& app, AppState& state, const ipc::Call&) {
     auto host = make_model_host(app);
     return answer_status(stt::cancel_model_install(*host, *state.speech));
   }).takes_nothing();
  c.on("set_speech_model", Kind::asynchronous,
       [](const shell::AppHandle& app, AppState& state, const ipc::Call& call) -> ipc::Answer {
         auto id = KIVO_TRY(ipc::required<std::string>(call.command, call.args, "id"));
         return answer_status(stt::set_speech_model(make_model_host(app), state.speech, id));
       })
      .takes<std::string>("id");
  c.on("set_speech_language", Kind::asynchronous,
       [](const shell::AppHandle& app, AppState& state, const ipc::Call& call) -> ipc::Answer {
         auto language = KIVO_TRY(ipc::optional<std::string>(call.command, call.args, "language"));
         return answer_status(stt::set_speech_language(
             make_model_host(app), state.speech, language ? std::optional<std::string_view>(*language) : std::nullopt));
       })
      .takes<std::optional<std::string>>("language");
  c.on("set_models_dir", Kind::asynchronous,
       [](const shell::AppHandle& app, AppState& state, const ipc::Call& call) -> ipc::Answer {
         auto path = KIVO_TRY(ipc::required<std::string>(call.command, call.args, "path"));
         auto status = stt::set_models_dir(make_model_host(app), state.speech, path);
         // The graph's embedding model lives in the same folder: its status follows the move.
         if (status) graphjobs::refresh_graph_model_status(*state.graph, state.speech->models_folder());
         return answer_status(status);
       })
      .takes<std::string>("path");
}

}  // namespace kivo::desktop
