/*
 * Mirrors the native speech library's configuration records and gathers its entry points in a
 * table of function pointers. A caller zeroes a configuration record, fills the fields it needs
 * and passes its address to a create function, which reads it by raw offsets, so field order and
 * types here are a binary contract. The handles that come back are opaque and go into the feed,
 * decode, result and destroy calls of the same family: streaming recognizer, offline recognizer or
 * voice activity detector. The compile-time checks stop the build when a main record's size or a
 * pinned field moves.
 */
#pragma once
// The records and functions of the sherpa-onnx 1.13.6 C interface that this library uses, declared
// here to match the layout that release publishes (x86-64 sizes checked below). Every field we do not
// set stays zero or null. The fake runtime used by the tests is built from the same declarations.
#include <cstddef>
#include <cstdint>

extern "C" {

// Three pointers make 24 bytes, so the paraformer section of the online model record starts at
// offset 24. A field added here would move everything behind it in the enclosing records.
struct SherpaOnnxOnlineTransducerModelConfig {
  const char* encoder;
  const char* decoder;
  const char* joiner;
};
struct SherpaOnnxOnlineParaformerModelConfig {
  const char* encoder;
  const char* decoder;
};
// A struct around one pointer has the size and alignment of the pointer itself, so each section of
// this type takes 8 bytes.
struct SherpaOnnxOnlineSingleModelConfig {  // zipformer2 CTC, NeMo CTC and T-One CTC sections
  const char* model;
};
struct SherpaOnnxOnlineModelConfig {
  SherpaOnnxOnlineTransducerModelConfig transducer;
  SherpaOnnxOnlineParaformerModelConfig paraformer;
  SherpaOnnxOnlineSingleModelConfig zipformer2_ctc;
  const char* tokens;
  // The sections and the tokens pointer before this take 24 + 16 + 8 + 8 = 56 bytes. The compiler
  // adds 4 bytes of padding after this field so that the provider pointer lands on 64.
  int32_t num_threads;
  const char* provider;
  int32_t debug;
  const char* model_type;
  const char* modeling_unit;
  const char* bpe_vocab;
  const char* tokens_buf;
  // Ends at 116; 4 bytes of padding put nemo_ctc at 120, and the two last pointers bring the
  // record to 136.
  int32_t tokens_buf_size;
  SherpaOnnxOnlineSingleModelConfig nemo_ctc;
  SherpaOnnxOnlineSingleModelConfig t_one_ctc;
};
struct SherpaOnnxFeatureConfig {
  int32_t sample_rate;
  int32_t feature_dim;
};
struct SherpaOnnxOnlineCtcFstDecoderConfig {
  const char* graph;
  int32_t max_active;
};
struct SherpaOnnxHomophoneReplacerConfig {
  const char* dict_dir;
  const char* lexicon;
  const char* rule_fsts;
};
struct SherpaOnnxOnlineRecognizerConfig {
  SherpaOnnxFeatureConfig feat_config;
  // Embedded by value, not by pointer: it spans offsets 8 to 144, so any growth of the model
  // record also shifts decoding_method and all fields after it.
  SherpaOnnxOnlineModelConfig model_config;
  const char* decoding_method;
  int32_t max_active_paths;
  int32_t enable_endpoint;
  float rule1_min_trailing_silence;
  float rule2_min_trailing_silence;
  float rule3_min_utterance_length;
  const char* hotwords_file;
  float hotwords_score;
  SherpaOnnxOnlineCtcFstDecoderConfig ctc_fst_decoder_config;
  const char* rule_fsts;
  const char* rule_fars;
  float blank_penalty;
  const char* hotwords_buf;
  int32_t hotwords_buf_size;
  SherpaOnnxHomophoneReplacerConfig hr;
};
// Only the first field (the text) is read; the rest of the record belongs to the runtime.
struct SherpaOnnxOnlineRecognizerResult {
  // The declared size is smaller than the runtime's own record, so use it only through the pointer
  // the runtime returned: never copy it, allocate it or step through an array of it. The text has
  // to be copied out before the matching destroy-result call.
  const char* text;
};
struct SherpaOnnxOfflineRecognizerResult {
  const char* text;
};

struct SherpaOnnxOfflineTransducerModelConfig {
  const char* encoder;
  const char* decoder;
  const char* joiner;
};
struct SherpaOnnxOfflineSingleModelConfig {  // sections holding one model path
  const char* model;
};
// Four pointers and three 32-bit fields make 44 bytes, rounded up to 48 for pointer alignment.
// That puts tdnn at 40 + 48 = 88 in the offline model record.
struct SherpaOnnxOfflineWhisperModelConfig {
  const char* encoder;
  const char* decoder;
  const char* language;
  const char* task;
  int32_t tail_paddings;
  int32_t enable_token_timestamps;
  int32_t enable_segment_timestamps;
};
struct SherpaOnnxOfflineSenseVoiceModelConfig {
  const char* model;
  const char* language;
  int32_t use_itn;
};
struct SherpaOnnxOfflineMoonshineModelConfig {
  const char* preprocessor;
  const char* encoder;
  const char* uncached_decoder;
  const char* cached_decoder;
  const char* merged_decoder;
};
struct SherpaOnnxOfflineEncoderDecoderModelConfig {  // FireRedAsr
  const char* encoder;
  const char* decoder;
};
struct SherpaOnnxOfflineCanaryModelConfig {
  const char* encoder;
  const char* decoder;
  const char* src_lang;
  const char* tgt_lang;
  int32_t use_pnc;
};
struct SherpaOnnxOfflineFunASRNanoModelConfig {
  const char* encoder_adaptor;
  const char* llm;
  const char* embedding;
  const char* tokenizer;
  const char* system_prompt;
  const char* user_prompt;
  int32_t max_new_tokens;
  float temperature;
  float top_p;
  int32_t seed;
  // The four 4-byte fields above fill 48 to 64 exactly, so this pointer follows without padding,
  // while itn below needs 4 bytes after it before hotwords at 80.
  const char* language;
  int32_t itn;
  const char* hotwords;
};
struct SherpaOnnxOfflineQwen3ASRModelConfig {
  const char* conv_frontend;
  const char* encoder;
  const char* decoder;
  const char* tokenizer;
  int32_t max_total_len;
  int32_t max_new_tokens;
  float temperature;
  float top_p;
  // The fifth 4-byte field in a row ends at 52, so hotwords starts at 56 and the section takes 64
  // bytes.
  int32_t seed;
  const char* hotwords;
};
struct SherpaOnnxOfflineCohereTranscribeModelConfig {
  const char* encoder;
  const char* decoder;
  const char* language;
  int32_t use_punct;
  int32_t use_itn;
};
struct SherpaOnnxOfflineModelConfig {
  SherpaOnnxOfflineTransducerModelConfig transducer;
  SherpaOnnxOfflineSingleModelConfig paraformer;
  SherpaOnnxOfflineSingleModelConfig nemo_ctc;
  SherpaOnnxOfflineWhisperModelConfig whisper;
  SherpaOnnxOfflineSingleModelConfig tdnn;
  const char* tokens;
  int32_t num_threads;
  // Comes before provider here but after it in the online model record, so the two records can't
  // share one layout or be filled by position.
  int32_t debug;
  const char* provider;
  const char* model_type;
  const char* modeling_unit;
  const char* bpe_vocab;
  const char* telespeech_ctc;
  SherpaOnnxOfflineSenseVoiceModelConfig sense_voice;
  SherpaOnnxOfflineMoonshineModelConfig moonshine;
  SherpaOnnxOfflineEncoderDecoderModelConfig fire_red_asr;
  SherpaOnnxOfflineSingleModelConfig dolphin;
  SherpaOnnxOfflineSingleModelConfig zipformer_ctc;
  SherpaOnnxOfflineCanaryModelConfig canary;
  SherpaOnnxOfflineSingleModelConfig wenet_ctc;
  SherpaOnnxOfflineSingleModelConfig omnilingual;
  SherpaOnnxOfflineSingleModelConfig medasr;
  SherpaOnnxOfflineFunASRNanoModelConfig funasr_nano;
  SherpaOnnxOfflineSingleModelConfig fire_red_asr_ctc;
  SherpaOnnxOfflineQwen3ASRModelConfig qwen3_asr;
  SherpaOnnxOfflineCohereTranscribeModelConfig cohere_transcribe;
};
struct SherpaOnnxOfflineLMConfig {
  const char* model;
  float scale;
};
struct SherpaOnnxOfflineRecognizerConfig {
  SherpaOnnxFeatureConfig feat_config;
  SherpaOnnxOfflineModelConfig model_config;
  SherpaOnnxOfflineLMConfig lm_config;
  const char* decoding_method;
  int32_t max_active_paths;
  const char* hotwords_file;
  float hotwords_score;
  const char* rule_fsts;
  const char* rule_fars;
  float blank_penalty;
  SherpaOnnxHomophoneReplacerConfig hr;
};

// One pointer and five 4-byte fields make 28 bytes, padded to 32, which is the offset of
// sample_rate in the detector record.
struct SherpaOnnxVadSectionConfig {  // the Silero and the Ten VAD sections share one shape
  const char* model;
  float threshold;
  float min_silence_duration;
  float min_speech_duration;
  int32_t window_size;
  float max_speech_duration;
};
struct SherpaOnnxVadModelConfig {
  SherpaOnnxVadSectionConfig silero_vad;
  int32_t sample_rate;
  int32_t num_threads;
  const char* provider;
  int32_t debug;
  // debug ends at 52, so this section starts at 56 and closes the record at 56 + 32 = 88.
  SherpaOnnxVadSectionConfig ten_vad;
};

// These types stay incomplete: code here can carry pointers to them but can't read, copy or size
// them. What a create function returns is released through the table's matching destroy function,
// not with delete.
struct SherpaOnnxOnlineRecognizer;
struct SherpaOnnxOnlineStream;
struct SherpaOnnxOfflineRecognizer;
struct SherpaOnnxOfflineStream;
struct SherpaOnnxVoiceActivityDetector;
struct SherpaOnnxSpeechSegment;

}  // extern "C"

