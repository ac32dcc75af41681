# The download address, SHA-256 digest and size of every model Kivo fetches (the speech models, the
# voice-activity file, the language model and the embedding model), pinned at build time.
#
# packaging/model-digests.txt lists every model row; a packaging build reads another file
# (-DKIVO_MODEL_DIGESTS=FILE) whose lines replace the rows they name. One row a line:
#   id  address  sha256  size
# with `-` for an address or a size meaning the checked-in file's, and `-` for a digest meaning that
# this build pins none (such a row is refused by every download and install). The rows are written
# into a generated header of constant rows that the catalogues read at compile time.
#
# Also a script: cmake -DKIVO_PINS_FILE=FILE -DKIVO_PINS_HEADER=OUT -P KivoModelPins.cmake, for
# test builds whose models are made at build time (and -DKIVO_PINS_BASE=FILE for another checked-in file).

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_policy(VERSION 3.25)
endif()

set(KIVO_MODEL_ROWS_FILE "${CMAKE_CURRENT_LIST_DIR}/../packaging/model-digests.txt")
# The checks of this file run the script over a checked-in file of their own (-DKIVO_PINS_BASE=FILE).
if(CMAKE_SCRIPT_MODE_FILE AND KIVO_PINS_BASE)
  set(KIVO_MODEL_ROWS_FILE "${KIVO_PINS_BASE}")
endif()
get_filename_component(KIVO_MODEL_ROWS_FILE "${KIVO_MODEL_ROWS_FILE}" ABSOLUTE)

# Reads `file` into the variables <prefix>_ids and, per id, <prefix>_<id>_url, _sha256 and _size.
# `base` is the file of every row (empty when `file` is that file): its ids are the only ones allowed.
function(_kivo_read_model_rows file prefix base_ids)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "the model digests file ${file} does not exist")
  endif()
  file(STRINGS "${file}" lines)
  set(ids "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    if(NOT line MATCHES "^([A-Za-z0-9._-]+)[ \t]+([^ \t]+)[ \t]+([0-9A-Fa-f]+|-)[ \t]+([0-9]+|-)$")
      message(FATAL_ERROR "${file}: expected a model id, its download address (or -), its SHA-256 digest "
                          "(or -) and its size in bytes (or -), found: ${line}")
    endif()
    set(id "${CMAKE_MATCH_1}")
    set(url "${CMAKE_MATCH_2}")
    string(TOLOWER "${CMAKE_MATCH_3}" digest)
    set(size "${CMAKE_MATCH_4}")
    if(id IN_LIST ids)
      message(FATAL_ERROR "${file}: ${id} is listed twice")
    endif()
    if(base_ids AND NOT id IN_LIST base_ids)
      message(FATAL_ERROR "${file}: ${id} names a model the catalogue does not hold")
    endif()
    # The address goes into a C++ string literal: only the characters of a URL, over HTTP(S).
    if(NOT url STREQUAL "-" AND NOT url MATCHES "^https?://[A-Za-z0-9._~:/?#@!$&'()*+,;=%-]+$")
      message(FATAL_ERROR "${file}: the address of ${id} is not an http:// or https:// URL: ${url}")
    endif()
    if(NOT digest STREQUAL "-")
      string(LENGTH "${digest}" length)
      if(NOT length EQUAL 64)
        message(FATAL_ERROR "${file}: the digest of ${id} is not 64 hex digits")
      endif()
    endif()
    if(NOT size STREQUAL "-")
      string(LENGTH "${size}" length)
      if(length GREATER 18 OR size MATCHES "^0+$")
        message(FATAL_ERROR "${file}: the size of ${id} is not a number of bytes from 1 to 10^18: ${size}")
      endif()
    endif()
    list(APPEND ids "${id}")
    set(${prefix}_${id}_url "${url}" PARENT_SCOPE)
    set(${prefix}_${id}_sha256 "${digest}" PARENT_SCOPE)
    set(${prefix}_${id}_size "${size}" PARENT_SCOPE)
  endforeach()
  set(${prefix}_ids "${ids}" PARENT_SCOPE)
endfunction()

# Writes the header `out` of every row of the checked-in file, with the rows `file` names replaced.
function(kivo_model_pins_header file out)
  get_filename_component(file "${file}" ABSOLUTE)
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KIVO_MODEL_ROWS_FILE}" "${file}")
  endif()
  _kivo_read_model_rows("${KIVO_MODEL_ROWS_FILE}" base "")
  if(NOT file STREQUAL KIVO_MODEL_ROWS_FILE)
    _kivo_read_model_rows("${file}" pin "${base_ids}")
  else()
    set(pin_ids "")
  endif()
  set(rows "")
  set(count 0)
  foreach(id IN LISTS base_ids)
    set(url "${base_${id}_url}")
    set(digest "${base_${id}_sha256}")
    set(size "${base_${id}_size}")
    if(id IN_LIST pin_ids)
      set(digest "${pin_${id}_sha256}")
      if(NOT pin_${id}_url STREQUAL "-")
        set(url "${pin_${id}_url}")
      endif()
      if(NOT pin_${id}_size STREQUAL "-")
        set(size "${pin_${id}_size}")
      endif()
    endif()
    if(size STREQUAL "-")
      message(FATAL_ERROR "${KIVO_MODEL_ROWS_FILE}: ${id} has no size")
    endif()
    if(url STREQUAL "-")
      if(NOT digest STREQUAL "-")
        message(FATAL_ERROR "${file}: ${id} pins a digest but no address to download it from")
      endif()
      set(url "")
    endif()
    if(digest STREQUAL "-")
      set(digest "")
    endif()
    string(APPEND rows "    Row{\"${id}\", \"${url}\", \"${digest}\", ${size}ULL},\n")
    math(EXPR count "${count} + 1")
  endforeach()
  set(content "// Made by CMake from ${file}; edit that file, not this one.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace kivo::model_pins {
// One model as this build pins it: an empty address or digest is one the build does not pin.
struct Row {
  std::string_view id;
  std::string_view url;
  std::string_view sha256;  // 64 lower-case hex digits, or empty
  std::uint64_t bytes = 0;
};
namespace {
inline constexpr std::array<Row, ${count}> kRows{{
${rows}}};
// The row of `id`, or null.
constexpr const Row* find(std::string_view id) {
  for (const auto& r : kRows)
    if (r.id == id) return &r;
  return nullptr;
}
}  // namespace
}  // namespace kivo::model_pins
")
  # Written only when it changes, so an unchanged file rebuilds nothing.
  if(EXISTS "${out}")
    file(READ "${out}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${out}" "${content}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND KIVO_PINS_FILE AND KIVO_PINS_HEADER)
  kivo_model_pins_header("${KIVO_PINS_FILE}" "${KIVO_PINS_HEADER}")
endif()
