// The speech model family: the status and the catalogue as installed here, the install of the
// selected model and its cancel, and the choices of model, recognition language and models folder. The work is the
// speech-model manager's; these handlers read the arguments and answer the resulting status.
#include "kivo/stt/manager.hpp"

#include "command_interface.hpp"
#include "command_support.hpp"
#include "graph/model_install.hpp"
#include "subsystems.hpp"

namespace kivo::desktop {

namespace {

ipc::Answer answer_status(const std::expected<stt::ModelStatus, std::string>& s) {
  if (!s) return fail(s.error());
  return ipc::answer_value(*s);
}

// One row of the catalogue as installed here.
struct SpeechModelOption {
  std::string id;
  std::uint64_t archive_bytes = 0;
  std::string sha256;
  std::string url;
  std::uint64_t unpacked_bytes = 0;
  std::string language;
  std::vector<std::string> languages;
  std::string mode;
  bool installed = false;
  std::string path;
  bool selected = false;
};
template <class F>
void describe(F& f, SpeechModelOption& o) {
  f.record("SpeechModelOption");
  f("id", o.id);
  f("archive_bytes", o.archive_bytes);
  f("sha256", o.sha256);
  f("url", o.url);
  f("unpacked_bytes", o.unpacked_bytes);
  f("language", o.language);
  f("languages", o.languages);
  f("mode", o.mode);
  f("installed", o.installed);
  f("path", o.path);
  f("selected", o.selected);
}
// The manager's status, folder, language and flags, and the catalogue.
struct SpeechModelInfo {
  stt::ModelStatus status;
  std::string models_dir;
  std::string path;
  bool found = false;
  std::uint32_t num_threads = 2;
  std::optional<std::string> language;
  bool models_dir_is_custom = false;
  std::vector<SpeechModelOption> options;
};
template <class F>
void describe(F& f, SpeechModelInfo& i) {
  f.record("SpeechModelInfo");
  f("status", i.status);
  f("models_dir", i.models_dir);
  f("path", i.path);
  f("found", i.found);
  f("num_threads", i.num_threads);
  f("language", i.language);
  f("models_dir_is_custom", i.models_dir_is_custom);
  f("options", i.options);
}

// Every catalogue row with its installed and selected flags, the status, and the manager's folder,
// language and flags. Each lock of the manager is taken only to copy its value.
SpeechModelInfo model_info(const stt::SpeechModelManager& m) {
  const std::string selected(m.model().id);
  SpeechModelInfo info;
  for (const auto& row : stt::speech_model_catalogue()) {
    const auto folder = m.models_folder();
    SpeechModelOption o;
    o.id = std::string(row.id);
    o.archive_bytes = row.archive_bytes;
    o.sha256 = std::string(row.sha256);
    o.url = std::string(row.url);
    o.unpacked_bytes = row.unpacked_bytes;
    o.language = std::string(row.default_language);
    for (auto l : row.languages) o.languages.emplace_back(l);
    o.mode = std::string(stt::decode_mode_name(row.mode));
    o.installed = stt::speech_model_marker_valid(folder, row);
    o.path = (folder / std::string(row.id)).string();
    o.selected = row.id == selected;
    info.options.push_back(std::move(o));
  }
  info.status = m.status();
  info.models_dir = m.models_folder().string();
  info.path = stt::speech_model_paths(m).string();
  info.found = stt::selected_speech_model_ready(m);
  info.language = m.language();
  info.models_dir_is_custom = m.models_dir_is_custom();
  return info;
}

// A speech model of the catalogue, by its id.
struct SpeechModelChoice {
  std::string id;
};
template <class F>
void describe(F& f, SpeechModelChoice& a) {
  f.record("SpeechModelChoice");
  f("id", a.id);
}
// The language spoken, none to let the model tell.
struct SpeechLanguageChoice {
  std::optional<std::string> language;
};
template <class F>
void describe(F& f, SpeechLanguageChoice& a) {
  f.record("SpeechLanguageChoice");
  f("language", a.language);
}
// The folder the models are kept in.
struct ModelsFolderChoice {
  std::string path;
};
template <class F>
void describe(F& f, ModelsFolderChoice& a) {
  f.record("ModelsFolderChoice");
  f("path", a.path);
}

}  // namespace

void bind_speech_model_commands(CommandBinder& c) {
  c.on("model_status", Kind::synchronous,
       [](const shell::AppHandle&, AppState& state, const ipc::Call&) {
         return ipc::answer_value(state.speech->status());
       })
      .takes_nothing()
      .answers<stt::ModelStatus>();
  c.on("model_info", Kind::asynchronous,
       [](const shell::AppHandle&, AppState& state, const ipc::Call&) {
         return ipc::answer_value(model_info(*state.speech));
       })
      .takes_nothing()
      .answers<SpeechModelInfo>();
  c.on("install_model", Kind::synchronous,
       [](const shell::AppHandle& app, AppState& state, const ipc::Call&) {
         return answer_status(stt::install_model(make_model_host(app), state.speech));
       })
      .takes_nothing()
      .answers<stt::ModelStatus>();
  c.on("cancel_model_install", Kind::synchronous,
       [](const shell::AppHandle& app, AppState& state, const ipc::Call&) {
         auto host = make_model_host(app);
         return answer_status(stt::cancel_model_install(*host, *state.speech));
       })
      .takes_nothing()
      .answers<stt::ModelStatus>();
  c.on("set_speech_model", Kind::asynchronous,
       [](const shell::AppHandle& app, AppState& state, const ipc::Call&, const SpeechModelChoice& a) {
         return answer_status(stt::set_speech_model(make_model_host(app), state.speech, a.id));
       })
      .answers<stt::ModelStatus>();
  c.on("set_speech_language", Kind::asynchronous,
       [](const shell::AppHandle& app, AppState& state, const ipc::Call&,
          const SpeechLanguageChoice& a) -> ipc::Answer {
         const auto& language = a.language;
         if (language)
           if (auto e = too_long(kLanguageBound, trim_unicode_space(*language))) return fail(*e);
         return answer_status(stt::set_speech_language(
             make_model_host(app), state.speech, language ? std::optional<std::string_view>(*language) : std::nullopt));
       })
      .answers<stt::ModelStatus>();
  c.on("set_models_dir", Kind::asynchronous,
       [](const shell::AppHandle& app, AppState& state, const ipc::Call&, const ModelsFolderChoice& a) {
         auto status = stt::set_models_dir(make_model_host(app), state.speech, a.path);
         // The graph's embedding model lives in the same folder: its status follows the move.
         if (status) graphjobs::refresh_graph_model_status(*state.graph, state.speech->models_folder());
         return answer_status(status);
       })
      .answers<stt::ModelStatus>();
}

}  // namespace kivo::desktop
