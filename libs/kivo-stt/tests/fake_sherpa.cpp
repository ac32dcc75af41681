// A fake sherpa-onnx runtime: the same exported C functions as the real library, driven by a script
// so the engine's rules can be tested deterministically. Speech for the fake detector is any window
// whose loudest sample exceeds the configured threshold.
#include "fake_sherpa.hpp"

#include <cmath>
#include <map>
#include <stdexcept>

#include "sherpa_api.hpp"

namespace {

// One record shared by the whole loaded library: tests write the script fields, and the calls
// below read them and add to the records. reset_script_and_records leaves the live_ counters and
// spin_per_call alone, so a handle still open after one test shows in the next.
FakeControl g_control;

struct Recognizer {
  // Number of calls currently inside this recognizer; above one means two overlap.
  std::atomic<int> in_call{0};
  // Streams created and not yet destroyed; the destroy calls expect zero here.
  int streams = 0;
  bool online = true;
};
struct OnlineStreamObj {
  // Not owned. The recognizer must outlive the stream, because stream calls, the destroy included,
  // build their CallGuard on it.
  Recognizer* rec;
  // Decode steps still due: raised by accepts, lowered by decodes.
  int32_t ready = 0;
  bool finished = false;
};
struct OfflineStreamObj {
  Recognizer* rec;
  std::vector<float> samples;
  std::string text;
};
// Handed out cast to the library's result types, whose readers look for the text pointer first, so
// text must stay the first member. It points into storage, which keeps the characters alive until
// the result is destroyed.
struct ResultObj {
  const char* text;
  std::string storage;
};
struct VadObj {
  float threshold;
  int32_t queued = 0;
  bool detected = false;
};

// Copies the string, so the record doesn't depend on the caller's buffers after the call. Null and
// empty both come out as "", which is why some fields have a separate _null flag beside them.
std::string s(const char* p) { return p ? p : ""; }

// Marks one call on a recognizer; overlapping calls are counted.
struct CallGuard {
  Recognizer* r;
  explicit CallGuard(Recognizer* rec) : r(rec) {
    // fetch_add returns the count before this call. If A is inside and B enters, A got 0 and B
    // gets 1, so the pair adds one overlap, not two.
    if (r->in_call.fetch_add(1) != 0) g_control.overlaps++;
    // Keeps the call open long enough for another thread to run into it. volatile stops the
    // compiler from dropping the loop.
    volatile double x = 0;
    for (int i = 0; i < g_control.spin_per_call; ++i) x = x + std::sqrt(static_cast<double>(i));
  }
  // Also runs when a scripted exception unwinds the call, so a throwing decode doesn't leave the
  // recognizer marked busy.
  ~CallGuard() { r->in_call.fetch_sub(1); }
};

void event(const char* e) {
  // The mutex is not recursive, so event must not be called while mu is already held.
  std::lock_guard lk(g_control.mu);
  g_control.events.emplace_back(e);
}

}  // namespace

