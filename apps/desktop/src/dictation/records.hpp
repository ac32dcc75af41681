#pragma once
// What a finished dictation leaves behind: its history row and what the voice profile learns.
#include "dictation/context.hpp"

namespace kivo::dictation {

// The history row (and its audio) of a delivered dictation; never fails.
void record_dictation_history(DictationContext& ctx, std::string_view text,
                              const std::optional<std::string>& target_app,
                              const std::optional<Clock::duration>& duration,
                              const std::optional<std::string>& correlation_id);

// One audit event per fix and one sighting per term; nothing when `allowed` is false.
void record_voice_profile_events(const store::StoreHandle& store, std::string_view text, std::uint8_t app_class,
                                 const std::vector<std::pair<text::StageKind, text::FormatEffect>>& effects,
                                 bool allowed);

// One upsert of `profile_terms`; true when the sighting was stored. A signal never moves down.
bool record_profile_term(const store::Connection& db, std::string_view term, std::string_view match_key,
                         std::string_view app_class, std::string_view signal);

}  // namespace kivo::dictation
