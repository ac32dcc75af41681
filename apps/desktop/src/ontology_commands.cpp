// The ontology editor's commands: the ontology view and a class's entities; class and relation edits;
// the proposed vocabulary, the counted suggestions, misses and proposals; adoption of proposed words
// and its undo, refinements, the undo of type resolution batches; and ontology packs (import preview
// and apply, export, the built-in pack restored). Edits send "ontology", and "graph" after it where
// stored facts or entities changed too.
#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "kivo/core/log.hpp"
#include "kivo/core/utf8.hpp"
#include "kivo/graph/names.hpp"
#include "kivo/graph/pack.hpp"
#include "kivo/graph/values.hpp"
#include "kivo/ipc/arg_records.hpp"
#include "kivo/store/graph/audit.hpp"
#include "kivo/store/graph/batches.hpp"
#include "kivo/store/graph/history.hpp"
#include "kivo/store/graph/ontology.hpp"
#include "kivo/store/graph/ontology_edits.hpp"
#include "kivo/store/graph/ontology_misses.hpp"
#include "kivo/store/graph/ontology_pack_io.hpp"
#include "kivo/store/graph/ontology_seed.hpp"
#include "kivo/store/graph/prompt_ontology.hpp"
#include "kivo/store/graph/settings.hpp"
#include "kivo/store/graph/suggestions.hpp"

#include "command_interface.hpp"
#include "graph_command_support.hpp"

namespace kivo::desktop {

// The bodies of the two adoption commands.
struct AdoptTypeBody {
  std::string key;
  std::optional<std::string> label;
  std::string description;
  std::optional<std::int64_t> parent;
  std::vector<std::string> forms;
};

struct AdoptBody {
  std::string key;
  bool existing = false;
  std::optional<std::string> kind;
  std::optional<std::string> datatype;
  std::optional<std::string> unit;
  std::optional<std::string> label;
  std::optional<std::string> temporal;
  bool functional = false;
  std::string description;
  std::vector<std::string> forms;
  bool swap = false;
};

template <class F>
void describe(F& f, AdoptTypeBody& b) {
  f.record("AdoptTypeBody");
  f("key", b.key);
  f("label", b.label);
  f("description", b.description);
  f("parent", b.parent);
  f("forms", b.forms);
}

template <class F>
void describe(F& f, AdoptBody& b) {
  f.record("AdoptBody");
  f("key", b.key);
  f("existing", b.existing);
  f("kind", b.kind);
  f("datatype", b.datatype);
  f("unit", b.unit);
  f("label", b.label);
  f("temporal", b.temporal);
  f("functional", b.functional);
  f("description", b.description);
  f("forms", b.forms);
  f("swap", b.swap);
}

namespace sg = store::graph;

namespace {

// A class's or a relation's label as long as an entity's name, and a description of a few paragraphs.
constexpr TextBound kLabelBound{"Label", 100};
constexpr TextBound kDescriptionBound{"Description", 2000};

// The refusal of a label or description over its bound, before the store is asked: its code, with
// the sentence in the log.
std::optional<std::string_view> over_bound(std::string_view label, std::string_view description) {
  for (const auto& [bound, text, code] :
       {std::tuple{kLabelBound, label, std::string_view("label_too_long")},
        std::tuple{kDescriptionBound, description, std::string_view("description_too_long")}})
    if (auto e = too_long(bound, text)) {
      log::info("an ontology edit was refused", {{"reason", *e}}, kOntologyCommandsTarget);
      return code;
    }
  return std::nullopt;
}

constexpr std::string_view kYou = "you";

void notify_ontology_and_graph(const shell::AppHandle& app) {
  emit_graph_change(app, "ontology");
  emit_graph_change(app, "graph");
}

// Which fields a record argument carries: the member names of its object form (either name of a
// field with two), or the leading positions of its array form.
class GivenFields {
 public:
  GivenFields(const ipc::Call& call, std::string_view key) {
    auto l = ipc::lookup_argument(call.command, call.args, key);
    if (l.value) value_ = l.value;
  }
  bool has(std::size_t position, std::string_view name, std::string_view alias = {}) const {
    if (!value_) return false;
    if (value_->is_array()) return position < value_->as_array().size();
    if (!value_->is_object()) return false;
    for (const auto& [k, v] : value_->as_object())
      if (k == name || (!alias.empty() && k == alias)) return true;
    return false;
  }

