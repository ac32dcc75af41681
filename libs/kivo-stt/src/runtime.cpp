/*
 * Opens the sherpa-onnx shared library at run time, binds the functions the engine calls, and
 * shares one runtime object per path. The default path comes from an explicit setting or, at first
 * use, from a search beside the executable with a build-time fallback. `default_sherpa_runtime`
 * resolves that path and passes it to the loader, keeping the result for later calls. Each piece
 * of shared state sits behind its own lock.
 */
#include "kivo/stt/runtime.hpp"

#include <map>
#include <optional>

#include <dlfcn.h>

#include "kivo/core/guarded.hpp"
#include "kivo/core/log.hpp"

#include "sherpa_api.hpp"

#ifndef KIVO_STT_RUNTIME_PATH
#define KIVO_STT_RUNTIME_PATH ""
#endif

namespace kivo::stt {

namespace {
Guarded<std::optional<std::filesystem::path>> g_default_path;  // chosen at the first use unless set
// Weak pointers, so this table keeps no runtime object alive; an entry whose owners are gone is
// replaced at the next load of that path.
Guarded<std::map<std::filesystem::path, std::weak_ptr<const SherpaRuntime>>> g_loaded;

// Looks up one function and stores it in its typed slot. Only the first missing name is kept, so
// the error names a single function even when many are absent.
template <class Fn>
bool bind(void* handle, const char* name, Fn& slot, std::string& missing) {
  void* sym = ::dlsym(handle, name);
  if (!sym) {
    if (missing.empty()) missing = name;
    return false;
  }
  slot = reinterpret_cast<Fn>(sym);
  return true;
}
}  // namespace

SherpaRuntime::~SherpaRuntime() {
  // The library stays mapped for the life of the process: the runtime's own threads and static
  // objects are not built to be unloaded.
}

// Gives null for a name the library does not export, so the caller must test the result.
void* SherpaRuntime::symbol(const char* name) const { return ::dlsym(handle_, name); }

SpeechResult<RuntimePtr> load_sherpa_runtime(const std::filesystem::path& path) {
  // `dlopen` looks up a bare file name in the system's library search path and a relative one from
  // the working directory; demanding an absolute path rules out both.
  if (path.empty() || !path.is_absolute()) {
    return std::unexpected(SpeechError::init(
        "the sherpa-onnx native library is only loaded from an absolute path, not \"" + path.string() + "\""));
  }
  // Normalising lets "/opt/./lib.so" and "/opt/lib.so" share one entry.
  const auto key = path.lexically_normal();
  // Under the lock from the look-up to the record: two first loads of one path open it once.
  return g_loaded.with([&](auto& loaded) -> SpeechResult<RuntimePtr> {
    if (auto it = loaded.find(key); it != loaded.end()) {
      if (auto live = it->second.lock()) return live;
    }
    // RTLD_NOW: a missing dependency is reported here, not at the first call.
    void* handle = ::dlopen(key.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      // `dlerror` may return null, and building a string from null is undefined, hence the
      // replacement text.
      const char* why = ::dlerror();
      return std::unexpected(SpeechError::init("could not load the sherpa-onnx native library " + key.string() + ": " +
                                               (why ? why : "unknown error")));
    }
    auto api = std::make_unique<detail::SherpaApi>();
    std::string missing;
// The field name doubles as the export name: `GetVersionStr` is looked up as
// "SherpaOnnxGetVersionStr". A field must therefore be spelled exactly like the export without its
// prefix.
#define KIVO_BIND(field) bind(handle, "SherpaOnnx" #field, api->field, missing)
    KIVO_BIND(GetVersionStr);
    KIVO_BIND(CreateOnlineRecognizer);
    KIVO_BIND(CreateOnlineStream);
    KIVO_BIND(OnlineStreamSetOption);
    KIVO_BIND(OnlineStreamAcceptWaveform);
    KIVO_BIND(IsOnlineStreamReady);
    KIVO_BIND(DecodeOnlineStream);
    KIVO_BIND(GetOnlineStreamResult);
    KIVO_BIND(DestroyOnlineRecognizerResult);
    KIVO_BIND(OnlineStreamReset);
    KIVO_BIND(OnlineStreamInputFinished);
    KIVO_BIND(DestroyOnlineStream);
    KIVO_BIND(DestroyOnlineRecognizer);
    KIVO_BIND(CreateOfflineRecognizer);
    KIVO_BIND(CreateOfflineStream);
    KIVO_BIND(AcceptWaveformOffline);
    KIVO_BIND(DecodeOfflineStream);
    KIVO_BIND(GetOfflineStreamResult);
    KIVO_BIND(DestroyOfflineRecognizerResult);
    KIVO_BIND(DestroyOfflineStream);
    KIVO_BIND(DestroyOfflineRecognizer);
    KIVO_BIND(CreateVoiceActivityDetector);
    KIVO_BIND(VoiceActivityDetectorAcceptWaveform);
    KIVO_BIND(VoiceActivityDetectorEmpty);
    KIVO_BIND(VoiceActivityDetectorPop);
    KIVO_BIND(VoiceActivityDetectorDetected);
    KIVO_BIND(VoiceActivityDetectorReset);
    KIVO_BIND(DestroyVoiceActivityDetector);
#undef KIVO_BIND
    // Tested once after all the bindings, so a runtime object is created and recorded only when
    // every slot is filled.
    if (!missing.empty()) {
      ::dlclose(handle);
      return std::unexpected(
          SpeechError::init("the sherpa-onnx native library " + key.string() + " does not export " + missing));
    }
    std::shared_ptr<SherpaRuntime> rt(new SherpaRuntime());
    rt->path_ = key;
    rt->handle_ = handle;
    rt->api_ = std::move(api);
    loaded[key] = rt;
    log::debug("sherpa-onnx native library loaded", {{"path", key}});
    return RuntimePtr(rt);
  });
}

// Prefers the library installed next to the executable. A relative or empty executable path, or a
// file that is not there, gives the fallback, which is returned without checking that it exists.
std::filesystem::path resolve_sherpa_runtime_path(const std::filesystem::path& executable,
                                                  const std::filesystem::path& fallback) {
  if (executable.is_absolute() && executable.has_parent_path()) {
    const auto installed =
        (executable.parent_path() / kInstalledRuntimeFolder / kRuntimeLibraryName).lexically_normal();
    std::error_code ec;
    if (std::filesystem::is_regular_file(installed, ec)) return installed;
  }
  return fallback;
}

// May also be called after the first use: `default_sherpa_runtime` compares paths on each call and
// loads the new one. Runtimes already handed out stay as they are.
void set_sherpa_runtime_path(std::filesystem::path absolute_path) {
  g_default_path.with([&](std::optional<std::filesystem::path>& p) { p = std::move(absolute_path); });
}

std::filesystem::path sherpa_runtime_path() {
  return g_default_path.with([](std::optional<std::filesystem::path>& p) {
    if (!p) {
      std::error_code ec;
      const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
      // If the link cannot be read, an empty path is passed on, which selects the fallback. The
      // choice is then stored and not made again.
      p = resolve_sherpa_runtime_path(ec ? std::filesystem::path() : exe, KIVO_STT_RUNTIME_PATH);
    }
    return *p;
  });
}

SpeechResult<RuntimePtr> default_sherpa_runtime() {
  // Holds a strong reference, so the default runtime outlives its users and later calls need no
  // new load.
  static Guarded<RuntimePtr> cached;
  return cached.with([](RuntimePtr& c) -> SpeechResult<RuntimePtr> {
    const auto path = sherpa_runtime_path();
    if (c && c->path() == path.lexically_normal()) return c;
    auto rt = load_sherpa_runtime(path);
    // A failure is returned but not remembered, so the next call tries again.
    if (rt) c = *rt;
    return rt;
  });
}

}  // namespace kivo::stt
