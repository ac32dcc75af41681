#pragma once
// The file behind a muxer's output: libavformat writes through our own callbacks, so a full disk is
// seen at the write that meets it (and tests can put one at any write).
#include <cstdint>
#include <filesystem>

#include "kivo/screen/segment.hpp"

extern "C" {
#include <libavformat/avio.h>
}

namespace kivo::screen::detail {

struct OutputFile {
  std::filesystem::path path;
  int fd = -1;
  std::uint64_t writes = 0;
  int error = 0;  // the first errno a write met
  WriteFault fault;
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();
  // Creates (or truncates) the file; an errno on failure, else 0.
  int open(const std::filesystem::path& p, WriteFault f);
  // Closes the file; an errno on failure, else 0.
  int close();
};

// Keeps the media libraries' own chatter out of the program's output (failures come back as values).
void quiet_media_libraries();

// An output context over `file` (writes and seeks), or null when out of memory. Free it with
// free_output_io.
AVIOContext* make_output_io(OutputFile& file);
void free_output_io(AVIOContext*& io);

}  // namespace kivo::screen::detail
