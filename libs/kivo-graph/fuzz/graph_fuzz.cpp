// libFuzzer target over the graph library: entity names, predicate phrases, values, chunking, the pack
// reader, and the reasoner on small graphs read from the bytes. The input's first byte picks how the
// rest is used; every call must return, and the checked invariants must hold for any input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "kivo/graph/chunking.hpp"
#include "kivo/graph/names.hpp"
#include "kivo/graph/ontology_defects.hpp"
#include "kivo/graph/pack.hpp"
#include "kivo/graph/phrases.hpp"
#include "kivo/graph/values.hpp"

namespace {

using namespace kivo::graph;

// Calls abort rather than assert, so a broken invariant still stops the run when NDEBUG is
// defined.
void check(bool ok) {
  if (!ok) std::abort();
}

// Any byte string as well-formed UTF-8: each ill-formed byte becomes U+FFFD.
std::string as_utf8(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size();) {
    const auto b = static_cast<unsigned char>(in[i]);
    // The lead byte alone fixes the sequence length. 0 marks a byte that cannot start one: a
    // continuation byte (0x80 to 0xBF) or anything from 0xF8 up.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= in.size();
    std::uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(in[i + k]);
      ok = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (ok && len > 1) {
      // Smallest code point that needs each length, indexed by length, which rejects overlong
      // forms. C0 80 decodes to 0, below 0x80, so it fails; the 80 is then tried alone and fails
      // too, giving two U+FFFD.
      static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Steps one byte, not the claimed length, so a valid character after a truncated sequence
      // survives: E2 41 gives U+FFFD and "A".
      ++i;
    }
  }
  return out;
}

// Built on first use and shared by later inputs, so the built-in pack is parsed once per process.
// A built-in pack that fails to load aborts here.
const RelationPhraseMap& builtin_phrases() {
  static const RelationPhraseMap map = [] {
    RelationPhraseMap m;
    const auto loaded = load_ontology_pack(builtin_pack_text());
    check(std::holds_alternative<Pack>(loaded));
    std::int64_t id = 1;
    for (const auto& r : std::get<Pack>(loaded).relations) {
      if (r.kind == "relation") m.add(r.key, id);
      // Counts attributes as well, so an id is the record's position in the pack starting at 1. No
      // id is 0, which the match check in names_and_phrases relies on.
      ++id;
    }
    return m;
  }();
  return map;
}

void names_and_phrases(const std::string& text) {
  const std::string normal = normalize_entity_name(text);
  // Normalizing must be idempotent, or a name read back and normalized again would no longer equal
  // itself.
  check(normalize_entity_name(normal) == normal);
  check(normal.empty() || (normal.front() != ' ' && normal.back() != ' '));
  (void)is_plausible_entity_name(text);
  (void)has_name_like_word(text);
  const auto variants = name_variants(text);
  check(!variants.empty());
  (void)strip_org_suffix(text);
  (void)is_org_word(text);
  const std::string key = make_key_from_label(text);
  // check_ontology_key returns a value only for a bad key, hence the negation. A label may yield
  // an empty key, but a non-empty one must be valid.
  check(key.empty() || !check_ontology_key(key));
  (void)stem_predicate_words(split_name_words(text));
  const auto match = match_predicate_phrase(builtin_phrases(), text);
  check(match.kind == PhraseMatch::Kind::no_match || match.relation > 0);
}

void values(const std::string& text) {
  if (auto d = parse_partial_date(text)) check(d->text.size() == 10);
  if (auto t = format_sql_datetime(text)) check(t->size() == 19);
  (void)parse_fact_validity(text, text);
  for (const char* type : {"number", "bool", "date", "text"}) (void)normalize_attribute_value(type, text);
}

void chunks(const std::string& text) {
  // The target of 40 and overlap of 10 are small enough for short inputs to reach the splitting
  // and carrying paths.
  for (const auto& c : chunk_titled_text("", text, 40, 10)) check(!c.text.empty() && c.text_hash.size() == 64);
  (void)chunk_text_units({ChunkUnit{text, "you", 1, 0, 10}, ChunkUnit{text, {}, {}, {}, {}}}, 25, 7);
  (void)chunk_text_items({TextItem{text, text}}, 30);
}

