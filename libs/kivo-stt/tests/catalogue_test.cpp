/*
 * Checks the speech model catalogue and the model folder layout against values written out here
 * and against the digest files that two build macros name. One helper parses such a file into rows
 * keyed by model id, and a second lays the configured file over the checked-in one, so the tests
 * can tell what the repository pins from what this build pins. The layout tests create real
 * folders, take entries away or swap their kind, and look at which entry is reported missing. Many
 * expectations address catalogue rows by position, so a reordered catalogue needs the indexes and
 * parallel arrays changed with it.
 */
#include "kivo/stt/catalogue.hpp"

#include <fstream>
#include <map>
#include <sstream>

#include "kivo/stt/layout.hpp"

#include "test_support.hpp"

using namespace kivo::stt;
using namespace kivo::stt::testing;

namespace {

// One parsed line. An empty address or a size of 0 means "not given", which is what lets
// configured_rows fall back to the checked-in value.
struct FileRow {
  std::string url;     // "" for "-"
  std::string sha256;  // lower case; "" for "-"
  std::uint64_t bytes = 0;
};

// A model digests file: model id to its row.
std::map<std::string, FileRow> read_rows(const char* file) {
  std::map<std::string, FileRow> out;
  std::ifstream in(file);
  EXPECT_TRUE(in) << file;
  // Splitting by line before splitting by word keeps a short row from taking its missing columns
  // from the next line.
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string id, url, digest, size;
    // Blank lines fail the first extraction, so they are skipped together with the lines whose
    // first word starts with a hash.
    if (!(words >> id) || id.starts_with("#")) continue;
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns void and this function
    // returns a map.
    EXPECT_TRUE(words >> url >> digest >> size) << line;
    // The cast to unsigned char matters: std::tolower is undefined for negative char values other
    // than EOF. Lowering here makes the later comparisons independent of the case used in the
    // file.
    for (auto& c : digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // If an id occurs twice, the later line replaces the earlier one.
    out[id] = {url == "-" ? "" : url, digest == "-" ? "" : digest, size == "-" ? 0 : std::stoull(size)};
  }
  return out;
}

// The rows this build was configured with: the checked-in file's, with the configured file's lines
// in their place (its "-" address or size keeping the checked-in one).
std::map<std::string, FileRow> configured_rows() {
  auto rows = read_rows(KIVO_MODEL_ROWS_FILE);
  for (const auto& [id, row] : read_rows(KIVO_MODEL_DIGESTS_FILE)) {
    // operator[] adds a row for an id that only the configured file has, so a stray id there
    // raises the map's size and fails the row count in the address and digest test.
    auto& r = rows[id];
    // The digest is copied without a condition, unlike the address and size: a "-" digest in the
    // configured file clears the checked-in one and leaves that model unpinned.
    r.sha256 = row.sha256;
    if (!row.url.empty()) r.url = row.url;
    if (row.bytes != 0) r.bytes = row.bytes;
  }
  return rows;
}

}  // namespace

