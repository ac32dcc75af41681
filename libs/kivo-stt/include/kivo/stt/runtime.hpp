#pragma once
// The sherpa-onnx runtime library, loaded with dlopen from an absolute path (never through the
// library search path) and its functions looked up by name.
#include <filesystem>
#include <memory>
#include <string_view>

#include "kivo/stt/error.hpp"

namespace kivo::stt {

namespace detail {
struct SherpaApi;
}

class SherpaRuntime {
 public:
  ~SherpaRuntime();
  SherpaRuntime(const SherpaRuntime&) = delete;
  SherpaRuntime& operator=(const SherpaRuntime&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const detail::SherpaApi& api() const { return *api_; }
  // Looks up any other exported symbol of the same library (tests use it to script the fake runtime).
  void* symbol(const char* name) const;

 private:
  friend SpeechResult<std::shared_ptr<const SherpaRuntime>> load_sherpa_runtime(const std::filesystem::path& path);
  SherpaRuntime() = default;
  std::filesystem::path path_;
  void* handle_ = nullptr;
  std::unique_ptr<detail::SherpaApi> api_;
};

using RuntimePtr = std::shared_ptr<const SherpaRuntime>;

// Loads the library at `path`, which must be absolute; Init errors name the path and the cause.
// The same path loaded twice gives the same library.
SpeechResult<RuntimePtr> load_sherpa_runtime(const std::filesystem::path& path);

// Where an installed Kivo carries the runtime: <prefix>/lib/kivo beside <prefix>/bin/kivo.
inline constexpr std::string_view kInstalledRuntimeFolder = "../lib/kivo";
inline constexpr std::string_view kRuntimeLibraryName = "libsherpa-onnx-c-api.so";
// The runtime beside `executable` when it is there (a regular file, through links), else `fallback`
// (the dependency cache this build was configured with, which serves the build tree).
std::filesystem::path resolve_sherpa_runtime_path(const std::filesystem::path& executable,
                                                  const std::filesystem::path& fallback);

// The runtime of our install: the path set by start-up, else the one found relative to the running
// executable, else the one this build was configured with.
void set_sherpa_runtime_path(std::filesystem::path absolute_path);
std::filesystem::path sherpa_runtime_path();
SpeechResult<RuntimePtr> default_sherpa_runtime();

}  // namespace kivo::stt
