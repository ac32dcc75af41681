// Fuzz target of the settings reader: any byte string, read as config.toml, goes through the
// pre-scan and the TOML parser. Nothing may crash, hang or leak; a text the reader accepts is
// written back by the settings writer, and what it writes must read back as the same settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kivo/core/settings_file.hpp"

// g++'s comparison hooks include floating-point ones that clang's fuzzer runtime does not define;
// they guide nothing here (the reader's floats are only range checks).
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto settings = kivo::deserialize_settings_text(text);
  if (!settings) return 0;
  auto written = kivo::serialize_settings(*settings);
  if (!written) return 0;  // a workspace path that is not UTF-8 cannot be written, by design
  auto back = kivo::deserialize_settings_text(*written);
  if (!back || !(*back == *settings)) std::abort();
  return 0;
}
