#pragma once
// AudioError: the one error of audio capture (microphone, device lists, conversion, resampling, debug
// WAV files, system audio). Its display text is what users and logs see.
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "kivo/core/result.hpp"

namespace kivo::audio {

class AudioError {
 public:
  enum class Kind : std::uint8_t {
    no_device = 0,
    no_output = 1,
    device_not_connected = 2,
    access_denied = 3,
    no_usable_format = 4,
    open_failed = 5,
    other = 6,
  };

  static AudioError no_device() { return {Kind::no_device, {}}; }
  // No device because there is no sound server to ask: `reason` says so.
  static AudioError no_sound_server(std::string reason) { return {Kind::no_device, std::move(reason)}; }
  static AudioError no_output() { return {Kind::no_output, {}}; }
  static AudioError device_not_connected(std::string t) { return {Kind::device_not_connected, std::move(t)}; }
  static AudioError access_denied() { return {Kind::access_denied, {}}; }
  static AudioError no_usable_format(std::string t) { return {Kind::no_usable_format, std::move(t)}; }
  static AudioError open_failed(std::string t) { return {Kind::open_failed, std::move(t)}; }
  static AudioError other(std::string t) { return {Kind::other, std::move(t)}; }

  Kind kind() const { return kind_; }
  // The carried text (empty for the three fixed messages).
  const std::string& text() const { return text_; }
  // The display text, e.g. "the microphone could not be opened: the audio thread stopped while starting".
  std::string message() const;

  friend bool operator==(const AudioError&, const AudioError&) = default;

 private:
  AudioError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_;
  std::string text_;
};

template <class T>
using AudioResult = kivo::Result<T, AudioError>;

}  // namespace kivo::audio
