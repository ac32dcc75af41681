/*
 * Builds the table of speech models and the voice-activity model's record at compile time, and
 * answers lookups on them. Hand-written rows hold the languages, family and decode mode; a second
 * step copies in each row's address, digest and archive size from the pins. The accessors and the
 * id lookup read the finished constants, so they need no set-up call or locking. Language
 * resolution works on whichever row the caller passes and turns a requested code into one the row
 * lists, "auto", or the row's default.
 */
#include "kivo/stt/catalogue.hpp"

#include <array>

#include "kivo/core/log.hpp"

#include "model_pins.hpp"
#include "text.hpp"

namespace kivo::stt {

namespace {
using namespace std::string_view_literals;

// Codes are compared whole, so the spelling here decides what a model accepts. On this list
// "fr-CA" and "fr" both match, but "de-DE" does not match "de" and resolves to the row's default,
// "en".
constexpr std::array kListA{
    "af-ZA"sv, "am-ET"sv, "ar"sv,    "ay-BO"sv,  "az-AZ"sv, "bg"sv,    "bn-IN"sv, "cs"sv,     "da"sv,    "de"sv,
    "el"sv,    "en"sv,    "en-GB"sv, "es"sv,     "es-ES"sv, "et"sv,    "fa-IR"sv, "fi"sv,     "fr"sv,    "fr-CA"sv,
    "gn-PY"sv, "gu-IN"sv, "ha-NG"sv, "haw-US"sv, "he-IL"sv, "hi"sv,    "hr"sv,    "hu"sv,     "hy-AM"sv, "id-ID"sv,
    "ig-NG"sv, "it"sv,    "ja-JA"sv, "ka-GE"sv,  "km-KH"sv, "kn-IN"sv, "ko"sv,    "ku-TR"sv,  "ky-KG"sv, "ln-CD"sv,
    "lt"sv,    "lv"sv,    "mi-NZ"sv, "ml-IN"sv,  "mr-IN"sv, "ms-MY"sv, "mt-MT"sv, "nah-MX"sv, "nb"sv,    "ne-NP"sv,
    "nl"sv,    "nn"sv,    "no"sv,    "ny-MW"sv,  "or-KE"sv, "pl"sv,    "pt"sv,    "pt-BR"sv,  "qu-PE"sv, "ro"sv,
    "ru"sv,    "rw-RW"sv, "si-LK"sv, "sk"sv,     "sl"sv,    "sm-WS"sv, "so-SO"sv, "sv"sv,     "sw-KE"sv, "ta-IN"sv,
    "te-IN"sv, "tg-TJ"sv, "th-TH"sv, "to-TO"sv,  "tr"sv,    "uk"sv,    "ur-PK"sv, "uz-UZ"sv,  "vi-VN"sv, "yo-NG"sv,
    "zh-CN"sv, "zh-TW"sv, "zu-ZA"sv};
// The asserted size makes an entry dropped or added by accident stop the build.
static_assert(kListA.size() == 83);

// The same language can be spelled differently from list to list: "mt" here is "mt-MT" in kListA,
// so a code valid for one model may fall back to the default on another.
constexpr std::array kListB{"bg"sv, "cs"sv, "da"sv, "de"sv, "el"sv, "en"sv, "es"sv, "et"sv, "fi"sv,
                            "fr"sv, "hr"sv, "hu"sv, "it"sv, "lt"sv, "lv"sv, "mt"sv, "nl"sv, "pl"sv,
                            "pt"sv, "ro"sv, "ru"sv, "sk"sv, "sl"sv, "sv"sv, "uk"sv};
static_assert(kListB.size() == 25);

constexpr std::array kListC{"ar"sv, "cs"sv, "da"sv, "de"sv, "el"sv, "en"sv, "es"sv, "fa"sv, "fi"sv,  "fil"sv,
                            "fr"sv, "hi"sv, "hu"sv, "id"sv, "it"sv, "ja"sv, "ko"sv, "mk"sv, "ms"sv,  "nl"sv,
                            "pl"sv, "pt"sv, "ro"sv, "ru"sv, "sv"sv, "th"sv, "tr"sv, "vi"sv, "yue"sv, "zh"sv};
static_assert(kListC.size() == 30);

constexpr std::array kListD{"de"sv, "el"sv, "en"sv, "es"sv, "fr"sv, "it"sv, "ja"sv,
                            "ko"sv, "nl"sv, "pl"sv, "pt"sv, "vi"sv, "zh"sv};
static_assert(kListD.size() == 13);

// The rows as listed, before the build's pins are applied: the download address, the digest and the
// archive size of each come from the model digests file the build was configured with. A row without
// a pinned digest is refused by the downloader and the installer rather than trusted.
constexpr std::array<SpeechModelSpec, 7> kRows{{
    {"sherpa-onnx-nemotron-3.5-asr-streaming-0.6b-560ms-int8-2026-06-11", "", "", kListA, "en", 0, 700000000,
     ModelFamily::online_transducer, DecodeMode::streaming},
    {"sherpa-onnx-nemotron-3.5-asr-streaming-0.6b-1120ms-int8-2026-06-11", "", "", kListA, "en", 0, 700000000,
     ModelFamily::online_transducer, DecodeMode::streaming},
    {"sherpa-onnx-nemotron-speech-streaming-en-0.6b-560ms-int8-2026-04-25",
     "",
     "",
     {},
     "",
     0,
     680000000,
     ModelFamily::online_transducer,
     DecodeMode::streaming},
    {"sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8",
     "",
     "",
     {},
     "",
     0,
     700000000,
     ModelFamily::offline_transducer,
     DecodeMode::one_shot},
    {"sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8", "", "", kListB, "", 0, 720000000, ModelFamily::offline_transducer,
     DecodeMode::one_shot},
    {"sherpa-onnx-qwen3-asr-0.6B-int8-2026-03-25", "", "", kListC, "en", 0, 2000000000, ModelFamily::qwen3_asr,
     DecodeMode::one_shot},
    {"sherpa-onnx-cohere-transcribe-14-lang-int8-2026-04-01", "", "", kListD, "en", 0, 2800000000,
     ModelFamily::cohere_transcribe, DecodeMode::one_shot},
}};

// Kept out of kRows so that the id lookup and the catalogue never offer it as a speech model.
constexpr SpeechModelSpec kVadRow{"silero-vad-v5",      "", "", {}, "", 0, 3000000, ModelFamily::online_transducer,
                                  DecodeMode::streaming};

// Guards pinned(), which dereferences the lookup result without a null check. It proves only that
// an entry exists; an entry with an empty digest still passes.
constexpr bool every_row_is_listed() {
  for (const auto& row : kRows)
    if (model_pins::find(row.id) == nullptr) return false;
  return model_pins::find(kVadRow.id) != nullptr;
}
static_assert(every_row_is_listed(), "the model digests file lacks a speech or voice-activity model");

// Works on its own copy of the row and replaces just three fields, leaving the languages, default
// language, family and mode as listed.
constexpr SpeechModelSpec pinned(SpeechModelSpec row) {
  const auto* p = model_pins::find(row.id);
  row.url = p->url;
  row.sha256 = p->sha256;
  row.archive_bytes = p->bytes;
  return row;
}

constexpr std::array<SpeechModelSpec, kRows.size()> kCatalogue = [] {
  auto rows = kRows;
  for (auto& row : rows) row = pinned(row);
  return rows;
}();
constexpr SpeechModelSpec kVadSpec = pinned(kVadRow);

// Counted in a pass of its own because an array's size must be known before it can be filled. With
// a digest for all seven rows and the voice-activity model, the count is 8.
constexpr std::size_t kPinnedCount = [] {
  std::size_t n = !kVadSpec.sha256.empty();
  for (const auto& row : kCatalogue) n += !row.sha256.empty();
  return n;
}();
// Must skip rows by the same test as kPinnedCount, or entries would be left blank or written past
// the end. Catalogue order is kept, with the voice-activity model last.
constexpr std::array<PinnedDigest, kPinnedCount> kPinnedDigests = [] {
  std::array<PinnedDigest, kPinnedCount> out{};
  std::size_t i = 0;
  for (const auto& row : kCatalogue)
    if (!row.sha256.empty()) out[i++] = {row.id, row.sha256};
  if (!kVadSpec.sha256.empty()) out[i++] = {kVadSpec.id, kVadSpec.sha256};
  return out;
}();
}  // namespace

std::string_view family_name(ModelFamily f) {
  switch (f) {
    case ModelFamily::online_transducer:
      return "OnlineTransducer";
    case ModelFamily::offline_transducer:
      return "OfflineTransducer";
    case ModelFamily::cohere_transcribe:
      return "CohereTranscribe";
    case ModelFamily::qwen3_asr:
      return "Qwen3Asr";
  }
  // Reached only by a value outside the cases above, which then shares the first family's name.
  return "OnlineTransducer";
}

std::string_view decode_mode_name(DecodeMode m) { return m == DecodeMode::one_shot ? "one_shot" : "streaming"; }

// The spans and references returned here point at static constants, so callers may keep them for
// the whole run.
std::span<const PinnedDigest> pinned_model_digests() { return kPinnedDigests; }
std::span<const SpeechModelSpec> speech_model_catalogue() { return kCatalogue; }
// The default is whichever row stands first in kRows, so reordering the rows changes it.
const SpeechModelSpec& default_speech_model() { return kCatalogue[0]; }
const SpeechModelSpec& vad_model_spec() { return kVadSpec; }

// The id must match exactly, including case. The caller gets a copy of the row, or nothing for an
// unknown id.
std::optional<SpeechModelSpec> find_speech_model(std::string_view id) {
  for (const auto& row : kCatalogue)
    if (row.id == id) return row;
  return std::nullopt;
}

std::string resolve_model_language(const SpeechModelSpec& spec, std::optional<std::string_view> requested) {
  constexpr std::string_view target = "kivo_stt::model";
  if (!requested) return std::string(spec.default_language);
  const auto code = trim_ascii_space(*requested);
  if (code.empty()) return std::string(spec.default_language);
  // Tested before the list because no list contains "auto"; it is accepted for any model that
  // lists languages.
  if (code == "auto") {
    if (!spec.languages.empty()) return "auto";
    log::warn("this model has no language prompt, so `auto` cannot be selected; using the model's default",
              {{"model", spec.id}}, target);
    return std::string(spec.default_language);
  }
  // A model with an empty list skips this loop, so any code that gets this far ends in the warning
  // and the default.
  for (const auto l : spec.languages)
    if (l == code) return std::string(l);
  log::warn(
      "this model does not accept that language, so it would decode through `auto`; using the model's "
      "default instead",
      {{"model", spec.id}, {"requested", code}}, target);
  return std::string(spec.default_language);
}

}  // namespace kivo::stt
