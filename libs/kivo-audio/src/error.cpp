/*
 * Builds the readable text of an AudioError: a fixed phrase for its kind, followed for some kinds
 * by the error's own text.
 */
#include "kivo/audio/error.hpp"

namespace kivo::audio {

namespace {

void append_message(const AudioError& e, std::string& sink) {
  switch (e.kind()) {
    case AudioError::Kind::no_device:
      sink += "no microphone is available";
      // With no text the phrase ends here and the append below adds nothing; with the text "x" the
      // result is "no microphone is available: x".
      if (!e.text().empty()) sink += ": ";
      break;
    case AudioError::Kind::no_output:
      sink += "this machine has no audio output that can be recorded";
      // Returning skips the append below, so a text carried by this kind is not shown.
      return;
    case AudioError::Kind::device_not_connected:
      sink += "the selected microphone is not connected: ";
      break;
    case AudioError::Kind::access_denied:
      sink += "the system is blocking microphone access";
      return;
    case AudioError::Kind::no_usable_format:
      sink += "the microphone offers no usable format: ";
      break;
    case AudioError::Kind::open_failed:
      sink += "the microphone could not be opened: ";
      break;
    case AudioError::Kind::other:
      sink += "audio: ";
      break;
  }
  sink += e.text();
}

}  // namespace

std::string AudioError::message() const {
  std::string s;
  append_message(*this, s);
  return s;
}

}  // namespace kivo::audio
