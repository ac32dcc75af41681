/*
 * Pins how text is cut into chunks: units are broken into pieces, pieces are packed with joining
 * newlines up to a target size, and trailing pieces may be carried into the next chunk as overlap.
 * Sizes are in characters, not bytes, and most cases choose lengths that land just on or just past
 * a limit. The numeric arguments are the target and, where there is a second one, the overlap.
 * Exact texts and hashes are compared, so a change in cutting or joining shows up here.
 */
#include "kivo/graph/chunking.hpp"

#include <gtest/gtest.h>

namespace kivo::graph {
namespace {

std::size_t chars(const std::string& s) {
  std::size_t n = 0;
  // Skips UTF-8 continuation bytes (10xxxxxx), so a three-byte CJK character counts once.
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// A 100-character sentence "NNN xxxx...x." numbered so that every piece is distinct.
std::string sentence(int i) {
  // Adding 1000 keeps the number at four digits for the indexes used: 5 characters of prefix, 94
  // of filler and the full stop make 100.
  std::string s = std::to_string(1000 + i) + " ";
  s += std::string(100 - s.size() - 1, 'x');
  s += '.';
  return s;
}

TEST(Chunking, Hashes) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The explicit length of 17 keeps the NUL inside the string; without it construction would stop
  // after the newline.
  const std::string tail("\n\0chunks=3000/250", 17);
  // For empty text the hash covers the tail alone, which ties the source hash to the chunk sizes
  // 3000/250 as well as to the text.
  EXPECT_EQ(hash_source_text(""), sha256_hex(tail));
  EXPECT_EQ(hash_source_text("same text"), hash_source_text("same text"));
  EXPECT_NE(hash_source_text("same text"), hash_source_text("other text"));
  EXPECT_EQ(hash_source_text("x").size(), 64u);
}

TEST(Chunking, TitledTextParagraphs) {
  EXPECT_TRUE(chunk_titled_text("", "", 3000, 250).empty());
  EXPECT_TRUE(chunk_titled_text("  \t", " \n \n", 3000, 250).empty());

  const auto title_only = chunk_titled_text("  Tea  ", "", 3000, 250);
  ASSERT_EQ(title_only.size(), 1u);
  EXPECT_EQ(title_only[0].seq, 0u);
  EXPECT_EQ(title_only[0].text, "Tea");
  EXPECT_EQ(title_only[0].text_hash, sha256_hex("Tea"));
  EXPECT_EQ(title_only[0].segment_id, std::nullopt);
  EXPECT_EQ(title_only[0].start_ms, std::nullopt);
  EXPECT_EQ(title_only[0].end_ms, std::nullopt);

  // A single newline inside a paragraph becomes a space, a line of only white space separates
  // paragraphs, and the title comes first as a line of its own.
  const auto lf = chunk_titled_text("Tea", "alpha\nbeta\n\n   \ngamma\n", 3000, 250);
  ASSERT_EQ(lf.size(), 1u);
  EXPECT_EQ(lf[0].text, "Tea\nalpha beta\ngamma");
  const auto crlf = chunk_titled_text("Tea", "alpha\r\nbeta\r\n\r\n   \r\ngamma", 3000, 250);
  EXPECT_EQ(crlf, lf);
  EXPECT_EQ(chunk_titled_text("", "alpha\nbeta\n\n   \ngamma", 3000, 250)[0].text, "alpha beta\ngamma");
}

TEST(Chunking, PiecesOfOneHundredCharactersOverlap) {
  std::vector<ChunkUnit> units;
  for (int i = 0; i < 60; ++i) units.push_back(ChunkUnit{sentence(i), {}, {}, {}, {}});
  const auto chunks = chunk_text_units(units, 3000, 250);
  // The chunks hold sentences 0 to 28, 27 to 55 and 54 to 59, two being repeated at each boundary.
  ASSERT_EQ(chunks.size(), 3u);
  // 29 pieces: 29 * 100 + 28 = 2928; a 30th would need 3029.
  EXPECT_EQ(chars(chunks[0].text), 2928u);
  EXPECT_TRUE(chunks[0].text.starts_with(sentence(0)));
  EXPECT_TRUE(chunks[0].text.ends_with(sentence(28)));
  // The next chunk starts with the last two pieces (201 characters; three would need 302).
  EXPECT_TRUE(chunks[1].text.starts_with(sentence(27) + "\n" + sentence(28) + "\n" + sentence(29)));
  EXPECT_EQ(chunks[1].seq, 1u);
  EXPECT_EQ(chunks[2].seq, 2u);
  EXPECT_TRUE(chunks[2].text.ends_with(sentence(59)));
  for (const auto& c : chunks) {
    // The bound allows for a full overlap and one joining newline on top of the target.
    EXPECT_LE(chars(c.text), 3000u + 250u + 1u);
    EXPECT_EQ(c.text_hash, sha256_hex(c.text));
  }
  // Equal input, equal chunks.
  EXPECT_EQ(chunk_text_units(units, 3000, 250), chunks);
}

TEST(Chunking, LongPieceCarriesNothing) {
  const std::vector<ChunkUnit> units = {{std::string(200, 'a'), {}, {}, {}, {}},
                                        {std::string(300, 'b'), {}, {}, {}, {}},
                                        {std::string(200, 'c'), {}, {}, {}, {}}};
  // 200 + 1 + 300 = 501 fits in 600, and another 1 + 200 would make 702. The last piece of 300 is
  // larger than the overlap of 250, so the second chunk starts without it.
  const auto chunks = chunk_text_units(units, 600, 250);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].text, std::string(200, 'a') + "\n" + std::string(300, 'b'));
  EXPECT_EQ(chunks[1].text, std::string(200, 'c'));
  // A piece within the overlap is carried even into a chunk that then exceeds the target.
  const std::vector<ChunkUnit> two = {{std::string(500, 'a'), {}, {}, {}, {}},
                                      {std::string(100, 'b'), {}, {}, {}, {}},
                                      {std::string(590, 'c'), {}, {}, {}, {}}};
  // 500 + 1 + 100 = 601 misses the target by one, and 500 is too long to carry. The 100 is
  // carried, giving a last chunk of 100 + 1 + 590 = 691.
  const auto carried = chunk_text_units(two, 600, 250);
  ASSERT_EQ(carried.size(), 3u);
  EXPECT_EQ(carried[0].text, std::string(500, 'a'));
  EXPECT_EQ(carried[1].text, std::string(100, 'b'));
  EXPECT_EQ(carried[2].text, std::string(100, 'b') + "\n" + std::string(590, 'c'));
}

