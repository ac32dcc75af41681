#pragma once
// The scripting face of the fake sherpa-onnx runtime (a shared library of our own exporting the same
// C functions). Tests load it by absolute path like the real one and reach this record through the
// exported `kivo_fake_control`.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

struct FakeOnlineConfig {
  int32_t sample_rate = 0, feature_dim = 0, num_threads = 0, enable_endpoint = 0, debug = 0;
  std::string encoder, decoder, joiner, tokens, provider, decoding_method, model_type;
  bool model_type_null = true;
  float rule1 = 0, rule2 = 0, rule3 = 0;
};

struct FakeOfflineConfig {
  int32_t sample_rate = 0, feature_dim = 0, num_threads = 0, debug = 0;
  std::string tokens, provider, decoding_method, model_type;
  bool tokens_null = true, model_type_null = true;
  std::string transducer_encoder, transducer_decoder, transducer_joiner;
  std::string cohere_encoder, cohere_decoder, cohere_language;
  bool cohere_language_null = true;
  int32_t cohere_use_punct = 0, cohere_use_itn = 0;
  std::string qwen_conv, qwen_encoder, qwen_decoder, qwen_tokenizer;
};

struct FakeVadConfig {
  std::string model, provider;
  float threshold = 0, min_silence = 0, min_speech = 0, max_speech = 0, buffer_seconds = 0;
  int32_t window_size = 0, sample_rate = 0, num_threads = 0;
};

struct FakeControl {
  // Script (set by the test before the calls).
  const char* version = "1.13.6";
  bool null_online_recognizer = false, null_offline_recognizer = false, null_vad = false;
  bool null_online_stream = false, null_offline_stream = false;
  bool null_online_result = false, null_offline_result = false;
  bool throw_on_create = false;  // the create calls raise a C++ exception, as the real one does on a damaged file
  bool throw_on_decode = false;
  bool throw_on_set_option = false;
  bool always_ready = false;           // IsOnlineStreamReady never turns false
  int32_t ready_steps_per_accept = 1;  // decoder steps due after each non-empty accept
  std::string online_text = "";        // the hypothesis every online result reports
  bool online_text_null = false;
  std::deque<std::string> offline_texts;       // one per offline decode (empty queue: "")
  int32_t vad_queued_segments_per_window = 0;  // segments queued by each window fed
  int spin_per_call = 2000;                    // busy work inside each call so overlapping calls are seen

  // Records.
  std::mutex mu;
  std::vector<std::string> events;  // "create-online-recognizer", "destroy-online-stream", ...
  FakeOnlineConfig online;
  FakeOfflineConfig offline;
  FakeVadConfig vad;
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<int32_t> accept_sizes;  // online accepts, sample counts
  std::vector<int32_t> accept_rates;
  uint64_t zero_tail_accepts = 0;         // online accepts of exactly 13440 zero samples
  std::vector<int32_t> offline_segments;  // sample count of each offline decode
  uint64_t decode_steps = 0, resets = 0, input_finished = 0;
  uint64_t vad_windows = 0, vad_pops = 0, vad_resets = 0;
  std::vector<int32_t> vad_accept_sizes;
  std::atomic<uint64_t> overlaps{0};  // runtime calls on one recognizer that overlapped in time
  uint64_t order_violations = 0;      // a recognizer destroyed while it still had streams, or a stale handle
  int live_online_streams = 0, live_offline_streams = 0, live_recognizers = 0, live_vads = 0;

  void reset_script_and_records() {
    std::lock_guard lk(mu);
    version = "1.13.6";
    null_online_recognizer = null_offline_recognizer = null_vad = false;
    null_online_stream = null_offline_stream = null_online_result = null_offline_result = false;
    throw_on_create = throw_on_decode = throw_on_set_option = false;
    always_ready = false;
    ready_steps_per_accept = 1;
    online_text.clear();
    online_text_null = false;
    offline_texts.clear();
    vad_queued_segments_per_window = 0;
    events.clear();
    online = {};
    offline = {};
    vad = {};
    options.clear();
    accept_sizes.clear();
    accept_rates.clear();
    zero_tail_accepts = 0;
    offline_segments.clear();
    decode_steps = resets = input_finished = 0;
    vad_windows = vad_pops = vad_resets = 0;
    vad_accept_sizes.clear();
    overlaps = 0;
    order_violations = 0;
  }
};

extern "C" FakeControl* kivo_fake_control();