TEST(Catalogue, RowsInOrderWithTheirFacts) {
  const auto rows = speech_model_catalogue();
  // Fatal, since the checks below index rows 0 to 6.
  ASSERT_EQ(rows.size(), 7u);
  // The download facts are those of the checked-in model digests file (a packaging build may move them).
  auto checked_in = read_rows(KIVO_MODEL_ROWS_FILE);
  EXPECT_EQ(default_speech_model().id, rows[0].id);
  EXPECT_EQ(rows[0].id, "sherpa-onnx-nemotron-3.5-asr-streaming-0.6b-560ms-int8-2026-06-11");
  // The arrays run parallel to the catalogue order. Row 4, for example, has 25 languages, a
  // 487170055 byte archive and an unpacked size of 720000000.
  const std::size_t lang_counts[] = {83, 83, 0, 0, 25, 30, 13};
  const std::uint64_t archive[] = {475271763, 475276334, 463945051, 482468385, 487170055, 878702423, 1699791751};
  const std::uint64_t unpacked[] = {700000000, 700000000, 680000000, 700000000, 720000000, 2000000000, 2800000000};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].languages.size(), lang_counts[i]) << i;
    // An id absent from the file yields a default row with 0 bytes through operator[], so the
    // comparison fails with the row number instead of throwing.
    EXPECT_EQ(checked_in[std::string(rows[i].id)].bytes, archive[i]) << i;
    EXPECT_EQ(rows[i].unpacked_bytes, unpacked[i]) << i;
    EXPECT_EQ(rows[i].mode, i < 3 ? DecodeMode::streaming : DecodeMode::one_shot) << i;
    // The archive name must be the model id itself plus ".tar.bz2"; renaming an id without its
    // address fails here.
    EXPECT_TRUE(checked_in[std::string(rows[i].id)].url.ends_with(std::string("asr-models/") + std::string(rows[i].id) +
                                                                  ".tar.bz2"))
        << i;
  }
  EXPECT_EQ(rows[5].family, ModelFamily::qwen3_asr);
  EXPECT_EQ(rows[6].family, ModelFamily::cohere_transcribe);
  EXPECT_EQ(family_name(rows[3].family), "OfflineTransducer");
  EXPECT_EQ(decode_mode_name(rows[3].mode), "one_shot");
  EXPECT_EQ(decode_mode_name(rows[0].mode), "streaming");
  // The voice activity model has its own spec outside the catalogue, and its address ends in a
  // bare .onnx file rather than an archive.
  EXPECT_EQ(vad_model_spec().id, "silero-vad-v5");
  EXPECT_EQ(checked_in["silero-vad-v5"].bytes, 2313101u);
  EXPECT_TRUE(checked_in["silero-vad-v5"].url.ends_with("asr-models/silero_vad_v5.onnx"));
}

