/*
 * Builds the text shown for a speech error: a fixed sentence chosen by kind with the detail
 * appended, or the bare detail otherwise.
 */
#include "kivo/stt/error.hpp"

namespace kivo::stt {

std::string SpeechError::message() const {
  switch (kind_) {
    case SpeechErrorKind::model_file_missing:
      return "speech model file is missing from the model directory: " + detail_;
    case SpeechErrorKind::init:
      return "speech engine failed to initialize: " + detail_;
    case SpeechErrorKind::decode:
      return "speech engine failed while decoding: " + detail_;
  }
  return detail_;
}

}  // namespace kivo::stt
