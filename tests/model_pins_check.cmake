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
  "digest without an address|granite-4.2-3b-q4_k_m - ${digest} -|granite-4.2-3b-q4_k_m pins a digest but no address")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 content)
  list(GET parts 2 expected)
  string(REPLACE "\\n" "\n" content "${content}")
  file(REMOVE "${WORK}/bad.hpp")
  file(WRITE "${WORK}/bad.txt" "# ${name}\n${content}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DKIVO_PINS_FILE=${WORK}/bad.txt -DKIVO_PINS_HEADER=${WORK}/bad.hpp -P ${pins}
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
# A good file: its row replaces the checked-in one, "-" keeping the checked-in address.
file(WRITE "${WORK}/good.txt" "${speech} - ${digest} 123\ngranite-4.2-3b-q4_k_m https://example.org/m.gguf ${digest} -\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DKIVO_PINS_FILE=${WORK}/good.txt -DKIVO_PINS_HEADER=${WORK}/good.hpp -P ${pins}
  RESULT_VARIABLE code ERROR_VARIABLE err)
string(TOLOWER "${digest}" lower)
file(READ "${WORK}/good.hpp" header)
foreach(expected
    "Row{\"${speech}\", \"https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/${speech}.tar.bz2\", \"${lower}\", 123ULL}"
    "Row{\"granite-4.2-3b-q4_k_m\", \"https://example.org/m.gguf\", \"${lower}\", 2244012160ULL}"
    "Row{\"nomic-embed-text-v1.5-q8_0\", \"\", \"\", 146146432ULL}")
  string(FIND "${header}" "${expected}" at)
  if(NOT code EQUAL 0 OR at EQUAL -1)
    message(SEND_ERROR "the good file's header lacks ${expected} (code ${code}: ${err})")
  endif()
endforeach()