TEST(Chunking, SentencesWordsAndUnbreakableText) {
  // 5000 CJK characters with an ideographic full stop inside but no space: one piece, one chunk.
  std::string cjk_text;
  for (int i = 0; i < 2500; ++i) cjk_text += "\u4E2D";
  cjk_text += "\u3002";
  for (int i = 0; i < 2499; ++i) cjk_text += "\u6587";
  const auto one = chunk_text_units({ChunkUnit{cjk_text, {}, {}, {}, {}}}, 3000, 250);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(chars(one[0].text), 5000u);

  // Only U+0020 after an end mark ends a sentence: no cut after "3." in "3.5", nor before "\n" or a quote.
  const std::string text = "Dr. Vega paid 3.5 units.\"Yes\" she said!\nThen? Done.";
  // The sentence after "Dr." runs to "Then?" and is over 25, so it is split into words. "Vega paid
  // 3.5 units."Yes"" is exactly 25 characters; the rest of the sentence makes a piece of 15, which
  // leaves room for "Done.".
  const auto pieces = chunk_text_units({ChunkUnit{text, {}, {}, {}, {}}}, 25, 0);
  std::vector<std::string> texts;
  for (const auto& c : pieces) texts.push_back(c.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Dr.", "Vega paid 3.5 units.\"Yes\"", "she said! Then?\nDone."}));

  // A sentence longer than the target is split at white space; a single long word stays whole.
  const std::string word(40, 'w');
  const auto words = chunk_text_units({ChunkUnit{"aa bb " + word + " cc", {}, {}, {}, {}}}, 10, 0);
  std::vector<std::string> w;
  for (const auto& c : words) w.push_back(c.text);
  EXPECT_EQ(w, (std::vector<std::string>{"aa bb", word, "cc"}));
}

TEST(Chunking, TranscriptSegmentsKeepSpeakersAndClock) {
  // Fields are text, speaker, segment id, start and end. A blank speaker gives no prefix, a
  // speaker is named only on the first piece of its segment, and a segment with blank text adds
  // nothing, not even its end time of 4600.
  std::vector<ChunkUnit> units = {
      {"  hello there  ", "you", 11, 0, 1500},
      {"general remarks. " + std::string(20, 'x') + ".", " them ", 12, 1500, 4000},
      {"bye", "  ", 13, 4000, 4500},
      {"   ", "you", 14, 4500, 4600},
  };
  const auto chunks = chunk_text_units(units, 30, 0);
  std::vector<std::string> texts;
  for (const auto& c : chunks) texts.push_back(c.text);
  EXPECT_EQ(texts,
            (std::vector<std::string>{"you: hello there", "them: general remarks.", std::string(20, 'x') + ".\nbye"}));
  EXPECT_EQ(chunks[0].segment_id, 11);
  EXPECT_EQ(chunks[0].start_ms, 0);
  EXPECT_EQ(chunks[0].end_ms, 1500);
  // The last chunk joins segments 12 and 13 (21 + 1 + 3 = 25 characters). It takes the id and
  // start of the first and the end of the last.
  EXPECT_EQ(chunks[2].segment_id, 12);
  EXPECT_EQ(chunks[2].start_ms, 1500);
  EXPECT_EQ(chunks[2].end_ms, 4500);

  // With an overlap the carried segment's clock starts the next chunk.
  const auto overlapped = chunk_text_units(units, 40, 30);
  ASSERT_GE(overlapped.size(), 2u);
  EXPECT_EQ(overlapped[1].segment_id, 12);
  EXPECT_EQ(overlapped[1].start_ms, 1500);
}

TEST(Chunking, ItemsNeverOverlap) {
  const std::vector<TextItem> items = {
      {"  Monday:  ", " standup notes "}, {"", "just text"}, {"Empty", "   "}, {"Tuesday:", std::string(40, 'z')}};
  // "Monday: standup notes" is 21 characters, and 1 + 9 more would make 31. The label's own colon
  // isn't doubled, and an item with blank text is dropped together with its label. The Tuesday
  // item is too long and splits after its label, which then joins the chunk before.
  const auto chunks = chunk_text_items(items, 30);
  std::vector<std::string> texts;
  for (const auto& c : chunks) texts.push_back(c.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Monday: standup notes", "just text\nTuesday:", std::string(40, 'z')}));
  EXPECT_TRUE(chunk_text_items({{"label", " "}}, 30).empty());
}

}  // namespace
}  // namespace kivo::graph