// The expected numbers assume 8-byte pointers, so a 32-bit build stops here. Sizes catch an added
// or dropped pointer, but two neighbouring pointers could change places without any size changing.
static_assert(sizeof(SherpaOnnxOnlineModelConfig) == 136);
static_assert(sizeof(SherpaOnnxOnlineRecognizerConfig) == 272);
static_assert(sizeof(SherpaOnnxOfflineModelConfig) == 504);
static_assert(sizeof(SherpaOnnxOfflineRecognizerConfig) == 608);
static_assert(sizeof(SherpaOnnxVadModelConfig) == 88);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, num_threads) == 56);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, provider) == 64);
// Catches an exchange that the size check can't see: with num_threads and debug swapped the record
// would still be 504 bytes, but num_threads would sit at 108.
static_assert(offsetof(SherpaOnnxOfflineModelConfig, num_threads) == 104);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, provider) == 112);
// Pins the last section, so a size error in a section ahead of it shows up here: 472 + 32 = 504.
static_assert(offsetof(SherpaOnnxOfflineModelConfig, cohere_transcribe) == 472);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, qwen3_asr) == 408);

namespace kivo::stt::detail {

// The function table, filled by name from the loaded library.
struct SherpaApi {
  // A symbol looked up by name carries no type, so nothing checks these signatures against the
  // library. A wrong parameter list would compile and load, then misbehave at the call.
  const char* (*GetVersionStr)();

