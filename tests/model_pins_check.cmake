# The checks a model digests file goes through when a build reads it: each faulty file of the table
# stops the build with its sentence, and a good one pins what it says. Run as a script:
# cmake -DWORK=DIR -P model_pins_check.cmake
cmake_minimum_required(VERSION 3.25)
set(pins "${CMAKE_CURRENT_LIST_DIR}/../cmake/KivoModelPins.cmake")
set(speech "sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8")
set(digest "0123456789abcdef0123456789abcdef0123456789ABCDEF0123456789abcdef")
set(failures 0)

# name | file content | the sentence the build stops with
set(cases
  "two columns|${speech} ${digest}|expected a model id, its download address (or -), its SHA-256 digest"
  "listed twice|${speech} - - -\n${speech} - - -|${speech} is listed twice"
  "unknown id|no-such-model - - -|no-such-model names a model the catalogue does not hold"
  "short digest|${speech} - abc123 -|the digest of ${speech} is not 64 hex digits"
  "quote in the address|${speech} https://example.org/a\"b ${digest} -|the address of ${speech} is not an http:// or https:// URL"
  "another scheme|${speech} file:///etc/passwd ${digest} -|the address of ${speech} is not an http:// or https:// URL"
  "zero size|${speech} - - 0|the size of ${speech} is not a number of bytes"
  "digest without an address|granite-4.2-3b-q4_k_m - ${digest} -|granite-4.2-3b-q4_k_m pins a digest but no address|no-address")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 content)
  list(GET parts 2 expected)
  # A case marked no-address runs over a checked-in file whose language row has no address yet.
  set(base "")
  list(LENGTH parts fields)
  if(fields GREATER 3)
    file(READ "${CMAKE_CURRENT_LIST_DIR}/../packaging/model-digests.txt" rows)
    string(REGEX REPLACE "\ngranite-4.2-3b-q4_k_m [^ ]+ [^ ]+ " "\ngranite-4.2-3b-q4_k_m - - " rows "${rows}")
    file(WRITE "${WORK}/base.txt" "${rows}")
    set(base "-DKIVO_PINS_BASE=${WORK}/base.txt")
  endif()
  string(REPLACE "\\n" "\n" content "${content}")
  file(REMOVE "${WORK}/bad.hpp")
  file(WRITE "${WORK}/bad.txt" "# ${name}\n${content}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DKIVO_PINS_FILE=${WORK}/bad.txt -DKIVO_PINS_HEADER=${WORK}/bad.hpp ${base} -P ${pins}
    RESULT_VARIABLE code ERROR_VARIABLE err OUTPUT_QUIET)
  string(REPLACE "\n" " " err "${err}")
  string(REGEX REPLACE "  +" " " err "${err}")
  string(FIND "${err}" "${expected}" at)
  if(code EQUAL 0 OR at EQUAL -1 OR EXISTS "${WORK}/bad.hpp")
    message(SEND_ERROR "${name}: expected the build to stop with \"${expected}\", got code ${code}: ${err}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

file(REMOVE "${WORK}/good.hpp")
# A good file: its row replaces the checked-in one, "-" keeping the checked-in address; the rows it
# does not name keep the checked-in pins.
# A "-" digest takes the pin away (the row is then refused).
file(WRITE "${WORK}/good.txt" "${speech} - ${digest} 123\ngranite-4.2-3b-q4_k_m https://example.org/m.gguf ${digest} -\nsilero-vad-v5 - - -\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DKIVO_PINS_FILE=${WORK}/good.txt -DKIVO_PINS_HEADER=${WORK}/good.hpp -P ${pins}
  RESULT_VARIABLE code ERROR_VARIABLE err)
string(TOLOWER "${digest}" lower)
file(READ "${WORK}/good.hpp" header)
foreach(expected
    "Row{\"${speech}\", \"https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/${speech}.tar.bz2\", \"${lower}\", 123ULL}"
    "Row{\"granite-4.2-3b-q4_k_m\", \"https://example.org/m.gguf\", \"${lower}\", 2244012160ULL}"
    "Row{\"silero-vad-v5\", \"https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/silero_vad_v5.onnx\", \"\", 2313101ULL}"
    "Row{\"nomic-embed-text-v1.5-q8_0\", \"https://huggingface.co/nomic-ai/nomic-embed-text-v1.5-GGUF/resolve/0188c9bf409793f810680a5a431e7b899c46104c/nomic-embed-text-v1.5.Q8_0.gguf\", \"3e24342164b3d94991ba9692fdc0dd08e3fd7362e0aacc396a9a5c54a544c3b7\", 146146432ULL}"
    "Row{\"sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8\", \"https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8.tar.bz2\", \"5793d0fd397c5778d2cf2126994d58e9d56b1be7c04d13c7a15bb1b4eafb16bf\", 487170055ULL}")
  string(FIND "${header}" "${expected}" at)
  if(NOT code EQUAL 0 OR at EQUAL -1)
    message(SEND_ERROR "the good file's header lacks ${expected} (code ${code}: ${err})")
  endif()
endforeach()
