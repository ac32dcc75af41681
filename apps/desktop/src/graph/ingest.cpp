/*
 * Stores what a model extracted from one chunk of text. The entities of a reply are resolved
 * first, and their ids and classes are remembered by name; each fact is then routed as an
 * attribute, a plain value or a relation between two entities. All three routes end in one step
 * that either parks the fact as pending or stores it with its evidence and looks for conflicts.
 * Whatever is turned away is noted with a reason and counted in the outcome. Resolved mentions are
 * cached in the caller's context, so chunks that share the context share the lookups.
 */
#include "graph/ingest.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "kivo/core/log.hpp"
#include "kivo/core/utf8.hpp"
#include "kivo/graph/names.hpp"
#include "kivo/graph/values.hpp"
#include "kivo/store/graph/entities.hpp"
#include "kivo/store/graph/facts.hpp"
#include "kivo/store/graph/merges.hpp"
#include "kivo/store/graph/ontology_misses.hpp"
#include "kivo/store/graph/pending.hpp"
#include "kivo/store/graph/signature.hpp"

namespace kivo::graphjobs {

namespace {

namespace sg = store::graph;

std::string trimmed(std::string_view s) { return std::string(trim_unicode_space(s)); }

// Changes only A to Z, so the byte length stays the same and UTF-8 sequences pass through
// untouched. É and é therefore remain different.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

bool parses_as_number(std::string_view text) {
  if (text.empty()) return false;
  // from_chars does not accept a leading plus, so "+3.5" is read as "3.5". The whole text has to
  // be used up: "12 kg" is not a number.
  if (text.front() == '+') text.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && end == text.data() + text.size();
}

void sort_unique(std::vector<std::int64_t>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

struct NameClass {
  bool known = false;
  std::optional<std::int64_t> id;
};

class Ingestion {
 public:
  // Keeps references only, so the connection, chunk and context must outlive the object.
  Ingestion(const store::Connection& db, const IngestChunk& chunk, const IngestContext& ctx)
      : db_(db), chunk_(chunk), ctx_(ctx) {}

  // Meant to run once per object, since the outcome is moved out at the end. A store error ends
  // the run at once, while a dropped item does not.
  store::StoreResult<IngestOutcome> run(const llm::ExtractionReply& reply) {
    const std::string chunk_ref = "chunk #" + std::to_string(chunk_.seq);
    if (reply.salvaged) drop("truncated_reply", chunk_ref, std::nullopt);
    // Malformed items share one note but each adds to the dropped count: three of them give one
    // note and a count of 3.
    if (reply.malformed_items > 0) {
      drop("malformed_item", chunk_ref + ": " + std::to_string(reply.malformed_items) + " items", std::nullopt,
           reply.malformed_items);
    }
    // Needed before the entities, as the owner's labels take this class. Without a "person" class
    // it stays empty.
    if (auto it = ctx_.class_ids->find("person"); it != ctx_.class_ids->end()) person_ = it->second;
    // All entities go before any fact, because facts look up their subject and object among the
    // declared names.
    for (const auto& e : reply.entities) KIVO_TRY(entity(e));
    for (const auto& f : reply.facts) KIVO_TRY(fact(f));
    // Ids are appended once per mention and per fact, so repeats are normal until here.
    sort_unique(out_.entity_ids);
    sort_unique(out_.fact_ids);
    return std::move(out_);
  }

 private:
  // For items that are lost. A fact that is kept after a correction calls note_extraction_drop
  // directly and so stays out of the dropped count.
  void drop(std::string_view reason, std::string_view detail, std::optional<std::string_view> example,
            std::uint64_t count = 1) {
    note_extraction_drop(db_, ctx_.source_kind, ctx_.source_id, reason, detail, example);
    out_.dropped += count;
  }

  bool is_title(std::string_view text) const {
    // A missing or blank title matches nothing.
    if (!ctx_.source_title) return false;
    const auto t = trim_unicode_space(*ctx_.source_title);
    return !t.empty() && equal_ignoring_case(t, text);
  }

  // Remembers the id and class under the trimmed name exactly as written, case included. If a
  // reply declares a name twice, the later one replaces the earlier in both maps.
  store::StoreResult<void> entity(const llm::ExtractedEntity& e) {
    const std::string name = trimmed(e.name);
    const std::string& type = e.type;
    switch (speaker_label_kind(name)) {
      case SpeakerLabel::owner:
        // The owner is mapped to the fixed id and nothing is resolved or created, nor is the label
        // listed among the declared entities.
        names_[name] = kOwnerEntity;
        classes_[name] = NameClass{person_.has_value(), person_};
        return {};
      case SpeakerLabel::other_speaker:
        drop("speaker_label", type, name);
        return {};
      case SpeakerLabel::none:
        break;
    }
    if (!graph::is_plausible_entity_name(name)) {
      drop("not_an_entity_name", type, name);
      return {};
    }
    if (is_title(name)) {
      drop("source_title", type, name);
      return {};
    }
    // An unknown type does not cost the entity: the miss is recorded, the entity is resolved
    // without a class and the type's wording is set on it. growth.cpp deletes these misses under
    // the same word, "entity_type", so the two must stay equal.
    std::optional<std::int64_t> class_id;
    if (auto it = ctx_.class_ids->find(type); it != ctx_.class_ids->end())
      class_id = it->second;
    else
      KIVO_TRY(sg::record_ontology_miss(db_, "entity_type", type, name));
    const auto id = KIVO_TRY(resolve_mention_cached(db_, ctx_, class_id, name, out_));
    if (!class_id) KIVO_TRY(sg::set_proposed_type(db_, id, type));
    const std::string specific = trimmed(e.specific_type);
    // A specific type that only repeats the type, in whatever ASCII case, adds nothing and is
    // skipped.
    if (!specific.empty() && !equal_ignoring_case(specific, type)) KIVO_TRY(sg::set_specific_type(db_, id, specific));
    out_.entity_ids.push_back(id);
    out_.declared_entities.emplace_back(type, name);
    names_[name] = id;
    classes_[name] = NameClass{class_id.has_value(), class_id};
    return {};
  }

  // The owner's labels resolve even when the reply never declared them; any other text must equal
  // a declared name exactly.
  std::optional<std::int64_t> declared(std::string_view text) const {
    if (speaker_label_kind(text) == SpeakerLabel::owner) return kOwnerEntity;
    if (auto it = names_.find(std::string(text)); it != names_.end()) return it->second;
    return std::nullopt;
  }

  // Picks the route in a fixed order: attribute, then value, then relation. The order matters,
  // since a predicate that names an attribute is never tried as a relation phrase.
  store::StoreResult<void> fact(const llm::ExtractedFact& f) {
    Fact x;
    x.confidence = std::clamp(f.confidence, 0.0F, 1.0F);
    // clamp returns NaN unchanged, as every comparison with it is false, so it is turned into 0
    // here.
    if (std::isnan(f.confidence)) x.confidence = 0.0F;
    x.subject = trimmed(f.subject);
    x.predicate = trimmed(f.predicate);
    if (f.object) x.object = trimmed(*f.object);
    x.has_object = !x.object.empty();
    if (auto q = trimmed(f.quote); !q.empty()) x.quote = std::move(q);
    // The note gives a rounded percentage: 0.04 would read "(4%)".
    if (x.confidence < kLowConfidenceFloor) {
      drop("low_confidence", x.predicate,
           x.subject + " (" + std::to_string(static_cast<long long>(std::lround(x.confidence * 100.0))) + "%)");
      return {};
    }
    x.validity = graph::parse_fact_validity(f.valid_from, f.valid_to);
    // The whole predicate is tried first, then what follows its first dot, so "person.height"
    // finds the attribute "height".
    const AttributeDef* attr = nullptr;
    if (auto it = ctx_.attributes->find(x.predicate); it != ctx_.attributes->end()) {
      attr = &it->second;
    } else if (auto dot = x.predicate.find('.'); dot != std::string::npos) {
      if (auto it2 = ctx_.attributes->find(x.predicate.substr(dot + 1)); it2 != ctx_.attributes->end())
        attr = &it2->second;
    }
    if (attr) return attribute(x, *attr, f);
    const auto match = graph::match_predicate_phrase(*ctx_.phrases, x.predicate);
    const bool matched = match.kind != graph::PhraseMatch::Kind::no_match;
    const std::string value = f.value ? trimmed(*f.value) : std::string();
    // A value with no object cannot fill a relation, so a known relation phrase is dropped here,
    // and an unknown predicate keeps the value as a literal. When an object is present too, the
    // value is not used from here on.
    if (!value.empty() && !x.has_object) {
      if (matched) {
        drop("object_missing", x.predicate, x.subject);
        return {};
      }
      return value_fact(x, value);
    }
    if (!x.has_object) {
      drop("object_missing", x.predicate, x.subject);
      return {};
    }
    // Under an unknown predicate, an object such as "2019" becomes a literal instead of an entity
    // named 2019, unless the reply declared an entity by that name.
    if (!matched && speaker_label_kind(x.object) != SpeakerLabel::owner && !names_.contains(x.object) &&
        (parses_as_number(x.object) || graph::parse_partial_date(x.object)))
      return value_fact(x, x.object);
    return relation(x, match);
  }

  // The fact after trimming and clamping. An empty object or quote counts as absent.
  struct Fact {
    float confidence = 0;
    std::string subject, predicate, object;
    bool has_object = false;
    std::optional<std::string> quote;
    graph::FactValidity validity;
  };

  // Takes the raw fact as well, because the value is not carried in the cleaned one. The subject
  // must be declared; no entity is created on this route.
  store::StoreResult<void> attribute(const Fact& x, const AttributeDef& a, const llm::ExtractedFact& f) {
    const auto subject = declared(x.subject);
    if (!subject) {
      drop("subject_not_declared", a.key, x.subject);
      return {};
    }
    std::optional<std::int64_t> subject_class;
    // A label such as "me" may never have been declared and so have no entry in the class map; the
    // person class stands in for it.
    if (*subject == kOwnerEntity && speaker_label_kind(x.subject) == SpeakerLabel::owner) {
      subject_class = person_;
    } else if (auto it = classes_.find(x.subject); it != classes_.end()) {
      subject_class = it->second.id;
    }
    const auto fit = KIVO_TRY(sg::type_fits_relation_side(db_, sg::RelationSide::domains, a.id, subject_class));
    // Only a clear yes passes; every other answer drops the fact.
    if (fit != sg::SideFit::yes) {
      drop("attr_domain_mismatch", a.key, x.subject);
      return {};
    }
    // A value that is not blank wins over the object, which serves only as a fallback.
    std::string value_text;
    if (f.value && !trim_unicode_space(*f.value).empty())
      value_text = trimmed(*f.value);
    else if (x.has_object)
      value_text = x.object;
    else {
      drop("attr_no_value", a.key, x.subject);
      return {};
    }
    // An attribute without a datatype is treated as text.
    const std::string datatype = a.datatype.value_or("text");
    auto normalized = graph::normalize_attribute_value(datatype, value_text);
    if (!normalized) {
      drop("attr_datatype", a.key + " (" + datatype + ")", x.subject + " → " + value_text);
      return {};
    }
    nlohmann::json object = nlohmann::json::object();
    object["value"] = *normalized;
    if (a.unit) object["unit"] = *a.unit;
    return pending_or_stored(x, *subject, a.id, sg::FactObject(object), true);
  }

  // The predicate is unknown here, so the fact is stored without a relation and skips the conflict
  // check. The miss is recorded only after the subject is found, so a dropped fact leaves none.
  store::StoreResult<void> value_fact(const Fact& x, const std::string& value) {
    const auto subject = declared(x.subject);
    if (!subject) {
      drop("subject_not_declared", x.predicate, x.subject);
      return {};
    }
    KIVO_TRY(sg::record_ontology_miss(db_, "attribute_type", x.predicate, x.subject + " → " + value));
    nlohmann::json object = nlohmann::json::object();
    object["value"] = value;
    return pending_or_stored(x, *subject, std::nullopt, sg::FactObject(object), false);
  }

  // Works in two halves: the names are vetted first, so that a refused one never creates an
  // entity, and only then are both sides resolved and the direction settled.
  store::StoreResult<void> relation(const Fact& x, const graph::PhraseMatch& match) {
    if (speaker_label_kind(x.subject) == SpeakerLabel::other_speaker ||
        speaker_label_kind(x.object) == SpeakerLabel::other_speaker) {
      drop("speaker_label", x.predicate, x.subject);
      return {};
    }
    if (is_title(x.subject) || is_title(x.object)) {
      drop("source_title", x.predicate, x.object);
      return {};
    }
    auto passes = [](const std::string& t) {
      return speaker_label_kind(t) == SpeakerLabel::owner || graph::is_plausible_entity_name(t);
    };
    if (!passes(x.subject)) {
      drop("not_an_entity_name", x.predicate, x.subject);
      return {};
    }
    if (!passes(x.object)) {
      drop("not_an_entity_name", x.predicate, x.object);
      return {};
    }
    // Unlike the other two routes, an undeclared name is not refused but resolved with no class,
    // which may create an entity.
    auto id_of = [&](const std::string& t) -> store::StoreResult<std::int64_t> {
      if (auto d = declared(t)) return *d;
      return resolve_mention_cached(db_, ctx_, std::nullopt, t, out_);
    };
    auto subject = KIVO_TRY(id_of(x.subject));
    auto object = KIVO_TRY(id_of(x.object));
    // Two names may resolve to the same entity. Such a fact says nothing between two things and is
    // left out without a note or a count.
    if (subject == object) return {};
    std::optional<std::int64_t> relation;
    if (match.kind == graph::PhraseMatch::Kind::no_match) {
      KIVO_TRY(sg::record_ontology_miss(db_, "relation_type", x.predicate, x.subject + " → " + x.object));
    } else {
      // Turned before the signature check, which expects the relation's own direction: if "founded
      // by" is the passive of "founded", Acme founded by Ann is checked as Ann, Acme.
      if (match.kind == graph::PhraseMatch::Kind::inverse) std::swap(subject, object);
      const auto answer = KIVO_TRY(sg::check_fact_signature(db_, match.relation, subject, object));
      if (answer == sg::SignatureFit::open || answer == sg::SignatureFit::fits) {
        relation = match.relation;
      } else if (answer == sg::SignatureFit::reversed) {
        note_extraction_drop(db_, ctx_.source_kind, ctx_.source_id, "direction_corrected", x.predicate,
                             x.subject + " → " + x.object + ", stored reversed");
        ++out_.direction_corrected;
        // The ids swap so that they fit the signature, while the note above quotes the names in
        // the reply's order.
        std::swap(subject, object);
        relation = match.relation;
      } else {
        // The relation stays empty, so the fact is still kept under its own wording, without a
        // conflict check.
        note_extraction_drop(db_, ctx_.source_kind, ctx_.source_id, "domain_mismatch", x.predicate,
                             x.subject + " → " + x.object + ", wording kept");
      }
    }
    return pending_or_stored(x, subject, relation, sg::FactObject(object), relation.has_value());
  }

  // The common end of all routes. An empty relation means the predicate was not recognised; its
  // wording travels along either way, in the pending row or in the evidence.
  store::StoreResult<void> pending_or_stored(const Fact& x, std::int64_t subject, std::optional<std::int64_t> relation,
                                             const sg::FactObject& object, bool check_conflicts) {
    // Facts about the owner as subject must also reach a floor of their own. A pending fact adds
    // no ids to the outcome, and conflicts are not looked for.
    if (x.confidence < kFactStoreFloor || (subject == kOwnerEntity && x.confidence < kOwnerFactStoreFloor)) {
      sg::NewPendingFact p;
      p.subject_id = subject;
      p.predicate_id = relation;
      if (const auto* id = std::get_if<std::int64_t>(&object))
        p.object_id = *id;
      else
        p.object_value = std::get<nlohmann::json>(object);
      p.proposed_predicate = x.predicate;
      p.valid_from = x.validity.valid_from;
      p.valid_from_precision = x.validity.valid_from_precision;
      p.valid_to = x.validity.valid_to;
      p.valid_to_precision = x.validity.valid_to_precision;
      p.confidence = x.confidence;
      p.quote = x.quote;
      p.chunk_id = chunk_.id;
      auto added = KIVO_TRY(sg::add_pending_fact(db_, p));
      // The store may answer that nothing was added, and then the count stays as it is.
      if (std::holds_alternative<sg::PendingAdded>(added)) ++out_.pending_added;
      return {};
    }
    const auto stored = KIVO_TRY(sg::store_fact(db_, subject, relation, object, x.validity, x.confidence));
    // Evidence is added before the test for a new fact, so a fact met again in another chunk still
    // gains this chunk's quote.
    KIVO_TRY(sg::add_fact_evidence(db_, stored.fact_id, chunk_.id, x.quote, x.predicate));
    out_.fact_ids.push_back(stored.fact_id);
    out_.entity_ids.push_back(subject);
    const auto* object_id = std::get_if<std::int64_t>(&object);
    if (object_id) out_.entity_ids.push_back(*object_id);
    // A fact that was already stored is neither counted as new nor checked for conflicts again.
    if (!stored.inserted) return {};
    ++out_.facts_new;
    if (!check_conflicts || !relation) return {};
    std::optional<std::string> value_text;
    if (!object_id) value_text = sg::fact_value_text(std::get<nlohmann::json>(object));
    auto c = KIVO_TRY(sg::detect_fact_conflicts(
        db_, stored.fact_id, subject, *relation, object_id ? std::optional<std::int64_t>(*object_id) : std::nullopt,
        value_text ? std::optional<std::string_view>(*value_text) : std::nullopt, x.validity, x.confidence));
    out_.conflicts += c.conflicts;
    // Versions closed by the new fact changed too, so they are listed with the facts this chunk
    // touched.
    out_.fact_ids.insert(out_.fact_ids.end(), c.closed_version_ids.begin(), c.closed_version_ids.end());
    return {};
  }

  const store::Connection& db_;
  const IngestChunk& chunk_;
  const IngestContext& ctx_;
  IngestOutcome out_;
  std::optional<std::int64_t> person_;
  std::unordered_map<std::string, std::int64_t> names_;
  std::unordered_map<std::string, NameClass> classes_;
};

}  // namespace

// The whole trimmed text has to be the label: " Me " is the owner, "me too" is nobody. The owner
// test comes before any name lookup in declared, so an entity cannot take one of these words as
// its name.
SpeakerLabel speaker_label_kind(std::string_view text) {
  const auto t = ascii_lower(trim_unicode_space(text));
  if (t.empty()) return SpeakerLabel::none;
  if (t == "i" || t == "me" || t == "you" || t == "myself") return SpeakerLabel::owner;
  if (t == "them" || t == "they" || t == "other" || t == "the other speaker") return SpeakerLabel::other_speaker;
  return SpeakerLabel::none;
}

void note_extraction_drop(const store::Connection& db, SourceKind kind, std::int64_t id, std::string_view reason,
                          std::string_view detail, std::optional<std::string_view> example) {
  // A note that cannot be written is logged and let go, so bookkeeping never fails the extraction
  // itself.
  if (auto r = sg::record_extraction_drop(db, sg::source_kind_text(kind), id, reason, detail, example); !r)
    log::debug("drop not noted", {{"error", r.error().message()}, {"reason", reason}});
}

store::StoreResult<std::int64_t> resolve_mention_cached(const store::Connection& db, const IngestContext& ctx,
                                                        std::optional<std::int64_t> class_id, std::string_view name,
                                                        IngestOutcome& out) {
  const std::string key = ascii_lower(graph::normalize_entity_name(name));
  // The class is part of the key, so one name met under two classes, or with and without one, is
  // resolved separately for each. Spellings that normalize alike share an entry.
  const auto cache_key = std::make_pair(class_id, key);
  // A hit returns before any counter is touched, so a created entity is counted once and its
  // proposals are queued once per key.
  if (auto it = ctx.mentions->find(cache_key); it != ctx.mentions->end()) return it->second;
  auto r = KIVO_TRY(sg::resolve_entity_mention(db, class_id, name, ctx.chunk_vector));
  for (const auto& c : r.proposals) {
    auto queued = KIVO_TRY(sg::queue_resolution_review(db, c.left_id, c.right_id, c.score, c.reason, c.stage));
    // Only candidates the queue accepted are reported to the caller.
    if (queued) out.review_candidates.push_back(c);
  }
  if (r.created) ++out.entities_created;
  out.resolved_names.insert(key);
  (*ctx.mentions)[cache_key] = r.entity_id;
  return r.entity_id;
}

store::StoreResult<IngestOutcome> ingest_extraction_reply(const store::Connection& db, const IngestChunk& chunk,
                                                          const llm::ExtractionReply& reply, const IngestContext& ctx) {
  // Opens no transaction itself, so whether a failed chunk's earlier writes are undone rests with
  // the caller.
  return Ingestion(db, chunk, ctx).run(reply);
}

store::StoreResult<std::int64_t> record_signature_breaks(const store::Connection& db,
                                                         const std::set<std::string>& names,
                                                         std::span<const std::int64_t> fact_ids) {
  // Runs for all names even when there are no facts to check, so the early return has to stay
  // below it.
  for (const auto& n : names) KIVO_TRY(sg::refresh_disambiguators(db, n));
  if (fact_ids.empty()) return 0;
  auto broken = KIVO_TRY(sg::facts_breaking_signature(db, std::vector<std::int64_t>(fact_ids.begin(), fact_ids.end())));
  if (broken.empty()) return 0;
  return sg::record_signature_violation(db, broken);
}

}  // namespace kivo::graphjobs