  const SherpaOnnxOnlineRecognizer* (*CreateOnlineRecognizer)(const SherpaOnnxOnlineRecognizerConfig*);
  const SherpaOnnxOnlineStream* (*CreateOnlineStream)(const SherpaOnnxOnlineRecognizer*);
  void (*OnlineStreamSetOption)(const SherpaOnnxOnlineStream*, const char*, const char*);
  // The sample rate comes before the samples and their count. The detector's accept call further
  // down has no rate parameter and relies on the rate in its configuration.
  void (*OnlineStreamAcceptWaveform)(const SherpaOnnxOnlineStream*, int32_t, const float*, int32_t);
  int32_t (*IsOnlineStreamReady)(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*);
  void (*DecodeOnlineStream)(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*);
  // Each result obtained here belongs to the caller until it goes to
  // DestroyOnlineRecognizerResult.
  const SherpaOnnxOnlineRecognizerResult* (*GetOnlineStreamResult)(const SherpaOnnxOnlineRecognizer*,
                                                                   const SherpaOnnxOnlineStream*);
  void (*DestroyOnlineRecognizerResult)(const SherpaOnnxOnlineRecognizerResult*);
  void (*OnlineStreamReset)(const SherpaOnnxOnlineRecognizer*, const SherpaOnnxOnlineStream*);
  void (*OnlineStreamInputFinished)(const SherpaOnnxOnlineStream*);
  void (*DestroyOnlineStream)(const SherpaOnnxOnlineStream*);
  void (*DestroyOnlineRecognizer)(const SherpaOnnxOnlineRecognizer*);

  const SherpaOnnxOfflineRecognizer* (*CreateOfflineRecognizer)(const SherpaOnnxOfflineRecognizerConfig*);
  const SherpaOnnxOfflineStream* (*CreateOfflineStream)(const SherpaOnnxOfflineRecognizer*);
  void (*AcceptWaveformOffline)(const SherpaOnnxOfflineStream*, int32_t, const float*, int32_t);
  void (*DecodeOfflineStream)(const SherpaOnnxOfflineRecognizer*, const SherpaOnnxOfflineStream*);
  // Takes the stream alone, unlike the online call, which also needs the recognizer.
  const SherpaOnnxOfflineRecognizerResult* (*GetOfflineStreamResult)(const SherpaOnnxOfflineStream*);
  void (*DestroyOfflineRecognizerResult)(const SherpaOnnxOfflineRecognizerResult*);
  void (*DestroyOfflineStream)(const SherpaOnnxOfflineStream*);
  void (*DestroyOfflineRecognizer)(const SherpaOnnxOfflineRecognizer*);

  // The float is the length of the detector's audio buffer in seconds.
  const SherpaOnnxVoiceActivityDetector* (*CreateVoiceActivityDetector)(const SherpaOnnxVadModelConfig*, float);
  void (*VoiceActivityDetectorAcceptWaveform)(const SherpaOnnxVoiceActivityDetector*, const float*, int32_t);
  // Nonzero means no finished segment is queued; drain loops run while this returns 0.
  int32_t (*VoiceActivityDetectorEmpty)(const SherpaOnnxVoiceActivityDetector*);
  void (*VoiceActivityDetectorPop)(const SherpaOnnxVoiceActivityDetector*);
  // Reports whether speech is going on now, independent of the finished segments in the queue.
  int32_t (*VoiceActivityDetectorDetected)(const SherpaOnnxVoiceActivityDetector*);
  void (*VoiceActivityDetectorReset)(const SherpaOnnxVoiceActivityDetector*);
  void (*DestroyVoiceActivityDetector)(const SherpaOnnxVoiceActivityDetector*);
};

}  // namespace kivo::stt::detail
