#pragma once
// Putting models into the models folder: a speech model archive unpacked into a staging folder and
// renamed into place with its ".ready" marker, and single-file models the same way without unpacking.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kivo/core/cancel.hpp"
#include "kivo/stt/catalogue.hpp"
#include "kivo/stt/download.hpp"
#include "kivo/stt/model_error.hpp"

namespace kivo::stt {

// Removes a folder and everything in it when the path exists; nothing when it does not.
ModelResult<void> remove_dir_if_present(const std::filesystem::path& path);

// True when <models>/<id>/.ready holds the row's pinned digest (trimmed, ASCII case ignored).
bool speech_model_marker_valid(const std::filesystem::path& models, const SpeechModelSpec& spec);

// Downloads, verifies and unpacks one catalogue model; returns <models>/<id>.
ModelResult<std::filesystem::path> install_model_archive(const std::filesystem::path& models,
                                                         const SpeechModelSpec& spec, const CancelFlag& cancel,
                                                         const InstallProgress& progress,
                                                         const DownloadOptions& options = {});

// Unpacks a bzip2-compressed tar archive into `dest` (an empty folder), refusing any entry that would
// land outside it or be written through a link, anything but regular files, folders and links, and more
// than `max_bytes` of file contents (0: no limit). Files keep only their read and write bits.
ModelResult<void> unpack_tar_bz2(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                 std::uint64_t max_bytes = 0);

struct ModelFileSpec {
  std::string id;
  std::string file;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
};

// The voice-activity model as a single-file record.
ModelFileSpec vad_model_file_spec();
inline constexpr std::string_view kVadModelFileName = "silero_vad_v5.onnx";

bool model_file_marker_valid(const std::filesystem::path& models, const ModelFileSpec& spec);

// A check of a downloaded, verified file before it counts as installed: its refusal text, or
// nothing when the file is usable.
using StagedFileCheck = std::function<std::optional<std::string>(const std::filesystem::path& file)>;

// Downloads and verifies one model file and moves it into <models>/<id>/<file>; returns that path.
// `marker_valid` decides whether it is already installed (the voice-activity file uses the speech rule).
// A `check` that refuses the staged file fails the install ("rejected"): no marker, nothing in place.
ModelResult<std::filesystem::path> install_model_file(const std::filesystem::path& models, const ModelFileSpec& spec,
                                                      const CancelFlag& cancel, const InstallProgress& progress,
                                                      const DownloadOptions& options = {},
                                                      const StagedFileCheck& check = {});

}  // namespace kivo::stt
