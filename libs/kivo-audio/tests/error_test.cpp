/*
 * Pins the exact text message() returns for AudioError values, so a change of wording or
 * punctuation fails here.
 */
#include "kivo/audio/error.hpp"

#include <gtest/gtest.h>

namespace kivo::audio {
namespace {

TEST(AudioErrorText, EveryVariantDisplaysItsFixedWords) {
  // Where a detail is given, it follows the fixed words after a colon and a space. An empty detail
  // keeps that separator, hence the trailing space in the device_not_connected case, and
  // no_sound_server starts with the same words as no_device.
  const std::vector<std::pair<AudioError, std::string>> cases = {
      {AudioError::no_device(), "no microphone is available"},
      {AudioError::no_sound_server("no sound server is running"),
       "no microphone is available: no sound server is running"},
      {AudioError::no_output(), "this machine has no audio output that can be recorded"},
      {AudioError::device_not_connected(""), "the selected microphone is not connected: "},
      {AudioError::access_denied(), "the system is blocking microphone access"},
      {AudioError::no_usable_format("x"), "the microphone offers no usable format: x"},
      {AudioError::open_failed("the microphone did not start within 3 s"),
       "the microphone could not be opened: the microphone did not start within 3 s"},
      {AudioError::other("cannot spawn the audio thread: Resource temporarily unavailable"),
       "audio: cannot spawn the audio thread: Resource temporarily unavailable"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(e.message(), text);
}

}  // namespace
}  // namespace kivo::audio
