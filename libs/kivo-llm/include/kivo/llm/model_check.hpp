#pragma once
// Checks of a model file before llama.cpp sees it. llama.cpp ends the process (assertions call abort)
// on some malformed files, so nothing the program loads reaches it unchecked:
//  - our own bounded reader goes over the GGUF header, the metadata and the tensor table (magic,
//    version, counts and sizes within limits, the architecture's keys present and in range, the
//    tensor shapes consistent with the metadata); it reads no tensor data and runs before every load;
//  - a file that passes is then tried once in a child program (a load with the tensor data validated,
//    one small decode and, for a generation model, a few tokens under the notes grammar), so an abort
//    there ends the child, never the program; the trial's success
//    is remembered beside the file until the file changes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "kivo/llm/error.hpp"

namespace kivo::llm {

enum class ModelRole : std::uint8_t { generation, embedding };

// The first check the file fails, as a short text ("granite.block_count is 0, not 1..512"); none when
// it passes every one. A file of another architecture gives the loader's own text
// ("expected a granite model, the file declares `llama`").
std::optional<std::string> find_model_file_fault(const std::filesystem::path& path, const std::string& architecture);

// The checks above, then the trial in a child program unless the file passed one since it last
// changed. A fault is Load with the text that names the check.
LlmResult<void> vet_model_file(const std::filesystem::path& path, const std::string& architecture, ModelRole role);

// The trial alone, always run (the install's check of a fresh file); remembers its success.
LlmResult<void> run_model_trial(const std::filesystem::path& path, ModelRole role);

// The check of a freshly installed file: the checks above and a trial, whatever is remembered. The
// text of the first failure ("granite.block_count is 0, not 1..512"), or none for a usable file.
std::optional<std::string> refuse_model_file(const std::filesystem::path& path, const std::string& architecture,
                                             ModelRole role);

// Where the remembered success of a trial lives: a hidden file beside the model.
std::filesystem::path model_trial_marker_path(const std::filesystem::path& path);

// The child program of the trial: beside an installed program in ../lib/kivo, else the one built
// with this library. Tests may point it elsewhere.
std::filesystem::path model_trial_program();
void set_model_trial_program(std::filesystem::path program);

}  // namespace kivo::llm