extern "C" {

FakeControl* kivo_fake_control() { return &g_control; }

// The pointer is handed out uncopied, so a version string set by a test must stay alive as long as
// a caller may read it.
const char* SherpaOnnxGetVersionStr() { return g_control.version; }

const SherpaOnnxOnlineRecognizer* SherpaOnnxCreateOnlineRecognizer(const SherpaOnnxOnlineRecognizerConfig* c) {
  // The config is recorded before any scripted failure, so a test can inspect what was asked for
  // even when creation throws or returns null.
  auto& o = g_control.online;
  o.sample_rate = c->feat_config.sample_rate;
  o.feature_dim = c->feat_config.feature_dim;
  o.num_threads = c->model_config.num_threads;
  o.debug = c->model_config.debug;
  o.enable_endpoint = c->enable_endpoint;
  o.encoder = s(c->model_config.transducer.encoder);
  o.decoder = s(c->model_config.transducer.decoder);
  o.joiner = s(c->model_config.transducer.joiner);
  o.tokens = s(c->model_config.tokens);
  o.provider = s(c->model_config.provider);
  o.decoding_method = s(c->decoding_method);
  o.model_type_null = c->model_config.model_type == nullptr;
  o.model_type = s(c->model_config.model_type);
  o.rule1 = c->rule1_min_trailing_silence;
  o.rule2 = c->rule2_min_trailing_silence;
  o.rule3 = c->rule3_min_utterance_length;
  // A throw wins over a null return when both are scripted. Neither path logs an event or raises
  // the live count.
  if (g_control.throw_on_create) throw std::runtime_error("Load model from encoder.int8.onnx failed");
  if (g_control.null_online_recognizer) return nullptr;
  event("create-online-recognizer");
  g_control.live_recognizers++;
  auto* r = new Recognizer;
  r->online = true;
  return reinterpret_cast<const SherpaOnnxOnlineRecognizer*>(r);
}

const SherpaOnnxOnlineStream* SherpaOnnxCreateOnlineStream(const SherpaOnnxOnlineRecognizer* rec) {
  auto* r = reinterpret_cast<Recognizer*>(const_cast<SherpaOnnxOnlineRecognizer*>(rec));
  // Creating a stream counts as a call on the recognizer, so doing it during another thread's
  // decode is reported as an overlap.
  CallGuard g(r);
  if (g_control.null_online_stream) return nullptr;
  event("create-online-stream");
  r->streams++;
  g_control.live_online_streams++;
  return reinterpret_cast<const SherpaOnnxOnlineStream*>(new OnlineStreamObj{r});
}

void SherpaOnnxOnlineStreamSetOption(const SherpaOnnxOnlineStream* st, const char* key, const char* value) {
  auto* o = reinterpret_cast<OnlineStreamObj*>(const_cast<SherpaOnnxOnlineStream*>(st));
  CallGuard g(o->rec);
  // Thrown before the option is stored, so a rejected option never appears in options.
  if (g_control.throw_on_set_option) throw std::runtime_error("bad option");
  std::lock_guard lk(g_control.mu);
  g_control.options.emplace_back(s(key), s(value));
}

void SherpaOnnxOnlineStreamAcceptWaveform(const SherpaOnnxOnlineStream* st, int32_t rate, const float* samples,
                                          int32_t n) {
  auto* o = reinterpret_cast<OnlineStreamObj*>(const_cast<SherpaOnnxOnlineStream*>(st));
  // The guard must come before the lock. It marks the call and spins without holding mu; with the
  // order reversed, waiting threads would queue on the mutex first and their overlap would go
  // unseen.
  CallGuard g(o->rec);
  std::lock_guard lk(g_control.mu);
  // Audio after input-finished is counted as a violation but still processed like any other
  // accept.
  if (o->finished) g_control.order_violations++;
  g_control.accept_sizes.push_back(n);
  g_control.accept_rates.push_back(rate);
  // Starts true only for exactly 13440 samples, and the loop stops at the first non-zero one.
  // 13440 zeros count once; 13439 zeros, or 13440 with a single 0.1 among them, do not.
  bool zeros = n == 13440;
  for (int32_t i = 0; zeros && i < n; ++i) zeros = samples[i] == 0.0f;
  if (zeros) g_control.zero_tail_accepts++;
  // With ready_steps_per_accept at 3, two non-empty accepts make 6 steps due, so the stream stays
  // ready for six decodes. An empty accept adds none.
  if (n > 0) o->ready += g_control.ready_steps_per_accept;
}

int32_t SherpaOnnxIsOnlineStreamReady(const SherpaOnnxOnlineRecognizer* rec, const SherpaOnnxOnlineStream* st) {
  auto* o = reinterpret_cast<OnlineStreamObj*>(const_cast<SherpaOnnxOnlineStream*>(st));
  CallGuard g(reinterpret_cast<Recognizer*>(const_cast<SherpaOnnxOnlineRecognizer*>(rec)));
  return g_control.always_ready || o->ready > 0;
}

void SherpaOnnxDecodeOnlineStream(const SherpaOnnxOnlineRecognizer* rec, const SherpaOnnxOnlineStream* st) {
  auto* o = reinterpret_cast<OnlineStreamObj*>(const_cast<SherpaOnnxOnlineStream*>(st));
  CallGuard g(reinterpret_cast<Recognizer*>(const_cast<SherpaOnnxOnlineRecognizer*>(rec)));
  if (g_control.throw_on_decode) throw std::runtime_error("decoder blew up");
  // Stays at zero when always_ready invites decodes with nothing due; decode_steps still counts
  // those.
  if (o->ready > 0) o->ready--;
  std::lock_guard lk(g_control.mu);
  g_control.decode_steps++;
}

const SherpaOnnxOnlineRecognizerResult* SherpaOnnxGetOnlineStreamResult(const SherpaOnnxOnlineRecognizer* rec,
                                                                        const SherpaOnnxOnlineStream*) {
  CallGuard g(reinterpret_cast<Recognizer*>(const_cast<SherpaOnnxOnlineRecognizer*>(rec)));
  if (g_control.null_online_result) return nullptr;
  std::lock_guard lk(g_control.mu);
  // The text comes from the script whichever stream is asked, and is copied so that later script
  // changes don't alter a result already handed out.
  auto* r = new ResultObj{nullptr, g_control.online_text};
  // Taken only after the object exists: a short string may live inside storage itself, so its
  // address is final only once the result is in place.
  r->text = g_control.online_text_null ? nullptr : r->storage.c_str();
  return reinterpret_cast<const SherpaOnnxOnlineRecognizerResult*>(r);
}

void SherpaOnnxDestroyOnlineRecognizerResult(const SherpaOnnxOnlineRecognizerResult* r) {
  delete reinterpret_cast<const ResultObj*>(r);
}

void SherpaOnnxOnlineStreamReset(const SherpaOnnxOnlineRecognizer* rec, const SherpaOnnxOnlineStream*) {
  CallGuard g(reinterpret_cast<Recognizer*>(const_cast<SherpaOnnxOnlineRecognizer*>(rec)));
  std::lock_guard lk(g_control.mu);
  // Only counted: due steps, the finished flag and the scripted text are left as they were.
  g_control.resets++;
}

void SherpaOnnxOnlineStreamInputFinished(const SherpaOnnxOnlineStream* st) {
  auto* o = reinterpret_cast<OnlineStreamObj*>(const_cast<SherpaOnnxOnlineStream*>(st));
  CallGuard g(o->rec);
  o->finished = true;
  std::lock_guard lk(g_control.mu);
  g_control.input_finished++;
}

void SherpaOnnxDestroyOnlineStream(const SherpaOnnxOnlineStream* st) {
  auto* o = reinterpret_cast<OnlineStreamObj*>(const_cast<SherpaOnnxOnlineStream*>(st));
  {
    // The inner block ends the guard before the event is logged and the stream freed; past it the
    // recognizer is no longer touched.
    CallGuard g(o->rec);
    o->rec->streams--;
  }
  event("destroy-online-stream");
  g_control.live_online_streams--;
  delete o;
}

void SherpaOnnxDestroyOnlineRecognizer(const SherpaOnnxOnlineRecognizer* rec) {
  auto* r = reinterpret_cast<Recognizer*>(const_cast<SherpaOnnxOnlineRecognizer*>(rec));
  if (!r) {
    g_control.order_violations++;
    return;
  }
  // Leftover streams are recorded as a violation, but the recognizer is freed all the same, so
  // streams must be destroyed first.
  if (r->streams != 0) g_control.order_violations++;
  event("destroy-online-recognizer");
  g_control.live_recognizers--;
  delete r;
}

const SherpaOnnxOfflineRecognizer* SherpaOnnxCreateOfflineRecognizer(const SherpaOnnxOfflineRecognizerConfig* c) {
  auto& o = g_control.offline;
  const auto& m = c->model_config;
  o.sample_rate = c->feat_config.sample_rate;
  o.feature_dim = c->feat_config.feature_dim;
  o.num_threads = m.num_threads;
  o.debug = m.debug;
  o.tokens_null = m.tokens == nullptr;
  o.tokens = s(m.tokens);
  o.provider = s(m.provider);
  o.decoding_method = s(c->decoding_method);
  o.model_type_null = m.model_type == nullptr;
  o.model_type = s(m.model_type);
  o.transducer_encoder = s(m.transducer.encoder);
  o.transducer_decoder = s(m.transducer.decoder);
  o.transducer_joiner = s(m.transducer.joiner);
  o.cohere_encoder = s(m.cohere_transcribe.encoder);
  o.cohere_decoder = s(m.cohere_transcribe.decoder);
  o.cohere_language_null = m.cohere_transcribe.language == nullptr;
  o.cohere_language = s(m.cohere_transcribe.language);
  o.cohere_use_punct = m.cohere_transcribe.use_punct;
  o.cohere_use_itn = m.cohere_transcribe.use_itn;
  o.qwen_conv = s(m.qwen3_asr.conv_frontend);
  o.qwen_encoder = s(m.qwen3_asr.encoder);
  o.qwen_decoder = s(m.qwen3_asr.decoder);
  o.qwen_tokenizer = s(m.qwen3_asr.tokenizer);
  if (g_control.throw_on_create) throw std::runtime_error("Load model from encoder.int8.onnx failed");
  if (g_control.null_offline_recognizer) return nullptr;
  event("create-offline-recognizer");
  g_control.live_recognizers++;
  auto* r = new Recognizer;
  r->online = false;
  return reinterpret_cast<const SherpaOnnxOfflineRecognizer*>(r);
}

const SherpaOnnxOfflineStream* SherpaOnnxCreateOfflineStream(const SherpaOnnxOfflineRecognizer* rec) {
  auto* r = reinterpret_cast<Recognizer*>(const_cast<SherpaOnnxOfflineRecognizer*>(rec));
  CallGuard g(r);
  if (g_control.null_offline_stream) return nullptr;
  r->streams++;
  g_control.live_offline_streams++;
  return reinterpret_cast<const SherpaOnnxOfflineStream*>(new OfflineStreamObj{r, {}, {}});
}

void SherpaOnnxAcceptWaveformOffline(const SherpaOnnxOfflineStream* st, int32_t, const float* samples, int32_t n) {
  auto* o = reinterpret_cast<OfflineStreamObj*>(const_cast<SherpaOnnxOfflineStream*>(st));
  CallGuard g(o->rec);
  // Audio piles up across accepts and the sample rate is ignored. Two accepts of 1600 samples are
  // reported by the decode as one segment of 3200.
  o->samples.insert(o->samples.end(), samples, samples + n);
}

void SherpaOnnxDecodeOfflineStream(const SherpaOnnxOfflineRecognizer* rec, const SherpaOnnxOfflineStream* st) {
  auto* o = reinterpret_cast<OfflineStreamObj*>(const_cast<SherpaOnnxOfflineStream*>(st));
  CallGuard g(reinterpret_cast<Recognizer*>(const_cast<SherpaOnnxOfflineRecognizer*>(rec)));
  if (g_control.throw_on_decode) throw std::runtime_error("decoder blew up");
  std::lock_guard lk(g_control.mu);
  g_control.offline_segments.push_back(static_cast<int32_t>(o->samples.size()));
  // Each decode takes the next scripted text. With two texts and three new streams decoded in
  // turn, the third keeps its initial empty text.
  if (!g_control.offline_texts.empty()) {
    o->text = g_control.offline_texts.front();
    g_control.offline_texts.pop_front();
  }
}

const SherpaOnnxOfflineRecognizerResult* SherpaOnnxGetOfflineStreamResult(const SherpaOnnxOfflineStream* st) {
  auto* o = reinterpret_cast<OfflineStreamObj*>(const_cast<SherpaOnnxOfflineStream*>(st));
  CallGuard g(o->rec);
  if (g_control.null_offline_result) return nullptr;
  auto* r = new ResultObj{nullptr, o->text};
  r->text = r->storage.c_str();
  return reinterpret_cast<const SherpaOnnxOfflineRecognizerResult*>(r);
}

void SherpaOnnxDestroyOfflineRecognizerResult(const SherpaOnnxOfflineRecognizerResult* r) {
  delete reinterpret_cast<const ResultObj*>(r);
}

void SherpaOnnxDestroyOfflineStream(const SherpaOnnxOfflineStream* st) {
  auto* o = reinterpret_cast<OfflineStreamObj*>(const_cast<SherpaOnnxOfflineStream*>(st));
  {
    CallGuard g(o->rec);
    o->rec->streams--;
  }
  event("destroy-offline-stream");
  g_control.live_offline_streams--;
  delete o;
}

void SherpaOnnxDestroyOfflineRecognizer(const SherpaOnnxOfflineRecognizer* rec) {
  auto* r = reinterpret_cast<Recognizer*>(const_cast<SherpaOnnxOfflineRecognizer*>(rec));
  if (!r) {
    g_control.order_violations++;
    return;
  }
  if (r->streams != 0) g_control.order_violations++;
  event("destroy-offline-recognizer");
  g_control.live_recognizers--;
  delete r;
}

const SherpaOnnxVoiceActivityDetector* SherpaOnnxCreateVoiceActivityDetector(const SherpaOnnxVadModelConfig* c,
                                                                             float buffer_seconds) {
  auto& v = g_control.vad;
  // Everything here is only recorded, except the threshold, which the detector also uses; the
  // silence and speech durations have no effect on detection.
  v.model = s(c->silero_vad.model);
  v.provider = s(c->provider);
  v.threshold = c->silero_vad.threshold;
  v.min_silence = c->silero_vad.min_silence_duration;
  v.min_speech = c->silero_vad.min_speech_duration;
  v.max_speech = c->silero_vad.max_speech_duration;
  v.window_size = c->silero_vad.window_size;
  v.sample_rate = c->sample_rate;
  v.num_threads = c->num_threads;
  v.buffer_seconds = buffer_seconds;
  if (g_control.throw_on_create) throw std::runtime_error("Load model from silero_vad.onnx failed");
  if (g_control.null_vad) return nullptr;
  g_control.live_vads++;
  return reinterpret_cast<const SherpaOnnxVoiceActivityDetector*>(new VadObj{c->silero_vad.threshold});
}

void SherpaOnnxVoiceActivityDetectorAcceptWaveform(const SherpaOnnxVoiceActivityDetector* d, const float* samples,
                                                   int32_t n) {
  auto* v = reinterpret_cast<VadObj*>(const_cast<SherpaOnnxVoiceActivityDetector*>(d));
  if (g_control.throw_on_decode) throw std::runtime_error("vad blew up");
  float peak = 0;
  for (int32_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(samples[i]));
  // Judged afresh for each window, with a strict comparison. At threshold 0.5 a sample of -0.6
  // gives a peak of 0.6 and counts as speech, while a peak of exactly 0.5 does not.
  v->detected = peak > v->threshold;
  // Segments come from the script, not from the audio, so even silent windows can fill the queue.
  v->queued += g_control.vad_queued_segments_per_window;
  g_control.vad_windows++;
  g_control.vad_accept_sizes.push_back(n);
}

int32_t SherpaOnnxVoiceActivityDetectorEmpty(const SherpaOnnxVoiceActivityDetector* d) {
  return reinterpret_cast<const VadObj*>(d)->queued == 0;
}

void SherpaOnnxVoiceActivityDetectorPop(const SherpaOnnxVoiceActivityDetector* d) {
  auto* v = reinterpret_cast<VadObj*>(const_cast<SherpaOnnxVoiceActivityDetector*>(d));
  // Popping an empty queue leaves it at zero, yet the call is still counted in vad_pops.
  if (v->queued > 0) v->queued--;
  g_control.vad_pops++;
}

int32_t SherpaOnnxVoiceActivityDetectorDetected(const SherpaOnnxVoiceActivityDetector* d) {
  return reinterpret_cast<const VadObj*>(d)->detected;
}

void SherpaOnnxVoiceActivityDetectorReset(const SherpaOnnxVoiceActivityDetector* d) {
  auto* v = reinterpret_cast<VadObj*>(const_cast<SherpaOnnxVoiceActivityDetector*>(d));
  // Drops queued segments along with the speech flag, so Empty reports true straight afterwards.
  v->detected = false;
  v->queued = 0;
  g_control.vad_resets++;
}

void SherpaOnnxDestroyVoiceActivityDetector(const SherpaOnnxVoiceActivityDetector* d) {
  g_control.live_vads--;
  delete reinterpret_cast<const VadObj*>(d);
}

}  // extern "C"
