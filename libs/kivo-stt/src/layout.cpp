/*
 * Checks that a model directory holds the files its family needs and gathers their paths into one
 * layout. The encoder and decoder are required of every family; the switch then adds what the
 * family needs on top. The first missing entry is logged and becomes the error.
 */
#include "kivo/stt/layout.hpp"

#include <system_error>

#include "kivo/core/log.hpp"

namespace kivo::stt {

namespace fs = std::filesystem;

SpeechResult<fs::path> require_model_file(const fs::path& dir, std::string_view name) {
  auto path = dir / name;
  std::error_code ec;
  // With the error code overload, a path that cannot be examined counts as missing instead of
  // throwing.
  if (!fs::is_regular_file(path, ec)) {
    log::error("speech model file missing", {{"dir", dir}, {"file", name}});
    return std::unexpected(SpeechError::model_file_missing(std::string(name)));
  }
  return path;
}

SpeechResult<SpeechModelLayout> resolve_model_files(const fs::path& dir, ModelFamily family) {
  SpeechModelLayout l;
  l.model_dir = dir;
  l.family = family;
  l.encoder = KIVO_TRY(require_model_file(dir, "encoder.int8.onnx"));
  l.decoder = KIVO_TRY(require_model_file(dir, "decoder.int8.onnx"));
  switch (family) {
    case ModelFamily::online_transducer:
    case ModelFamily::offline_transducer:
      l.joiner = KIVO_TRY(require_model_file(dir, "joiner.int8.onnx"));
      l.tokens = KIVO_TRY(require_model_file(dir, "tokens.txt"));
      break;
    case ModelFamily::cohere_transcribe:
      l.tokens = KIVO_TRY(require_model_file(dir, "tokens.txt"));
      // Checked for presence alone: the layout stores no path for it, so a missing file is
      // reported here.
      KIVO_TRY(require_model_file(dir, "encoder.int8.onnx.data"));
      break;
    // This family takes a tokenizer directory, so `tokens` stays unset.
    case ModelFamily::qwen3_asr: {
      l.conv_frontend = KIVO_TRY(require_model_file(dir, "conv_frontend.onnx"));
      auto tok = dir / "tokenizer";
      std::error_code ec;
      if (!fs::is_directory(tok, ec)) {
        log::error("speech model tokenizer directory missing", {{"dir", dir}, {"file", "tokenizer"}});
        return std::unexpected(SpeechError::model_file_missing("tokenizer"));
      }
      l.tokenizer_dir = tok;
      break;
    }
  }
  return l;
}

}  // namespace kivo::stt