TEST(Catalogue, TheCheckedInFilePinsEveryModelItDownloads) {
  // Every row a digest, an HTTPS address and the exact size the catalogues give: a build from the
  // repository downloads, verifies and installs every model.
  const std::map<std::string, std::uint64_t> sizes = {
      {"sherpa-onnx-nemotron-3.5-asr-streaming-0.6b-560ms-int8-2026-06-11", 475271763},
      {"sherpa-onnx-nemotron-3.5-asr-streaming-0.6b-1120ms-int8-2026-06-11", 475276334},
      {"sherpa-onnx-nemotron-speech-streaming-en-0.6b-560ms-int8-2026-04-25", 463945051},
      {"sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8", 482468385},
      {"sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8", 487170055},
      {"sherpa-onnx-qwen3-asr-0.6B-int8-2026-03-25", 878702423},
      {"sherpa-onnx-cohere-transcribe-14-lang-int8-2026-04-01", 1699791751},
      {"silero-vad-v5", 2313101},
      {"granite-4.2-3b-q4_k_m", 2244012160},
      {"nomic-embed-text-v1.5-q8_0", 146146432},
  };
  const auto rows = read_rows(KIVO_MODEL_ROWS_FILE);
  // Equal counts plus the membership check in the loop prove that both sets of ids are the same,
  // because map keys are unique.
  ASSERT_EQ(rows.size(), sizes.size());
  for (const auto& [id, row] : rows) {
    ASSERT_TRUE(sizes.contains(id)) << id;
    EXPECT_EQ(row.bytes, sizes.at(id)) << id;
    EXPECT_EQ(row.sha256.size(), 64u) << id;
    // read_rows has already lowered the digest, so this catches characters that are not hex
    // digits, not upper case in the file.
    EXPECT_EQ(row.sha256.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_TRUE(row.url.starts_with("https://")) << id << ": " << row.url;
  }
  // The voice-activity file's digest, as the file of that release reads.
  EXPECT_EQ(rows.at("silero-vad-v5").sha256, "6b99cbfd39246b6706f98ec13c7c50c6b299181f2474fa05cbc8046acc274396");
}

TEST(Catalogue, EachRowCarriesTheAddressDigestAndSizeTheBuildPins) {
  // The checked-in file names every model (the language rows are checked by their own library); a
  // packaging build may pin from another file.
  auto pins = configured_rows();
  std::size_t pinned = 0;
  auto expect_row = [&](const SpeechModelSpec& row) {
    // A catalogue id that neither file names is inserted here as an empty row, which the count
    // after the loop then notices.
    const auto& p = pins[std::string(row.id)];
    EXPECT_EQ(row.sha256, p.sha256) << "no digest is invented or lost for " << row.id;
    EXPECT_EQ(row.url, p.url) << row.id;
    EXPECT_EQ(row.archive_bytes, p.bytes) << row.id;
    // The bool adds 0 or 1, so this counts the specs that carry a digest.
    pinned += !row.sha256.empty();
  };
  for (const auto& row : speech_model_catalogue()) expect_row(row);
  expect_row(vad_model_spec());
  // The 3 stands for the voice activity model and the two language model rows, which no speech
  // catalogue lists: 7 + 3 = 10 rows with the checked-in file.
  EXPECT_EQ(pins.size(), speech_model_catalogue().size() + 3) << "a row for a model no catalogue holds";
  EXPECT_EQ(pinned_model_digests().size(), pinned);
  for (const auto& p : pinned_model_digests()) {
    EXPECT_EQ(p.sha256.size(), 64u);
    EXPECT_EQ(p.sha256.find_first_not_of("0123456789abcdef"), std::string_view::npos) << p.id;
  }
}

// Lookup neither folds case nor trims: an upper-case id and one with a trailing space both miss.
// The voice activity id misses too, although it has a spec.
TEST(Catalogue, FindIsExact) {
  auto r = find_speech_model("sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, speech_model_catalogue()[4].id);
  EXPECT_FALSE(find_speech_model("SHERPA-ONNX-NEMO-PARAKEET-TDT-0.6B-V3-INT8"));
  EXPECT_FALSE(find_speech_model("sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8 "));
  EXPECT_FALSE(find_speech_model("silero-vad-v5"));
}

TEST(Catalogue, ResolveLanguage) {
  const auto rows = speech_model_catalogue();
  // Both texts must equal the logged messages exactly, as the captured lines are looked up by
  // them.
  const std::string accept_warn =
      "this model does not accept that language, so it would decode through `auto`; using the model's default instead";
  const std::string auto_warn =
      "this model has no language prompt, so `auto` cannot be selected; using the model's default";
  struct Case {
    std::size_t row;
    std::optional<std::string_view> requested;
    std::string expect;
    std::string warning;  // empty: none
  };
  // On row 0 "  en  " is trimmed and accepted, while "EN" and "ja-JP" are not in its list and fall
  // back to "en" with a warning. A blank request counts as no request, so it gets the default
  // silently. Row 2 has no languages, so its result is empty, and "auto" gets a warning of its
  // own.
  const Case cases[] = {
      {0, "  en  ", "en", ""},   {0, "EN", "en", accept_warn}, {0, "ja-JP", "en", accept_warn},
      {0, "ja-JA", "ja-JA", ""}, {0, "auto", "auto", ""},      {0, std::nullopt, "en", ""},
      {0, "   ", "en", ""},      {2, "auto", "", auto_warn},   {2, "en", "", accept_warn},
      {4, std::nullopt, "", ""}, {4, "de", "de", ""},          {4, "auto", "auto", ""},
      {5, "yue", "yue", ""},     {5, "fil", "fil", ""},        {6, "ru", "en", accept_warn},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps an earlier case's warning out of this one's counts.
    LogCapture logs;
    EXPECT_EQ(resolve_model_language(rows[c.row], c.requested), c.expect) << c.row << " " << c.requested.value_or("-");
    auto lines = logs.lines();
    if (c.warning.empty()) {
      EXPECT_EQ(logs.count(accept_warn) + logs.count(auto_warn), 0u);
    } else {
      auto w = logs.with(c.warning);
      ASSERT_EQ(w.size(), 1u);
      EXPECT_EQ(w[0]["target"], "kivo_stt::model");
      EXPECT_EQ(w[0]["model"], std::string(rows[c.row].id));
      if (c.warning == accept_warn) {
        // The log carries the request as it was given, such as "EN". Dereferencing is valid
        // because each case that expects this warning has a request.
        EXPECT_EQ(w[0]["requested"], std::string(*c.requested));
      }
    }
  }
}

TEST(ModelLayout, FamiliesAndTheFirstMissingFile) {
  // Creates the entries of all families at once, so the remove list alone decides what a case
  // lacks and an unneeded entry can be shown to be ignored.
  auto full = [](const fs::path& d) {
    for (auto f : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt", "encoder.int8.onnx.data",
                   "conv_frontend.onnx"})
      touch(d / f);
    fs::create_directories(d / "tokenizer");
  };
  struct Case {
    ModelFamily family;
    std::vector<std::string> remove;
    std::string missing;  // empty: resolves
  };
  // Cases with two needed files gone fix the order of the checks: encoder before tokens for a
  // transducer, tokens before the encoder's data file for Cohere. Others remove a file the family
  // does not use, such as the joiner for Qwen3, and still resolve.
  const Case cases[] = {
      {ModelFamily::online_transducer, {}, ""},
      {ModelFamily::online_transducer, {"encoder.int8.onnx", "tokens.txt"}, "encoder.int8.onnx"},
      {ModelFamily::offline_transducer, {"joiner.int8.onnx"}, "joiner.int8.onnx"},
      {ModelFamily::offline_transducer, {"decoder.int8.onnx"}, "decoder.int8.onnx"},
      {ModelFamily::cohere_transcribe, {"joiner.int8.onnx"}, ""},
      {ModelFamily::cohere_transcribe, {"encoder.int8.onnx.data"}, "encoder.int8.onnx.data"},
      {ModelFamily::cohere_transcribe, {"tokens.txt", "encoder.int8.onnx.data"}, "tokens.txt"},
      {ModelFamily::qwen3_asr, {"tokens.txt", "joiner.int8.onnx"}, ""},
      {ModelFamily::qwen3_asr, {"conv_frontend.onnx"}, "conv_frontend.onnx"},
      {ModelFamily::qwen3_asr, {"tokenizer"}, "tokenizer"},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto d = fresh_dir("layout-" + std::to_string(n++));
    full(d);
    // remove_all takes both plain files and the tokenizer folder.
    for (const auto& r : c.remove) fs::remove_all(d / r);
    auto l = resolve_model_files(d, c.family);
    if (c.missing.empty()) {
      ASSERT_TRUE(l) << l.error().message();
      EXPECT_EQ(l->encoder, d / "encoder.int8.onnx");
      EXPECT_EQ(l->family, c.family);
      const bool transducer = c.family == ModelFamily::online_transducer || c.family == ModelFamily::offline_transducer;
      EXPECT_EQ(l->joiner.has_value(), transducer);
      EXPECT_EQ(l->tokens.has_value(), c.family != ModelFamily::qwen3_asr);
      EXPECT_EQ(l->tokenizer_dir.has_value(), c.family == ModelFamily::qwen3_asr);
    } else {
      ASSERT_FALSE(l);
      EXPECT_EQ(l.error(), SpeechError::model_file_missing(c.missing));
    }
  }
}

TEST(ModelLayout, WrongKindsOfEntries) {
  LogCapture logs;
  auto d = fresh_dir("layout-kinds");
  for (auto f : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "conv_frontend.onnx"}) touch(d / f);
  fs::create_directories(d / "tokens.txt");  // a folder where a file belongs
  touch(d / "tokenizer");                    // a file where a folder belongs
  // Encoder, decoder and joiner pass, so the search reaches tokens.txt, which exists but as a
  // folder and therefore counts as missing.
  auto t = resolve_model_files(d, ModelFamily::offline_transducer);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), "speech model file is missing from the model directory: tokens.txt");
  auto q = resolve_model_files(d, ModelFamily::qwen3_asr);
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error(), SpeechError::model_file_missing("tokenizer"));
  EXPECT_EQ(logs.count("speech model tokenizer directory missing"), 1u);
  // Queried before the third call below, so the single entry comes from the transducer attempt;
  // the tokenizer folder is logged under a different text.
  auto missing = logs.with("speech model file missing");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0]["file"], "tokens.txt");
  // A model folder that does not exist is reported through its first required file, not as an
  // error of its own.
  auto gone = resolve_model_files(d / "nope", ModelFamily::qwen3_asr);
  EXPECT_EQ(gone.error(), SpeechError::model_file_missing("encoder.int8.onnx"));
}

TEST(SpeechErrors, DisplayTexts) {
  EXPECT_EQ(SpeechError::model_file_missing("joiner.int8.onnx").message(),
            "speech model file is missing from the model directory: joiner.int8.onnx");
  EXPECT_EQ(SpeechError::init("x").message(), "speech engine failed to initialize: x");
  EXPECT_EQ(SpeechError::decode("y").message(), "speech engine failed while decoding: y");
}
