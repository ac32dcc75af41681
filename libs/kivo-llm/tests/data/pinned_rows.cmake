# Writes the model digests file of the all-rows pinned test build, and its header: the default speech
# model, the voice-activity file, the language model and the embedding model each pinned to a file
# made for the test (SPEECH, VAD, GENERATION, EMBEDDING), the other speech rows left unpinned. The addresses
# are placeholders: the test serves each file from loopback. Run as a script: cmake -D... -P this.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../../../cmake/KivoModelPins.cmake)
set(rows "")
foreach(pair "sherpa-onnx-nemotron-3.5-asr-streaming-0.6b-560ms-int8-2026-06-11=${SPEECH}"
             "silero-vad-v5=${VAD}" "granite-4.2-3b-q4_k_m=${GENERATION}" "nomic-embed-text-v1.5-q8_0=${EMBEDDING}")
  string(REGEX MATCH "^([^=]+)=(.*)$" _ "${pair}")
  set(id "${CMAKE_MATCH_1}")
  set(path "${CMAKE_MATCH_2}")
  file(SHA256 "${path}" digest)
  file(SIZE "${path}" size)
  get_filename_component(name "${path}" NAME)
  string(APPEND rows "${id} http://127.0.0.1/${name} ${digest} ${size}\n")
endforeach()
# The other speech rows are left unpinned (the checked-in file pins them all).
foreach(id "sherpa-onnx-nemotron-3.5-asr-streaming-0.6b-1120ms-int8-2026-06-11"
           "sherpa-onnx-nemotron-speech-streaming-en-0.6b-560ms-int8-2026-04-25"
           "sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8" "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8"
           "sherpa-onnx-qwen3-asr-0.6B-int8-2026-03-25" "sherpa-onnx-cohere-transcribe-14-lang-int8-2026-04-01")
  string(APPEND rows "${id} - - -\n")
endforeach()
file(WRITE "${OUT}/digests.txt" "${rows}")
kivo_model_pins_header("${OUT}/digests.txt" "${OUT}/model_pins.hpp")
