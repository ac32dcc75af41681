#pragma once
// Which files a model folder holds for its family, checked before any runtime call.
#include <filesystem>
#include <optional>
#include <string_view>

#include "kivo/stt/catalogue.hpp"
#include "kivo/stt/error.hpp"

namespace kivo::stt {

struct SpeechModelLayout {
  std::filesystem::path model_dir;
  std::filesystem::path encoder;
  std::filesystem::path decoder;
  std::optional<std::filesystem::path> joiner;
  std::optional<std::filesystem::path> tokens;
  std::optional<std::filesystem::path> conv_frontend;
  std::optional<std::filesystem::path> tokenizer_dir;
  ModelFamily family = ModelFamily::online_transducer;
};

// folder / name, which must be a regular file; else ModelFileMissing carrying the name.
SpeechResult<std::filesystem::path> require_model_file(const std::filesystem::path& dir, std::string_view name);

// Every file (and folder) the family needs, checked in a fixed order; the first one missing is the error.
SpeechResult<SpeechModelLayout> resolve_model_files(const std::filesystem::path& dir, ModelFamily family);

}  // namespace kivo::stt