void pack(std::string_view text) {
  auto loaded = load_ontology_pack(text);
  if (auto* problem = std::get_if<PackProblem>(&loaded)) {
    check(!fmt_pack_problem(*problem).empty());
  } else {
    // Loading already validates, so a second validation of an accepted pack must find nothing.
    check(!validate_ontology_pack(std::get<Pack>(loaded)));
  }
}

// Bytes as a small ontology and graph: four relations with axiom flags, then facts of four bytes each
// (relation, subject, object, validity).
void reasoning(std::string_view raw) {
  if (raw.size() < 4) return;
  AxiomMap axioms;
  for (std::int64_t r = 0; r < 4; ++r) {
    const auto b = static_cast<unsigned char>(raw[static_cast<std::size_t>(r)]);
    RelationAxioms a;
    a.transitive = b & 1;
    a.symmetric = b & 2;
    a.asymmetric = b & 4;
    a.irreflexive = b & 8;
    a.functional = b & 16;
    a.inverse_functional = b & 32;
    // The offset is 1 or 2 modulo 4, so a relation is never its own inverse. With r = 3 and both
    // top bits set, the inverse is (3 + 1 + 1) % 4 = 1.
    if (b & 64) a.inverse_of = (r + 1 + (b >> 7)) % 4;
    // Needs bit 7 set and bit 6 clear, so one relation never gets both an inverse and a
    // super-property.
    if ((b & 192) == 128) a.sub_property_of = (r + 2) % 4;
    axioms[r] = a;
  }
  std::vector<FactEdge> facts;
  ValidityMap validities;
  for (std::size_t i = 4; i + 4 <= raw.size() && facts.size() < 64; i += 4) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(raw[i + k]); };
    ValidityInterval v;
    if (at(3) & 1) v.from = at(3) >> 4;
    // The end is the start nibble plus 0, 4, 8 or 12. Byte 0x57 gives 5 to 9; 0x53 gives 5 to 5,
    // an empty interval. With only one of the low two bits set, the other side stays unbounded.
    if (at(3) & 2) v.to = (at(3) >> 4) + (at(3) & 12);
    // Ids run 1, 2, 3 and so on in push order, which meets saturate_facts' need for ascending ids
    // and lets the premise check below be a plain range test.
    const auto id = static_cast<std::int64_t>(facts.size()) + 1;
    facts.push_back({id, at(0) % 4, at(1) % 16, at(2) % 16, v});
    validities[id] = v;
  }
  const auto sat = saturate_facts(facts, axioms);
  for (const auto& d : sat.derived) {
    check(d.subject != d.object && !d.premises.empty());
    for (const auto id : d.premises) check(id >= 1 && id <= static_cast<std::int64_t>(facts.size()));
  }
  const auto clashes = derive_facts(sat, facts, axioms, validities);
  for (const auto& c : clashes.contradictions) check(c.derived < sat.derived.size());
  for (const auto& v : check_axiom_violations(facts, axioms)) {
    check(v.kind != ViolationKind::cycle || (!v.path.empty() && v.path.size() <= kMaxCycleFacts));
  }
  std::vector<ClassEdge> edges;
  // The same pairs serve as parent edges and as disjoint pairs, so cycles and self-pairs among
  // them are reachable.
  for (const auto& f : facts) edges.push_back({f.subject, f.object});
  (void)find_ontology_defects(axioms, edges, edges);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The selector byte must exist before data[0] is read and size - 1 is taken.
  if (size == 0) return 0;
  const std::string_view raw(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 5 == 4) {
    reasoning(raw);
    return 0;
  }
  switch (data[0] % 5) {
    case 0:
      names_and_phrases(as_utf8(raw));
      break;
    case 1:
      values(as_utf8(raw));
      break;
    case 2:
      chunks(as_utf8(raw));
      break;
    default:
      pack(raw);
      break;
  }
  // Raw bytes reach the name functions too: text from outside is not always well formed.
  if (data[0] & 0x80) names_and_phrases(std::string(raw));
  return 0;
}
