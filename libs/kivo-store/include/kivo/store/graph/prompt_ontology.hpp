#pragma once
// The stored ontology in the shape the extraction prompt lists it: keys, descriptions and ready texts.
#include <cstdint>
#include <string>
#include <vector>

#include "kivo/store/error.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store::graph {

struct PromptClass {
  std::string key;
  std::string description;
  friend bool operator==(const PromptClass&, const PromptClass&) = default;
};

struct PromptRelation {
  std::string key;
  std::string description;
  // "task → person|team": domain keys, an arrow, range keys, "*" for an open side; empty when the
  // relation lists no class on either side.
  std::string signature;
  friend bool operator==(const PromptRelation&, const PromptRelation&) = default;
};

struct PromptOntology {
  std::vector<PromptClass> classes;          // by key
  std::vector<PromptRelation> relations;     // every type whose kind is not "attribute", by key
  std::vector<std::string> attribute_lines;  // "team.headcount (number, people): ...", by class key then line
  std::vector<std::int64_t> pinned;          // pinned class ids, by key
};

StoreResult<PromptOntology> load_prompt_ontology(const Connection& db);

}  // namespace kivo::store::graph