 private:
  const ipc::Value* value_ = nullptr;
};

std::string trimmed(std::string_view s) { return std::string(trim_unicode_space(s)); }

// ---- the view ----

// The settings row as the ontology view carries it: its keys in byte order, as every record there.
struct SettingsByKey {
  sg::GraphSettingsRow row;
};
template <class F>
void describe(F& f, SettingsByKey& s) {
  f.record("GraphSettingsRow");
  include_fields_by_key(f, s.row);
}

// The ontology as the editor shows it; every record's keys in byte order.
struct OntologyView {
  std::vector<sg::OntologyMiss> dismissed_misses;
  std::vector<sg::EntityTypeRecord> entity_types;
  std::vector<sg::OntologyMiss> misses;
  std::int64_t open_proposals = 0;
  std::vector<sg::RelationTypeRecord> relation_types;
  SettingsByKey settings;
};
template <class F>
void describe(F& f, OntologyView& v) {
  f.record("OntologyView");
  f("dismissed_misses", v.dismissed_misses);
  f("entity_types", v.entity_types);
  f("misses", v.misses);
  f("open_proposals", v.open_proposals);
  f("relation_types", v.relation_types);
  f("settings", v.settings);
}

ipc::Answer ontology_get(const shell::AppHandle&, AppState& state, const ipc::Call&) {
  auto r = under_store(state, [&](store::Connection& db) -> store::StoreResult<OntologyView> {
    OntologyView v;
    v.entity_types = KIVO_TRY(sg::list_entity_types(db));
    v.relation_types = KIVO_TRY(sg::list_relation_types(db));
    v.misses = KIVO_TRY(sg::list_ontology_misses(db, false));
    v.dismissed_misses = KIVO_TRY(sg::list_ontology_misses(db, true));
    v.open_proposals = KIVO_TRY(sg::count_open_proposals(db));
    v.settings.row = KIVO_TRY(sg::read_graph_settings(db));
    return v;
  });
  if (!r) return graph_fail(r.error());
  return ipc::answer_value(*r);
}

// One page of a class's entities and how many it has in all.
struct ClassInstances {
  std::vector<sg::TypeInstance> entities;
  std::int64_t total = 0;
};
template <class F>
void describe(F& f, ClassInstances& c) {
  f.record("ClassInstances");
  f("entities", c.entities);
  f("total", c.total);
}

struct OntologyEntityInstancesArgs {
  std::int64_t type = 0;
  std::int64_t page = 0;
  std::int64_t per = 0;
};
template <class F>
void describe(F& f, OntologyEntityInstancesArgs& a) {
  f.record("OntologyEntityInstancesArgs");
  f("type", a.type);
  f("page", a.page);
  f("per", a.per);
}

ipc::Answer ontology_entity_instances(const shell::AppHandle&, AppState& state, const ipc::Call&,
                                      const OntologyEntityInstancesArgs& a) {
  auto type = a.type;
  auto page = a.page;
  auto per = a.per;
  const std::int64_t size = per < 2 ? 1 : std::min<std::int64_t>(per, 200);
  const std::int64_t offset = page_offset(page, size);
  auto r = under_store(state, [&](store::Connection& db) { return sg::list_type_instances(db, type, size, offset); });
  if (!r) return graph_fail(r.error());
  return ipc::answer_value(ClassInstances{std::move(r->instances), r->total});
}

// ---- class and relation edits ----

struct OntologyCreateEntityTypeArgs {
  ipc::EntityTypeBody body;
};
template <class F>
void describe(F& f, OntologyCreateEntityTypeArgs& a) {
  f.record("OntologyCreateEntityTypeArgs");
  f("body", a.body);
}

ipc::Answer ontology_create_entity_type(const shell::AppHandle& app, AppState& state, const ipc::Call&,
                                        const OntologyCreateEntityTypeArgs& a) {
  auto body = a.body;
  if (auto code = over_bound(body.label, body.description)) return graph_refuse(*code);
  sg::NewEntityType t;
  t.key = trimmed(body.key);
  t.label = body.label;
  t.description = body.description;
  t.color = body.color;
  t.shape = body.shape;
  t.parents = body.parents.value_or(std::vector<std::int64_t>{});
  t.disjoint = body.disjoint.value_or(std::vector<std::int64_t>{});
  t.pinned = body.pinned.value_or(false);
  auto id = under_store(state, [&](store::Connection& db) { return sg::create_entity_type(db, t); });
  if (!id) return graph_fail(id.error());
  emit_graph_change(app, "ontology");
  return ipc::answer_value(CreatedId{*id});
}

// An update leaves what the body does not name as it is stored.
struct OntologyUpdateEntityTypeArgs {
  std::int64_t type = 0;
  ipc::EntityTypeBody body;
};
template <class F>
void describe(F& f, OntologyUpdateEntityTypeArgs& a) {
  f.record("OntologyUpdateEntityTypeArgs");
  f("type", a.type);
  f("body", a.body);
}

ipc::Answer ontology_update_entity_type(const shell::AppHandle& app, AppState& state, const ipc::Call& call,
                                        const OntologyUpdateEntityTypeArgs& a) {
  auto id = a.type;
  auto body = a.body;
  if (auto code = over_bound(body.label, body.description)) return graph_refuse(*code);
  const GivenFields given(call, "body");
  auto r = under_store(state, [&](store::Connection& db) -> store::StoreResult<void> {
    sg::EntityTypeChange c;
    c.label = body.label;
    c.description = body.description;
    c.color = body.color;
    c.shape = body.shape;
    c.parents = body.parents;
    c.disjoint = body.disjoint;
    if (body.pinned) {
      c.pinned = *body.pinned;
    } else {
      const auto prompt = KIVO_TRY(sg::load_prompt_ontology(db));
      c.pinned = std::find(prompt.pinned.begin(), prompt.pinned.end(), id) != prompt.pinned.end();
    }
    if (!given.has(1, "label") || !given.has(2, "description")) {
      const auto classes = KIVO_TRY(sg::list_entity_types(db));
      auto it = std::find_if(classes.begin(), classes.end(), [&](const auto& t) { return t.id == id; });
      if (it == classes.end()) return std::unexpected(store::StoreError::not_found("entity type"));
      if (!given.has(1, "label")) c.label = it->label;
      if (!given.has(2, "description")) c.description = it->description;
    }
    return sg::update_entity_type(db, id, c);
  });
  if (!r) return graph_fail(r.error());
  emit_graph_change(app, "ontology");
  return ok_answer();
}

struct OntologyDeleteEntityTypeArgs {
  std::int64_t type = 0;
};
template <class F>
void describe(F& f, OntologyDeleteEntityTypeArgs& a) {
  f.record("OntologyDeleteEntityTypeArgs");
  f("type", a.type);
}

ipc::Answer ontology_delete_entity_type(const shell::AppHandle& app, AppState& state, const ipc::Call& call,
                                        const OntologyDeleteEntityTypeArgs& a) {
  auto id = a.type;
  if (!from_main_window(call)) return graph_refuse(kMainWindowOnly);
  auto r = under_store(state, [&](store::Connection& db) { return sg::delete_entity_type(db, id); });
  if (!r) return graph_fail(r.error());
  emit_graph_change(app, "ontology");
  return ok_answer();
}

// The stored record of one relation or attribute type; NotFound when no type has the id.
store::StoreResult<sg::RelationTypeRecord> relation_type_by_id(const store::Connection& db, std::int64_t id) {
  auto all = KIVO_TRY(sg::list_relation_types(db));
  for (auto& r : all)
    if (r.id == id) return std::move(r);
  return std::unexpected(store::StoreError::not_found("relation type"));
}

struct OntologyCreateRelationTypeArgs {
  ipc::RelationTypeBody body;
};
template <class F>
void describe(F& f, OntologyCreateRelationTypeArgs& a) {
  f.record("OntologyCreateRelationTypeArgs");
  f("body", a.body);
}

ipc::Answer ontology_create_relation_type(const shell::AppHandle& app, AppState& state, const ipc::Call&,
                                          const OntologyCreateRelationTypeArgs& a) {
  auto body = a.body;
  if (auto code = over_bound(body.label, body.description)) return graph_refuse(*code);
  sg::NewRelationType t;
  t.key = trimmed(body.key);
  t.label = body.label;
  t.description = body.description;
  t.kind = body.kind.value_or("relation");
  t.temporal = body.temporal.value_or("state");
  t.functional = body.functional;
  t.inverse_functional = body.inverse_functional;
  t.transitive = body.is_transitive;
  t.symmetric = body.is_symmetric;
  t.asymmetric = body.is_asymmetric;
  t.irreflexive = body.is_irreflexive;
  t.inverse_of = body.inverse_of;
  t.sub_property_of = body.sub_property_of;
  t.datatype = body.datatype;
  t.unit = body.unit;
  t.domains = body.domains.value_or(std::vector<std::int64_t>{});
  t.ranges = body.ranges.value_or(std::vector<std::int64_t>{});
  auto id = under_store(state, [&](store::Connection& db) { return sg::create_relation_type(db, t); });
  if (!id) return graph_fail(id.error());
  emit_graph_change(app, "ontology");
  return ipc::answer_value(CreatedId{*id});
}

// An update leaves what the body does not name as it is stored: label, description, temporal kind,
// flags, links and unit.
struct OntologyUpdateRelationTypeArgs {
  std::int64_t relation = 0;
  ipc::RelationTypeBody body;
};
template <class F>
void describe(F& f, OntologyUpdateRelationTypeArgs& a) {
  f.record("OntologyUpdateRelationTypeArgs");
  f("relation", a.relation);
  f("body", a.body);
}

ipc::Answer ontology_update_relation_type(const shell::AppHandle& app, AppState& state, const ipc::Call& call,
                                          const OntologyUpdateRelationTypeArgs& a) {
  auto id = a.relation;
  auto body = a.body;
  if (auto code = over_bound(body.label, body.description)) return graph_refuse(*code);
  const GivenFields given(call, "body");
  auto r = under_store(state, [&](store::Connection& db) -> store::StoreResult<void> {
    const auto stored = KIVO_TRY(relation_type_by_id(db, id));
    auto pick = [&](std::size_t pos, std::string_view name, std::string_view alias, bool from_body, bool kept) {
      return given.has(pos, name, alias) ? from_body : kept;
    };
    sg::RelationTypeChange c;
    c.label = given.has(1, "label") ? body.label : stored.label;
    c.description = given.has(2, "description") ? body.description : stored.description;
    c.temporal = body.temporal.value_or(stored.temporal);
    c.functional = pick(5, "functional", {}, body.functional, stored.functional);
    c.inverse_functional = pick(6, "inverse_functional", {}, body.inverse_functional, stored.inverse_functional);
    c.transitive = pick(7, "is_transitive", "transitive", body.is_transitive, stored.is_transitive);
    c.symmetric = pick(8, "is_symmetric", "symmetric", body.is_symmetric, stored.is_symmetric);
    c.asymmetric = pick(9, "is_asymmetric", "asymmetric", body.is_asymmetric, stored.is_asymmetric);
    c.irreflexive = pick(10, "is_irreflexive", "irreflexive", body.is_irreflexive, stored.is_irreflexive);
    c.inverse_of = given.has(11, "inverse_of") ? body.inverse_of : stored.inverse_of;
    c.sub_property_of = given.has(12, "sub_property_of") ? body.sub_property_of : stored.sub_property_of;
    c.datatype = body.datatype;
    c.unit = given.has(14, "unit") ? body.unit : stored.unit;
    c.domains = body.domains;
    c.ranges = body.ranges;
    return sg::update_relation_type(db, id, c);
  });
  if (!r) return graph_fail(r.error());
  emit_graph_change(app, "ontology");
  return ok_answer();
}

struct OntologyDeleteRelationTypeArgs {
  std::int64_t relation = 0;
};
template <class F>
void describe(F& f, OntologyDeleteRelationTypeArgs& a) {
  f.record("OntologyDeleteRelationTypeArgs");
  f("relation", a.relation);
}

ipc::Answer ontology_delete_relation_type(const shell::AppHandle& app, AppState& state, const ipc::Call& call,
                                          const OntologyDeleteRelationTypeArgs& a) {
  auto id = a.relation;
  if (!from_main_window(call)) return graph_refuse(kMainWindowOnly);
  auto r = under_store(state, [&](store::Connection& db) { return sg::delete_relation_type(db, id); });
  if (!r) return graph_fail(r.error());
  emit_graph_change(app, "ontology");
  return ok_answer();
}

// ---- vocabulary, suggestions, misses, proposals ----

// A class the extraction proposed, keyed by its form; the fields in the order of their keys.
struct ProposedType {
  std::int64_t entity_count = 0;
  std::optional<std::string> example;
  std::string form;
  std::string key;
};
template <class F>
void describe(F& f, ProposedType& r) {
  f.record("ProposedType");
  f("entity_count", r.entity_count);
  f("example", r.example);
  f("form", r.form);
  f("key", r.key);
}
struct ProposedTypes {
  std::vector<ProposedType> types;
};
template <class F>
void describe(F& f, ProposedTypes& r) {
  f.record("ProposedTypes");
  f("types", r.types);
}
// A relation form the extraction used.
struct ProposedRelationForm {
  std::optional<std::string> example;
  std::int64_t fact_count = 0;
  std::string form;
  std::int64_t source_count = 0;
};
template <class F>
void describe(F& f, ProposedRelationForm& r) {
  f.record("ProposedRelationForm");
  f("example", r.example);
  f("fact_count", r.fact_count);
  f("form", r.form);
  f("source_count", r.source_count);
}
struct ProposedRelationForms {
  std::vector<ProposedRelationForm> forms;
};
template <class F>
void describe(F& f, ProposedRelationForms& r) {
  f.record("ProposedRelationForms");
  f("forms", r.forms);
}
// An attribute form the extraction used, with the classes it was read on.
struct ProposedAttributeForm {
  std::vector<std::string> domain_keys;
  std::optional<std::string> example;
  std::int64_t fact_count = 0;
  std::string form;
  std::int64_t source_count = 0;
};
template <class F>
void describe(F& f, ProposedAttributeForm& r) {
  f.record("ProposedAttributeForm");
  f("domain_keys", r.domain_keys);
  f("example", r.example);
  f("fact_count", r.fact_count);
  f("form", r.form);
  f("source_count", r.source_count);
}
struct ProposedAttributeForms {
  std::vector<ProposedAttributeForm> forms;
};
template <class F>
void describe(F& f, ProposedAttributeForms& r) {
  f.record("ProposedAttributeForms");
  f("forms", r.forms);
}

ipc::Answer ontology_proposed_types(const shell::AppHandle&, AppState& state, const ipc::Call&) {
  auto r = under_store(state, [](store::Connection& db) { return sg::list_proposed_entity_types(db); });
  if (!r) return graph_fail(r.error());
  ProposedTypes out;
  for (const auto& t : *r) out.types.push_back({t.entity_count, t.example, t.form, t.form});
  return ipc::answer_value(out);
}

ipc::Answer ontology_proposed_predicates(const shell::AppHandle&, AppState& state, const ipc::Call&) {
  auto r = under_store(state, [](store::Connection& db) { return sg::list_relation_forms(db); });
  if (!r) return graph_fail(r.error());
  ProposedRelationForms out;
  for (const auto& f : *r) out.forms.push_back({f.example, f.fact_count, f.form, f.source_count});
  return ipc::answer_value(out);
}

ipc::Answer ontology_proposed_attributes(const shell::AppHandle&, AppState& state, const ipc::Call&) {
  auto r = under_store(state, [](store::Connection& db) { return sg::list_attribute_forms(db); });
  if (!r) return graph_fail(r.error());
  ProposedAttributeForms out;
  for (const auto& f : *r) out.forms.push_back({f.domain_keys, f.example, f.fact_count, f.form, f.source_count});
  return ipc::answer_value(out);
}

std::string underscores_to_spaces(std::string s) {
  std::replace(s.begin(), s.end(), '_', ' ');
  return s;
}

// What the ontology could gain, as the editor's forms take it: classes, relations and attributes to
// add and wordings to map onto a relation that exists; each record's keys in byte order.
struct SuggestedClass {
  std::string description;
  std::vector<std::string> forms;
  std::string key;
  std::string label;
  std::string reason;
};
template <class F>
void describe(F& f, SuggestedClass& c) {
  f.record("SuggestedClass");
  f("description", c.description);
  f("forms", c.forms);
  f("key", c.key);
  f("label", c.label);
  f("reason", c.reason);
}
struct SuggestedRelation {
  std::string description;
  std::vector<std::string> forms;
  bool functional = false;
  std::string key;
  std::string label;
  std::string reason;
  std::string temporal;
};
template <class F>
void describe(F& f, SuggestedRelation& r) {
  f.record("SuggestedRelation");
  f("description", r.description);
  f("forms", r.forms);
  f("functional", r.functional);
  f("key", r.key);
  f("label", r.label);
  f("reason", r.reason);
  f("temporal", r.temporal);
}
struct SuggestedAttribute {
  std::string datatype;
  std::string description;
  std::vector<std::string> forms;
  std::string key;
  std::string label;
  std::string reason;
  std::optional<std::string> unit;
};
template <class F>
void describe(F& f, SuggestedAttribute& a) {
  f.record("SuggestedAttribute");
  f("datatype", a.datatype);
  f("description", a.description);
  f("forms", a.forms);
  f("key", a.key);
  f("label", a.label);
  f("reason", a.reason);
  f("unit", a.unit);
}
// Wordings to move onto the relation or attribute (`kind`) that has the key.
struct SuggestedMapping {
  std::vector<std::string> forms;
  std::string key;
  std::string kind;
  std::string reason;
};
template <class F>
void describe(F& f, SuggestedMapping& m) {
  f.record("SuggestedMapping");
  f("forms", m.forms);
  f("key", m.key);
  f("kind", m.kind);
  f("reason", m.reason);
}
// The counted suggestions: classes and relations from how often the words were used (the counting
// proposes no attributes and no mappings).
struct SuggestedChanges {
  std::vector<SuggestedAttribute> attribute_types;
  std::vector<SuggestedClass> entity_types;
  std::vector<SuggestedMapping> map_to;
  std::string method = "counted";
  std::vector<SuggestedRelation> relation_types;
};
template <class F>
void describe(F& f, SuggestedChanges& c) {
  f.record("SuggestedChanges");
  f("attribute_types", c.attribute_types);
  f("entity_types", c.entity_types);
  f("map_to", c.map_to);
  f("method", c.method);
  f("relation_types", c.relation_types);
}

ipc::Answer ontology_suggest(const shell::AppHandle&, AppState& state, const ipc::Call&) {
  auto r = under_store(state, [](store::Connection& db) { return sg::collect_ontology_suggestions(db); });
  if (!r) return graph_fail(r.error());
  SuggestedChanges out;
  for (const auto& s : r->relations)
    out.relation_types.push_back(
        {"", s.forms, false, kivo::graph::make_key_from_label(s.leading), underscores_to_spaces(s.leading),
         std::to_string(s.facts) + " facts in " + std::to_string(s.sources) + " sources", "state"});
  for (const auto& c : r->classes)
    out.entity_types.push_back(
        {"", {c.form}, kivo::graph::make_key_from_label(c.form), c.form, std::to_string(c.entity_count) + " entities"});
  return ipc::answer_value(out);
}

// A word the ontology did not have: the kind of thing it named and its key.
struct OntologyMiss {
  std::string kind;
  std::string key;
};
template <class F>
void describe(F& f, OntologyMiss& a) {
  f.record("OntologyMiss");
  f("kind", a.kind);
  f("key", a.key);
}

template <class F>
ipc::Answer miss_command(const shell::AppHandle& app, AppState& state, const OntologyMiss& miss, F&& change) {
  auto r = under_store(state, [&](store::Connection& db) { return change(db, miss.kind, miss.key); });
  if (!r) return graph_fail(r.error());
  emit_graph_change(app, "ontology");
  return ok_answer();
}

ipc::Answer ontology_dismiss_miss(const shell::AppHandle& app, AppState& state, const ipc::Call&,
                                  const OntologyMiss& a) {
  return miss_command(app, state, a, sg::dismiss_ontology_miss);
}
ipc::Answer ontology_restore_miss(const shell::AppHandle& app, AppState& state, const ipc::Call&,
                                  const OntologyMiss& a) {
  return miss_command(app, state, a, sg::restore_ontology_miss);
}

// The open proposals by section. A payload is the document stored with the proposal, whatever its
// shape (nothing in the program writes proposals); an object without a `key` member is given the
// proposal's key.
struct ProposalSections {
  std::vector<nlohmann::json> attribute_types;
  std::vector<nlohmann::json> entity_types;
  std::vector<nlohmann::json> map_to;
  std::vector<nlohmann::json> relation_types;
};
template <class F>
void describe(F& f, ProposalSections& p) {
  f.record("ProposalSections");
  f("attribute_types", p.attribute_types);
  f("entity_types", p.entity_types);
  f("map_to", p.map_to);
  f("relation_types", p.relation_types);
}

ipc::Answer ontology_proposals(const shell::AppHandle&, AppState& state, const ipc::Call&) {
  auto r = under_store(state, [](store::Connection& db) { return sg::list_open_proposals(db); });
  if (!r) return graph_fail(r.error());
  ProposalSections out;
  // The table takes only these four sections.
  const std::pair<std::string_view, std::vector<nlohmann::json>*> sections[] = {
      {"attribute_types", &out.attribute_types},
      {"entity_types", &out.entity_types},
      {"map_to", &out.map_to},
      {"relation_types", &out.relation_types}};
  for (auto& p : *r) {
    if (p.payload.is_object() && !p.payload.contains("key")) p.payload["key"] = p.key;
    for (const auto& [name, list] : sections)
      if (name == p.section) list->push_back(std::move(p.payload));
  }
  return ipc::answer_value(out);
}

struct OntologyDecideProposalArgs {
  std::string section;
  std::string key;
  std::string status;
};
template <class F>
void describe(F& f, OntologyDecideProposalArgs& a) {
  f.record("OntologyDecideProposalArgs");
  f("section", a.section);
  f("key", a.key);
  f("status", a.status);
}

ipc::Answer ontology_decide_proposal(const shell::AppHandle& app, AppState& state, const ipc::Call&,
                                     const OntologyDecideProposalArgs& a) {
  auto section = a.section;
  auto key = a.key;
  auto status = a.status;
  if (status != "adopted" && status != "rejected") return graph_refuse("bad_status");
  auto r =
      under_store(state, [&](store::Connection& db) { return sg::decide_ontology_proposal(db, section, key, status); });
  if (!r) return graph_fail(r.error());
  emit_graph_change(app, "ontology");
  return ok_answer();
}

// ---- batches: undo, refinements, type resolution undo ----

struct BatchId {
  std::int64_t batch = 0;
};
template <class F>
void describe(F& f, BatchId& a) {
  f.record("BatchId");
  f("batch", a.batch);
}

ipc::Answer ontology_unadopt(const shell::AppHandle& app, AppState& state, const ipc::Call& call, const BatchId& a) {
  auto batch = a.batch;
  if (!from_main_window(call)) return graph_refuse(kMainWindowOnly);
  auto r = under_store(state, [&](store::Connection& db) { return sg::revert_adoption_batch(db, batch); });
  if (!r) return graph_fail(r.error());
  notify_ontology_and_graph(app);
  return ipc::answer_value(RevertedCount{*r});
}

// An approved class pair: the batch of entities moved with it (none when none were named).
struct RefinementApproved {
  std::optional<std::int64_t> batch;
  std::uint32_t retyped = 0;
};
template <class F>
void describe(F& f, RefinementApproved& a) {
  f.record("RefinementApproved");
  f("batch", a.batch);
  f("retyped", a.retyped);
}

// A class refined into another, and the entities retyped with it at once.
struct RefinementApproval {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::optional<std::vector<std::int64_t>> entities;
};
template <class F>
void describe(F& f, RefinementApproval& a) {
  f.record("RefinementApproval");
  f("from", a.from);
  f("to", a.to);
  f("entities", a.entities);
}

ipc::Answer ontology_approve_refinement(const shell::AppHandle& app, AppState& state, const ipc::Call&,
                                        const RefinementApproval& a) {
  const std::int64_t from = a.from;
  const std::int64_t to = a.to;
  const auto entities = a.entities.value_or(std::vector<std::int64_t>{});
  auto r =
      under_store_unit(state, [&](store::Connection& db) -> store::StoreResult<std::optional<sg::RetypeBatchOutcome>> {
        KIVO_TRY(sg::add_type_refinement_pair(db, from, to));
        if (entities.empty()) return std::optional<sg::RetypeBatchOutcome>();
        std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
        for (auto e : entities) pairs.emplace_back(e, to);
        return KIVO_TRY(sg::retype_entity_batch(db, pairs, kYou, "retype"));
      });
  if (!r) return graph_fail(r.error());
  const std::uint32_t retyped = *r ? (*r)->retyped : 0;
  emit_graph_change(app, "ontology");
  if (retyped != 0) emit_graph_change(app, "graph");
  return ipc::answer_value(RefinementApproved{*r ? std::optional((*r)->batch_id) : std::nullopt, retyped});
}

ipc::Answer ontology_type_resolution_undo(const shell::AppHandle& app, AppState& state, const ipc::Call&,
                                          const BatchId& a) {
  auto batch = a.batch;
  auto r = under_store(state, [&](store::Connection& db) { return sg::revert_retype_batch(db, batch); });
  if (!r) return graph_fail(r.error());
  notify_ontology_and_graph(app);
  return ipc::answer_value(RevertedCount{*r});
}

// ---- adoption ----

// What an adoption made: the class, relation or attribute, how many facts or entities moved onto it
// in its batch, and how many attribute values could not be converted.
struct Adopted {
  std::int64_t id = 0;
  std::uint64_t remapped = 0;
  std::int64_t batch = 0;
  std::uint64_t unconvertible = 0;
};
template <class F>
void describe(F& f, Adopted& a) {
  f.record("Adopted");
  f("id", a.id);
  f("remapped", a.remapped);
  f("batch", a.batch);
  f("unconvertible", a.unconvertible);
}

Adopted adoption_result(std::int64_t id, std::int64_t remapped, std::int64_t batch, std::int64_t unconvertible) {
  return {id, static_cast<std::uint64_t>(std::max<std::int64_t>(remapped, 0)), batch,
          static_cast<std::uint64_t>(std::max<std::int64_t>(unconvertible, 0))};
}

// The trimmed, non-blank forms in their order.
std::vector<std::string> form_list(const std::vector<std::string>& forms) {
  std::vector<std::string> out;
  for (const auto& f : forms)
    if (auto t = trimmed(f); !t.empty()) out.push_back(std::move(t));
  return out;
}

struct OntologyAdoptTypeArgs {
  AdoptTypeBody body;
};
template <class F>
void describe(F& f, OntologyAdoptTypeArgs& a) {
  f.record("OntologyAdoptTypeArgs");
  f("body", a.body);
}

ipc::Answer ontology_adopt_type(const shell::AppHandle& app, AppState& state, const ipc::Call&,
                                const OntologyAdoptTypeArgs& a) {
  auto body = a.body;
  const std::string text = trimmed(body.key);
  if (text.empty()) return graph_refuse("key_required");
  // The text names the new class when no label is given.
  if (auto code = over_bound(body.label.value_or(text), body.description)) return graph_refuse(*code);
  const std::string key = kivo::graph::make_key_from_label(text);
  if (key.empty()) return graph_refuse("bad_key");
  auto forms = form_list(body.forms);
  if (forms.empty()) forms.push_back(text);
  struct Out {
    std::int64_t id = 0;
    sg::RetypeBatchOutcome moved;
  };
  auto r = under_store_unit(state, [&](store::Connection& db) -> store::StoreResult<Out> {
    auto id = KIVO_TRY(sg::entity_type_id_by_key(db, key));
    if (!id) {
      sg::NewEntityType t;
      t.key = key;
      t.label = body.label.value_or(text);
      t.description = body.description;
      if (body.parent) t.parents = {*body.parent};
      id = KIVO_TRY(sg::create_entity_type(db, t));
    }
    auto moved = KIVO_TRY(sg::retype_by_proposed_type(db, *id, forms, kYou));
    for (const auto& f : forms) KIVO_TRY(sg::delete_ontology_miss(db, "entity_type", f));
    return Out{*id, moved};
  });
  if (!r) return graph_fail(r.error());
  log::info("proposed type adopted", {{"class", r->id}, {"moved", r->moved.retyped}, {"forms", forms.size()}},
            kOntologyCommandsTarget);
  notify_ontology_and_graph(app);
  return ipc::answer_value(adoption_result(r->id, r->moved.retyped, r->moved.batch_id, 0));
}

// The value text of a stored attribute value: its `value` member (a boolean, a number as written, a
// text), else its `summary` text; none otherwise.
std::optional<std::string> value_text(const nlohmann::json& v) {
  if (v.is_object()) {
    if (auto it = v.find("value"); it != v.end()) {
      if (it->is_boolean()) return it->get<bool>() ? "true" : "false";
      if (it->is_number()) return it->dump();
      if (it->is_string()) return it->get<std::string>();
    }
    if (auto it = v.find("summary"); it != v.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

struct OntologyAdoptPredicateArgs {
  AdoptBody body;
};
template <class F>
void describe(F& f, OntologyAdoptPredicateArgs& a) {
  f.record("OntologyAdoptPredicateArgs");
  f("body", a.body);
}

ipc::Answer ontology_adopt_predicate(const shell::AppHandle& app, AppState& state, const ipc::Call&,
                                     const OntologyAdoptPredicateArgs& a) {
  auto body = a.body;
  if (auto code = over_bound(body.label.value_or(""), body.description)) return graph_refuse(*code);
  const std::string key = trimmed(body.key);
  if (key.empty()) return graph_refuse("key_required");
  const auto forms = form_list(body.forms);
  if (forms.empty()) return graph_refuse("forms_required");
  struct Out {
    std::int64_t id = 0;
    sg::AdoptionOutcome adopted;
    std::int64_t unconvertible = 0;
  };
  auto r = under_store_unit(state, [&](store::Connection& db) -> store::StoreResult<Out> {
    auto id = KIVO_TRY(sg::relation_type_id_by_key(db, key));
    if (id && !body.existing) return std::unexpected(store::StoreError::invalid("the key is taken", "key_taken"));
    if (!id && body.existing) return std::unexpected(store::StoreError::not_found("relation type"));
    if (!id) {
      sg::NewRelationType t;
      t.key = key;
      t.label = body.label.value_or(key);
      t.description = body.description;
      t.kind = body.kind.value_or("relation");
      t.temporal = body.temporal.value_or("state");
      t.functional = body.functional;
      t.unit = body.unit;
      if (t.kind == "attribute") {
        t.datatype = body.datatype.value_or("text");
        for (const auto& f : KIVO_TRY(sg::find_attribute_adoption_facts(db, forms)))
          if (f.subject_type_id && std::find(t.domains.begin(), t.domains.end(), *f.subject_type_id) == t.domains.end())
            t.domains.push_back(*f.subject_type_id);
        std::sort(t.domains.begin(), t.domains.end());
        if (t.domains.empty())
          return std::unexpected(
              store::StoreError::invalid("no subject of these facts has a class", "domain_required"));
      }
      id = KIVO_TRY(sg::create_relation_type(db, t));
    }
    const auto target = KIVO_TRY(relation_type_by_id(db, *id));
    Out out{*id, {}, 0};
    if (target.kind == "attribute") {
      const std::string datatype = target.datatype.value_or("text");
      std::vector<std::pair<std::int64_t, nlohmann::json>> values;
      for (const auto& f : KIVO_TRY(sg::find_attribute_adoption_facts(db, forms))) {
        auto text = value_text(f.value);
        auto converted = text ? kivo::graph::normalize_attribute_value(datatype, *text) : std::nullopt;
        if (!converted) {
          ++out.unconvertible;
          continue;
        }
        values.emplace_back(f.fact_id, nlohmann::json{{"value", *converted}, {"unit", or_null(target.unit)}});
      }
      out.adopted = KIVO_TRY(sg::adopt_attribute_facts(db, *id, values, kYou));
    } else {
      out.adopted = KIVO_TRY(sg::adopt_predicate_facts(db, *id, forms, body.swap, kYou));
    }
    out.unconvertible += out.adopted.left_off;
    for (const auto& f : forms) KIVO_TRY(sg::delete_ontology_miss(db, "relation_type", f));
    return out;
  });
  if (!r) return graph_fail(r.error());
  log::info("wording adopted",
            {{"relation", r->id},
             {"remapped", r->adopted.remapped},
             {"unconvertible", r->unconvertible},
             {"forms", forms.size()}},
            kOntologyCommandsTarget);
  notify_ontology_and_graph(app);
  return ipc::answer_value(adoption_result(r->id, r->adopted.remapped, r->adopted.batch_id, r->unconvertible));
}

// ---- packs ----

AppResult<kivo::graph::Pack> read_pack(const std::string& text) {
  auto loaded = kivo::graph::load_ontology_pack(text);
  if (auto* problem = std::get_if<kivo::graph::PackProblem>(&loaded))
    return app_error("bad_pack: " + kivo::graph::fmt_pack_problem(*problem));
  return std::get<kivo::graph::Pack>(std::move(loaded));
}

// The keys of one list of the preview, for lookups by key (a pack of tens of thousands of classes
// would otherwise take seconds to plan).
std::unordered_set<std::string_view> key_set(const std::vector<std::string>& keys) {
  return {keys.begin(), keys.end()};
}

// What an import does with one class, relation or attribute of the pack.
enum class PlanDisposition : std::uint8_t { create = 0, update = 1, unchanged = 2, key_taken = 3 };
constexpr std::string_view kPlanDispositionTexts[] = {"create", "update", "unchanged", "key_taken"};
std::string_view enum_text(PlanDisposition d) { return kPlanDispositionTexts[static_cast<std::size_t>(d)]; }
std::span<const std::string_view> enum_texts(PlanDisposition) { return kPlanDispositionTexts; }

// One row of the plan: `conflict_with` names the kind that holds a taken key ("relation" or
// "attribute"); the keys in byte order.
struct PlanRow {
  std::optional<std::string> conflict_with;
  PlanDisposition disposition = PlanDisposition::update;
  bool functional = false;
  bool has_description = false;
  std::string iri;
  std::string key;
  std::string label;
};
template <class F>
void describe(F& f, PlanRow& r) {
  f.record("PlanRow");
  f("conflict_with", r.conflict_with);
  f("disposition", r.disposition);
  f("functional", r.functional);
  f("has_description", r.has_description);
  f("iri", r.iri);
  f("key", r.key);
  f("label", r.label);
}
// What importing the pack does, list by list; `unprojected` pairs an identifier the import does not
// use with its count (a JSON pack has none).
struct ImportPlan {
  std::vector<PlanRow> attributes;
  std::vector<PlanRow> classes;
  std::uint64_t classes_without_description = 0;
  std::string format = "json";
  std::uint64_t functional_relations = 0;
  std::vector<PlanRow> relations;
  std::uint64_t triples = 0;
  std::vector<std::pair<std::string, std::uint64_t>> unprojected;
};
template <class F>
void describe(F& f, ImportPlan& p) {
  f.record("ImportPlan");
  f("attributes", p.attributes);
  f("classes", p.classes);
  f("classes_without_description", p.classes_without_description);
  f("format", p.format);
  f("functional_relations", p.functional_relations);
  f("relations", p.relations);
  f("triples", p.triples);
  f("unprojected", p.unprojected);
}
struct PackImportPreview {
  std::string filename;
  ImportPlan plan;
};
template <class F>
void describe(F& f, PackImportPreview& p) {
  f.record("PackImportPreview");
  f("filename", p.filename);
  f("plan", p.plan);
}
// An applied import: its audit event and the plan against the ontology as it stood before.
struct PackImported {
  std::int64_t import_id = 0;
  ImportPlan plan;
};
template <class F>
void describe(F& f, PackImported& p) {
  f.record("PackImported");
  f("import_id", p.import_id);
  f("plan", p.plan);
}

ImportPlan import_plan(const kivo::graph::Pack& pack, const sg::ImportPreview& preview) {
  auto has_text = [](const std::string& s) { return !trim_unicode_space(s).empty(); };
  ImportPlan plan;
  const auto new_classes = key_set(preview.new_classes), unchanged_classes = key_set(preview.unchanged_classes);
  const auto new_relations = key_set(preview.new_relations), unchanged_relations = key_set(preview.unchanged_relations);
  const auto kind_conflicts = key_set(preview.kind_conflicts);
  auto contains = [](const std::unordered_set<std::string_view>& keys, const std::string& key) {
    return keys.contains(key);
  };
  for (const auto& c : pack.classes) {
    if (!has_text(c.description)) ++plan.classes_without_description;
    plan.classes.push_back({std::nullopt,
                            contains(new_classes, c.key)         ? PlanDisposition::create
                            : contains(unchanged_classes, c.key) ? PlanDisposition::unchanged
                                                                 : PlanDisposition::update,
                            false, has_text(c.description), c.key, c.key, c.label});
  }
  for (const auto& r : pack.relations) {
    const bool attribute = r.kind == "attribute";
    PlanRow row{std::nullopt, PlanDisposition::update, r.functional, has_text(r.description), r.key, r.key, r.label};
    if (contains(new_relations, r.key)) {
      row.disposition = PlanDisposition::create;
    } else if (contains(kind_conflicts, r.key)) {
      row.disposition = PlanDisposition::key_taken;
      row.conflict_with = attribute ? "relation" : "attribute";
    } else if (contains(unchanged_relations, r.key)) {
      row.disposition = PlanDisposition::unchanged;
    }
    if (attribute) {
      plan.attributes.push_back(std::move(row));
    } else {
      if (r.functional) ++plan.functional_relations;
      plan.relations.push_back(std::move(row));
    }
  }
  plan.triples = static_cast<std::uint64_t>(pack.classes.size() + pack.relations.size());
  return plan;
}

struct PackImportText {
  std::string name;
  std::string text;
};
template <class F>
void describe(F& f, PackImportText& a) {
  f.record("PackImportText");
  f("name", a.name);
  f("text", a.text);
}

ipc::Answer ontology_import_preview(const shell::AppHandle&, AppState& state, const ipc::Call&,
                                    const PackImportText& a) {
  auto name = a.name;
  auto text = a.text;
  auto pack = KIVO_TRY(as_text(read_pack(text)));
  // Read in short holds of the store lock: a pack of tens of thousands of classes keeps no other call waiting.
  auto preview = sg::preview_ontology_import(state.store, pack);
  if (!preview) return graph_fail(preview.error());
  return ipc::answer_value(PackImportPreview{std::move(name), import_plan(pack, *preview)});
}

ipc::Answer ontology_import_apply(const shell::AppHandle& app, AppState& state, const ipc::Call& call,
                                  const PackImportText& a) {
  const auto& text = a.text;
  if (!from_main_window(call)) return graph_refuse(kMainWindowOnly);
  auto pack = KIVO_TRY(as_text(read_pack(text)));
  // Written in short holds of the store lock: a failure part-way is answered once what was written is
  // undone; a quit part-way leaves the import pending, carried to its end at the next import or start.
  auto r = sg::import_ontology_pack(state.store, text, pack);
  if (r)
    log::info("ontology pack imported",
              {{"classes_added", r->report.classes_added},
               {"classes_updated", r->report.classes_updated},
               {"relations_added", r->report.relations_added},
               {"relations_updated", r->report.relations_updated},
               {"links_added", r->report.links_added}},
              kOntologyCommandsTarget);
  if (!r) return graph_fail(r.error());
  emit_graph_change(app, "ontology");
  return ipc::answer_value(PackImported{r->import_id, import_plan(pack, r->preview)});
}

RecordJson or_null_record(const std::optional<std::string>& s) { return s ? RecordJson(*s) : RecordJson(nullptr); }

// A class as its object form: members in the pack's order, every member written; or, `compact`, only
// the members that carry something an import of the text would not write anyway into the store it
// came from or into one without the class: no empty description, list or false pin, no "square"
// shape and no colour that is the key's own.
RecordJson class_record(const kivo::graph::PackClass& c, bool compact) {
  RecordJson out{{"key", c.key}, {"label", c.label}};
  if (!compact || !c.description.empty()) out["description"] = c.description;
  if (!compact || c.shape.value_or("square") != "square") out["shape"] = or_null_record(c.shape);
  if (!compact || (c.color && *c.color != sg::class_color_from_key(c.key)))
    out["color"] = c.color ? RecordJson(*c.color) : RecordJson(nullptr);
  if (!compact || !c.parents.empty()) out["parents"] = c.parents;
  if (!compact || !c.disjoint.empty()) out["disjoint"] = c.disjoint;
  if (!compact || c.pinned) out["pinned"] = c.pinned;
  return out;
}

// A relation or attribute likewise: compact, without an empty description, a false flag, an absent
// link, datatype or unit, or an empty class list.
RecordJson relation_record(const kivo::graph::PackRelation& r, bool compact) {
  RecordJson out{{"key", r.key}, {"label", r.label}};
  if (!compact || !r.description.empty()) out["description"] = r.description;
  out["kind"] = r.kind;
  out["temporal"] = r.temporal;
  auto flag = [&](const char* name, bool value) {
    if (!compact || value) out[name] = value;
  };
  flag("functional", r.functional);
  flag("inverse_functional", r.inverse_functional);
  flag("transitive", r.transitive);
  flag("symmetric", r.symmetric);
  flag("asymmetric", r.asymmetric);
  flag("irreflexive", r.irreflexive);
  auto text = [&](const char* name, const std::optional<std::string>& value) {
    if (!compact || value) out[name] = or_null_record(value);
  };
  text("inverse_of", r.inverse_of);
  text("sub_property_of", r.sub_property_of);
  text("datatype", r.datatype);
  text("unit", r.unit);
  if (!compact || !r.domains.empty()) out["domains"] = r.domains;
  if (!compact || !r.ranges.empty()) out["ranges"] = r.ranges;
  return out;
}

// A record in its array form: its values in the pack's order up to the last member its compact object
// form writes, each member before that one which the object leaves out given as its default. The
// defaults are the full object form of a record left as the reader makes it from the required
// members alone, so both forms read alike.
RecordJson positional_record(const RecordJson& object, const RecordJson& defaults) {
  std::size_t written = 0, at = 0;
  for (const auto& member : defaults.items()) {
    ++at;
    if (object.contains(member.key())) written = at;
  }
  RecordJson out = RecordJson::array();
  for (const auto& member : defaults.items()) {
    if (out.size() == written) break;
    const auto it = object.find(member.key());
    out.push_back(it != object.end() ? *it : member.value());
  }
  return out;
}

// How a pack's records are written: every member; only those an import would not write anyway; or
// those again as arrays of values.
enum class PackForm { full, compact, positional };

// The pack as its object form, its classes and relations in the pack's order, each in `form`.
RecordJson pack_document(const kivo::graph::Pack& pack, PackForm form) {
  const bool compact = form != PackForm::full;
  const auto record = [&](RecordJson object, const RecordJson& defaults) {
    return form == PackForm::positional ? positional_record(object, defaults) : object;
  };
  const auto class_defaults = class_record(kivo::graph::PackClass{}, false);
  const auto relation_defaults = relation_record(kivo::graph::PackRelation{}, false);
  RecordJson classes = RecordJson::array();
  for (const auto& c : pack.classes) classes.push_back(record(class_record(c, compact), class_defaults));
  RecordJson relations = RecordJson::array();
  for (const auto& r : pack.relations) relations.push_back(record(relation_record(r, compact), relation_defaults));
  return RecordJson{{"version", pack.version}, {"classes", std::move(classes)}, {"relations", std::move(relations)}};
}

// A stored ontology can outgrow what a pack may hold indented (imports and edits add up): past the
// import's size limit it is written without indentation, which every reader reads alike, past it
// again compact, which an import into the same store reads as the same ontology, and past it once
// more with its records as arrays of values, which read as the compact objects do. An ontology grown
// by an import of a pack as large as the limit allows, written as objects, is so exported within it.
std::string pack_text(const kivo::graph::Pack& pack) {
  const auto full = pack_document(pack, PackForm::full);
  std::string text = full.dump(2, ' ', false, RecordJson::error_handler_t::replace);
  if (text.size() > kivo::graph::kMaxPackTextBytes)
    text = full.dump(-1, ' ', false, RecordJson::error_handler_t::replace);
  for (const auto form : {PackForm::compact, PackForm::positional})
    if (text.size() > kivo::graph::kMaxPackTextBytes)
      text = pack_document(pack, form).dump(-1, ' ', false, RecordJson::error_handler_t::replace);
  return text;
}

// The ontology pack as a file to save: its name and its text.
struct ExportedPack {
  std::string filename;
  std::string text;
};
template <class F>
void describe(F& f, ExportedPack& p) {
  f.record("ExportedPack");
  f("filename", p.filename);
  f("text", p.text);
}

ipc::Answer ontology_export_pack(const shell::AppHandle&, AppState& state, const ipc::Call&) {
  auto pack = under_store(state, [](store::Connection& db) { return sg::build_ontology_pack(db); });
  if (!pack) return graph_fail(pack.error());
  return ipc::answer_value(ExportedPack{"kivo-ontology.json", pack_text(*pack)});
}

ipc::Answer ontology_restore_builtin(const shell::AppHandle& app, AppState& state, const ipc::Call& call) {
  if (!from_main_window(call)) return graph_refuse(kMainWindowOnly);
  auto r = under_store(state, [](store::Connection& db) -> store::StoreResult<void> {
    const auto report = KIVO_TRY(sg::restore_builtin_ontology(db));
    log::info("builtin ontology restored",
              {{"classes_added", report.classes_added},
               {"classes_updated", report.classes_updated},
               {"relations_added", report.relations_added},
               {"relations_updated", report.relations_updated}},
              kOntologyCommandsTarget);
    return {};
  });
  if (!r) return graph_fail(r.error());
  emit_graph_change(app, "ontology");
  return ok_answer();
}

// ---- the last automatic extension ----

// The last automatic extension of the ontology: when it ran, the batches that moved facts onto what
// it added, the relations and classes it added, and how many facts it moved; null when none ran.
struct AutoExtensionRun {
  std::string at;
  std::vector<std::int64_t> batches;
  std::optional<std::vector<std::string>> classes;
  std::optional<std::int64_t> facts_remapped;
  std::optional<std::vector<std::string>> relations;
};
template <class F>
void describe(F& f, AutoExtensionRun& r) {
  f.record("AutoExtensionRun");
  f("at", r.at);
  f("batches", r.batches);
  f("classes", r.classes);
  f("facts_remapped", r.facts_remapped);
  f("relations", r.relations);
}
struct LastAutoExtension {
  std::optional<AutoExtensionRun> run;
};
template <class F>
void describe(F& f, LastAutoExtension& l) {
  f.record("LastAutoExtension");
  f("run", l.run);
}

// The run as its audit event's detail tells it; a detail with any member of the wrong type tells
// nothing but the time.
AutoExtensionRun auto_extension_run(const sg::GraphAuditEvent& e) {
  AutoExtensionRun run{e.created_at, {}, std::nullopt, std::nullopt, std::nullopt};
  const auto& d = e.detail;
  if (!d.is_object()) return run;
  auto member = [&](const char* key) -> const nlohmann::json* {
    auto it = d.find(key);
    return it == d.end() || it->is_null() ? nullptr : &*it;
  };
  auto all_of = [](const nlohmann::json* v, auto test) {
    return v->is_array() && std::all_of(v->begin(), v->end(), test);
  };
  auto is_text = [](const nlohmann::json& x) { return x.is_string(); };
  auto is_integer = [](const nlohmann::json& x) { return x.is_number_integer(); };
  const auto *relations = member("relations"), *classes = member("classes"), *remapped = member("facts_remapped");
  // A null list of batches is of the wrong type too.
  const nlohmann::json* batches = d.contains("batches") ? &d["batches"] : nullptr;
  if ((relations && !all_of(relations, is_text)) || (classes && !all_of(classes, is_text)) ||
      (remapped && !remapped->is_number_integer()) || (batches && !all_of(batches, is_integer)))
    return run;
  if (relations) run.relations = relations->get<std::vector<std::string>>();
  if (classes) run.classes = classes->get<std::vector<std::string>>();
  if (remapped) run.facts_remapped = remapped->get<std::int64_t>();
  if (batches) run.batches = batches->get<std::vector<std::int64_t>>();
  return run;
}

ipc::Answer ontology_last_auto_extension(const shell::AppHandle&, AppState& state, const ipc::Call&) {
  auto r =
      under_store(state, [](store::Connection& db) { return sg::list_graph_audit(db, "ontology.auto_extend", 1, 0); });
  if (!r) return graph_fail(r.error());
  LastAutoExtension out;
  if (!r->events.empty()) out.run = auto_extension_run(r->events.front());
  return ipc::answer_value(out);
}

}  // namespace

void bind_ontology_commands(CommandBinder& c) {
  c.on("ontology_get", Kind::synchronous, ontology_get).takes_nothing().answers<OntologyView>();
  c.on("ontology_entity_instances", Kind::synchronous, ontology_entity_instances).answers<ClassInstances>();
  c.on("ontology_create_entity_type", Kind::synchronous, ontology_create_entity_type).answers<CreatedId>();
  c.on("ontology_update_entity_type", Kind::synchronous, ontology_update_entity_type).answers<Confirmed>();
  c.on("ontology_delete_entity_type", Kind::synchronous, ontology_delete_entity_type).answers<Confirmed>();
  c.on("ontology_create_relation_type", Kind::synchronous, ontology_create_relation_type).answers<CreatedId>();
  c.on("ontology_update_relation_type", Kind::synchronous, ontology_update_relation_type).answers<Confirmed>();
  c.on("ontology_delete_relation_type", Kind::synchronous, ontology_delete_relation_type).answers<Confirmed>();
  c.on("ontology_proposed_types", Kind::synchronous, ontology_proposed_types).takes_nothing().answers<ProposedTypes>();
  c.on("ontology_proposed_predicates", Kind::synchronous, ontology_proposed_predicates)
      .takes_nothing()
      .answers<ProposedRelationForms>();
  c.on("ontology_proposed_attributes", Kind::synchronous, ontology_proposed_attributes)
      .takes_nothing()
      .answers<ProposedAttributeForms>();
  c.on("ontology_suggest", Kind::synchronous, ontology_suggest).takes_nothing().answers<SuggestedChanges>();
  c.on("ontology_dismiss_miss", Kind::synchronous, ontology_dismiss_miss).answers<Confirmed>();
  c.on("ontology_restore_miss", Kind::synchronous, ontology_restore_miss).answers<Confirmed>();
  c.on("ontology_proposals", Kind::synchronous, ontology_proposals).takes_nothing().answers<ProposalSections>();
  c.on("ontology_decide_proposal", Kind::synchronous, ontology_decide_proposal).answers<Confirmed>();
  c.on("ontology_unadopt", Kind::synchronous, ontology_unadopt).answers<RevertedCount>();
  c.on("ontology_approve_refinement", Kind::synchronous, ontology_approve_refinement).answers<RefinementApproved>();
  c.on("ontology_type_resolution_undo", Kind::synchronous, ontology_type_resolution_undo).answers<RevertedCount>();
  c.on("ontology_adopt_type", Kind::synchronous, ontology_adopt_type).answers<Adopted>();
  c.on("ontology_adopt_predicate", Kind::synchronous, ontology_adopt_predicate).answers<Adopted>();
  c.on("ontology_import_preview", Kind::asynchronous, ontology_import_preview).answers<PackImportPreview>();
  c.on("ontology_import_apply", Kind::asynchronous, ontology_import_apply).answers<PackImported>();
  c.on("ontology_export_pack", Kind::synchronous, ontology_export_pack).takes_nothing().answers<ExportedPack>();
  c.on("ontology_restore_builtin", Kind::synchronous, ontology_restore_builtin).takes_nothing().answers<Confirmed>();
  c.on("ontology_last_auto_extension", Kind::synchronous, ontology_last_auto_extension)
      .takes_nothing()
      .answers<LastAutoExtension>();
}

}  // namespace kivo::desktop
