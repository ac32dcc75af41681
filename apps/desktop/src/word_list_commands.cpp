// The personal dictionary and snippet family, and the voice profile family. Every change that
// formatting uses is followed by a rebuild of the text pipeline, so the next dictation shows it.
#include "kivo/core/log.hpp"
#include "kivo/store/dictionary.hpp"
#include "kivo/store/insights.hpp"
#include "kivo/store/profile.hpp"
#include "kivo/store/snippets.hpp"
#include "kivo/store/text.hpp"
#include "kivo/text/text_store.hpp"

#include "command_interface.hpp"
#include "command_support.hpp"

namespace kivo::desktop {

namespace {

// The refusal of a form or phrase over its bound, before the store is asked.
std::optional<std::string> over_bound(std::string_view first, const TextBound& first_bound, std::string_view second,
                                      const TextBound& second_bound) {
  // The first text is checked before the second, so when both are too long only the first one's
  // message is returned. An empty result means that both fit.
  if (auto e = too_long(first_bound, first)) return e;
  return too_long(second_bound, second);
}

// ---- dictionary ----

ipc::Answer list_dictionary(AppState& state) {
  // Declared outside the block so that the rows outlive the store lock: the lock covers only the
  // query, and the error check and the conversion run without it.
  store::StoreResult<std::vector<store::DictionaryEntry>> rows;
  {
    auto db = state.store.lock();
    rows = store::list_dictionary_entries(*db);
  }
  if (!rows) return fail("the dictionary could not be read", rows.error().message());
  std::vector<ipc::DictionaryEntryView> views;
  // Each row is moved into its view, so the contents of `rows` must not be read after this loop.
  for (auto& r : *rows) views.push_back(ipc::dictionary_entry_from_row(std::move(r)));
  return ipc::answer_value(views);
}

struct AddDictionaryEntryArgs {
  std::string spoken;
  std::string written;
};
// One field list, run by whichever visitor is passed as `F`. The strings are the keys callers use,
// so changing one breaks them even though the C++ still compiles.
template <class F>
void describe(F& f, AddDictionaryEntryArgs& a) {
  f.record("AddDictionaryEntryArgs");
  f("spoken", a.spoken);
  f("written", a.written);
}

// Answers with the state of the pipeline, not with the stored entry, so the rebuild has to come
// before the answer: the other way round, the answer would be taken from the pipeline as it was
// without the new term. A refused or failed store returns earlier and leaves the pipeline alone.
ipc::Answer add_dictionary_entry(const shell::AppHandle&, AppState& state, const ipc::Call&,
                                 const AddDictionaryEntryArgs& a) {
  auto spoken = a.spoken;
  auto written = a.written;
  if (auto e = over_bound(spoken, kSpokenFormBound, written, kWrittenFormBound)) return fail(*e);
  if (auto r = text::store_dictionary_term(state.store, spoken, written); !r)
    return fail("the term could not be stored", r.error().message());
  refresh_text_pipeline(state);
  return answer_pipeline(state);
}

struct SaveDictionaryEntryArgs {
  // Left out, the entry is stored by its spoken form; given, it names the row to rewrite.
  std::optional<std::int64_t> id;
  std::string spoken;
  std::string written;
  bool enabled = false;
};
template <class F>
void describe(F& f, SaveDictionaryEntryArgs& a) {
  f.record("SaveDictionaryEntryArgs");
  f("id", a.id);
  f("spoken", a.spoken);
  f("written", a.written);
  f("enabled", a.enabled);
}

// A store failure or a spoken form owned by another entry becomes an error. An update that gives
// back no row is answered with null and no rebuild. Only a stored row leads to a rebuild and is
// then returned.
ipc::Answer save_dictionary_entry(const shell::AppHandle&, AppState& state, const ipc::Call&,
                                  const SaveDictionaryEntryArgs& a) {
  auto id = a.id;
  auto spoken = a.spoken;
  auto written = a.written;
  auto enabled = a.enabled;
  if (auto e = over_bound(spoken, kSpokenFormBound, written, kWrittenFormBound)) return fail(*e);
  // The same key serves the collision lookup and the stored input. If the two were derived
  // separately and came to differ, the check could pass for one key while another was written.
  const std::string key = store::dictionary_match_key(spoken);
  const store::DictionaryInput in{spoken, written, key, enabled};
  // The collision check and the write are one step for every other user of the store.
  auto stored = [&]() -> store::StoreResult<std::optional<store::DictionaryEntry>> {
    auto db = state.store.lock();
    // Without an id the collision check is skipped, because an upsert takes over an entry that is
    // already there. KIVO_TRY leaves the enclosing function on an error; inside this lambda that
    // puts the failure into `stored`, where it gets the command's own message.
    if (!id) return KIVO_TRY(store::upsert_dictionary_entry(*db, in));
    auto owner = KIVO_TRY(store::get_dictionary_entry_by_key(*db, key));
    // An entry may keep its own key. Saving id 7 with only the written form changed finds owner 7
    // and goes on; finding owner 9 for that key is refused before anything is written.
    if (owner && owner->id != *id)
      return std::unexpected(store::StoreError::database("another term is already stored for that spoken form"));
    return store::update_dictionary_row(*db, *id, in);
  }();
  // `stored` has two layers: the outer one says whether the store worked, the inner one whether
  // there is a row. They must be tested in this order, since the inner one exists only on success,
  // and the double dereference in the last line relies on both tests.
  if (!stored) return fail("the term could not be stored", stored.error().message());
  if (!*stored) return ipc::answer_null();
  refresh_text_pipeline(state);
  return ipc::answer_record(ipc::dictionary_entry_from_row(std::move(**stored)));
}

ipc::Answer delete_dictionary_entry(const shell::AppHandle&, AppState& state, const ipc::Call&, const RecordId& a) {
  auto id = a.id;
  store::StoreResult<bool> removed;
  {
    auto db = state.store.lock();
    removed = store::remove_dictionary_entry(*db, id);
  }
  if (!removed) return fail("the term could not be deleted", removed.error().message());
  // Runs even when `removed` holds false, unlike delete_snippet, which rebuilds only after a row
  // really went away.
  refresh_text_pipeline(state);
  return ipc::answer_bool(*removed);
}

// ---- snippets ----

ipc::Answer list_snippets(AppState& state) {
  // The stored rows go out as they are, with no view type in between as the dictionary has, so the
  // binder declares store::SnippetEntry itself as the element type.
  store::StoreResult<std::vector<store::SnippetEntry>> rows;
  {
    auto db = state.store.lock();
    rows = store::list_all_snippets(*db);
  }
  if (!rows) return fail("the snippets could not be read", rows.error().message());
  return ipc::answer_value(*rows);
}

struct AddSnippetArgs {
  std::string phrase;
  std::string expansion;
};
template <class F>
void describe(F& f, AddSnippetArgs& a) {
  f.record("AddSnippetArgs");
  f("phrase", a.phrase);
  f("expansion", a.expansion);
}

ipc::Answer add_snippet(const shell::AppHandle&, AppState& state, const ipc::Call&, const AddSnippetArgs& a) {
  auto phrase = a.phrase;
  auto expansion = a.expansion;
  if (auto e = over_bound(phrase, kTriggerPhraseBound, expansion, kExpansionBound)) return fail(*e);
  // The store itself is passed, not a handle locked here, so this handler holds no store lock
  // during the call or the rebuild that follows.
  if (auto r = text::add_snippet_entry(state.store, phrase, expansion); !r)
    return fail("the snippet could not be stored", r.error().message());
  refresh_text_pipeline(state);
  return answer_pipeline(state);
}

struct UpdateSnippetArgs {
  std::int64_t id = 0;
  std::string phrase;
  std::string expansion;
};
template <class F>
void describe(F& f, UpdateSnippetArgs& a) {
  f.record("UpdateSnippetArgs");
  f("id", a.id);
  f("phrase", a.phrase);
  f("expansion", a.expansion);
}

ipc::Answer update_snippet(const shell::AppHandle&, AppState& state, const ipc::Call&, const UpdateSnippetArgs& a) {
  auto id = a.id;
  auto phrase = a.phrase;
  auto expansion = a.expansion;
  if (auto e = over_bound(phrase, kTriggerPhraseBound, expansion, kExpansionBound)) return fail(*e);
  // The result answers two questions: `r` tells whether the store worked, and its kind tells what
  // became of the edit. Only `updated` leaves the switch by a break; a taken trigger is an error
  // and a missing snippet is null, and neither causes a rebuild.
  auto r = text::update_snippet_entry(state.store, id, phrase, expansion);
  if (!r) return fail("the snippet could not be saved", r.error().message());
  switch (r->kind) {
    case text::SnippetUpdate::Kind::trigger_taken:
      return fail("another snippet already answers to that trigger");
    case text::SnippetUpdate::Kind::not_found:
      return ipc::answer_null();
    case text::SnippetUpdate::Kind::updated:
      break;
  }
  refresh_text_pipeline(state);
  // The row is dereferenced without a test because only the `updated` kind gets this far. A new
  // kind without a row has to return inside the switch.
  return ipc::answer_record(*r->row);
}

ipc::Answer delete_snippet(const shell::AppHandle&, AppState& state, const ipc::Call&, const RecordId& a) {
  auto id = a.id;
  store::StoreResult<bool> removed;
  {
    auto db = state.store.lock();
    removed = store::remove_snippet(*db, id);
  }
  if (!removed) return fail("the snippet could not be deleted", removed.error().message());
  // When no row was removed, the snippets are what they were and the rebuild is skipped. The
  // caller then gets false as a normal answer, not an error.
  if (*removed) refresh_text_pipeline(state);
  return ipc::answer_bool(*removed);
}

// ---- voice profile ----

constexpr std::int64_t kWordsUnlock = 2000;

// The voice profile's counts.
struct VoiceProfileStats {
  // The order of these fields matters: voice_profile fills the struct by position, and as all six
  // have the same type, two swapped fields would still compile and be sent under each other's key.
  std::int64_t terms = 0;
  std::int64_t explicit_terms = 0;
  std::int64_t events = 0;
  std::int64_t corrections = 0;
  std::int64_t near_misses = 0;
  std::int64_t classes = 0;
};
template <class F>
void describe(F& f, VoiceProfileStats& s) {
  f.record("VoiceProfileStats");
  f("terms", s.terms);
  f("explicit_terms", s.explicit_terms);
  f("events", s.events);
  f("corrections", s.corrections);
  f("near_misses", s.near_misses);
  f("classes", s.classes);
}
// The voice profile page: the words dictated against the words that unlock it, the counts, the
// most used terms and the terms of each kind of application.
struct VoiceProfile {
  std::int64_t words = 0;
  // Carries kWordsUnlock to the caller, so that the page needs no copy of the threshold.
  std::int64_t words_unlock = 0;
  // True from the threshold itself on: 1999 words give false, 2000 give true.
  bool unlocked = false;
  VoiceProfileStats stats;
  std::vector<ipc::ProfileTermView> top_terms;
  std::vector<store::ProfileClassSummary> by_class;
};
template <class F>
void describe(F& f, VoiceProfile& p) {
  f.record("VoiceProfile");
  f("words", p.words);
  f("words_unlock", p.words_unlock);
  f("unlocked", p.unlocked);
  f("stats", p.stats);
  f("top_terms", p.top_terms);
  f("by_class", p.by_class);
}
// A term the profile offers to add to the dictionary.
struct VoiceSuggestion {
  // The id of the profile term, which accept_suggestion and dismiss_suggestion take back as their
  // argument.
  std::int64_t id = 0;
  std::string term;
  std::int64_t occurrences = 0;
  std::string app_class;
};
template <class F>
void describe(F& f, VoiceSuggestion& s) {
  f.record("VoiceSuggestion");
  f("id", s.id);
  f("term", s.term);
  f("occurrences", s.occurrences);
  f("app_class", s.app_class);
}

// A failed read returns from inside the locked block, so the page is answered whole or not at all.
// The results are kept in locals declared before the block, which lets the answer be built after
// the lock is released.
ipc::Answer voice_profile(AppState& state) {
  store::UsageTotals usage;
  store::ProfileTotals totals;
  std::vector<store::ProfileTerm> top;
  std::vector<store::ProfileClassSummary> classes;
  {
    // One state of the database for all four reads.
    auto db = state.store.lock();
    auto u = store::usage_totals(*db);
    if (!u) return fail("the word count could not be read", u.error().message());
    usage = std::move(*u);
    auto t = store::profile_totals(*db);
    if (!t) return fail("the voice profile could not be read", t.error().message());
    totals = *t;
    auto terms = store::list_profile_top_terms(*db, 25);
    if (!terms) return fail("the voice profile could not be read", terms.error().message());
    top = std::move(*terms);
    auto by_class = store::profile_by_app_class(*db);
    if (!by_class) return fail("the voice profile could not be read", by_class.error().message());
    classes = std::move(*by_class);
  }
  // Filled by position, so the order must follow the struct; `totals.app_classes` lands in
  // `classes`. `top_terms` starts empty because its rows still need converting in the loop below,
  // while the class summaries need no conversion and are moved in.
  VoiceProfile profile{
      usage.words,
      kWordsUnlock,
      usage.words >= kWordsUnlock,
      {totals.terms, totals.explicit_terms, totals.events, totals.corrections, totals.near_misses, totals.app_classes},
      {},
      std::move(classes)};
  for (const auto& t : top) profile.top_terms.push_back(ipc::profile_term_from_row(t));
  return ipc::answer_value(profile);
}

ipc::Answer voice_suggestions(AppState& state) {
  store::StoreResult<std::vector<store::ProfileTerm>> offers;
  {
    auto db = state.store.lock();
    offers = store::list_profile_offers(*db, 5);
  }
  if (!offers) return fail("the suggestions could not be read", offers.error().message());
  std::vector<VoiceSuggestion> out;
  // Only these four fields of a profile term are sent, in the order VoiceSuggestion declares them.
  for (const auto& t : *offers) out.push_back({t.id, t.term, t.occurrences, t.app_class});
  return ipc::answer_value(out);
}

// Works in three steps, each under its own store lock: read the profile term, put it into the
// dictionary, then mark it as promoted in the profile. The pipeline is rebuilt only when all three
// have succeeded.
ipc::Answer accept_suggestion(const shell::AppHandle&, AppState& state, const ipc::Call&, const RecordId& a) {
  auto id = a.id;
  store::StoreResult<std::optional<store::ProfileTerm>> term;
  {
    auto db = state.store.lock();
    term = store::get_profile_term(*db, id);
  }
  if (!term) return fail("the suggestion could not be read", term.error().message());
  // A read that worked but found no row is kept apart from a failed read, so the user learns that
  // the offer is gone instead of seeing a store error.
  if (!*term) return fail("That suggestion is no longer there.");
  // The term goes into the dictionary as itself, unless the user already keeps a correction for it
  // (a written form that differs from the spoken one by more than case): that entry is left as it is.
  const std::string key = store::dictionary_match_key((*term)->term);
  auto stored = [&]() -> store::StoreResult<void> {
    auto db = state.store.lock();
    auto existing = KIVO_TRY(store::get_dictionary_entry_by_key(*db, key));
    // With an entry spoken "jon" and written "John" the two keys differ, so the lambda returns
    // success without writing and the promotion still follows. With "kivo" and "Kivo" the keys
    // agree, and the upsert below replaces the entry.
    if (existing && store::dictionary_match_key(existing->spoken) != store::dictionary_match_key(existing->written))
      return {};
    KIVO_TRY(store::upsert_dictionary_entry(*db, {(*term)->term, (*term)->term, key, true}));
    return {};
  }();
  if (!stored) return fail("the term could not be added to your dictionary", stored.error().message());
  store::StoreResult<bool> promoted;
  {
    auto db = state.store.lock();
    // Promotion comes after the dictionary write, so a term is not marked as promoted when it
    // could not be added. If this step fails the dictionary entry stays, which is why the message
    // says that the term was added.
    promoted = store::promote_profile_term(*db, id);
  }
  if (!promoted) return fail("the term was added but the profile could not be updated", promoted.error().message());
  // The rebuild runs inside the callback because it needs the settings handed to it there. It must
  // follow the dictionary write to pick up the new term.
  with_app_settings(state, [&](const Settings& s) { rebuild_pipeline_with(state, s); });
  return answer_pipeline(state);
}

// Touches the profile only, so unlike accept_suggestion it does not rebuild the pipeline. False
// from the store is passed on as an answer, not turned into an error.
ipc::Answer dismiss_suggestion(const shell::AppHandle&, AppState& state, const ipc::Call&, const RecordId& a) {
  auto id = a.id;
  store::StoreResult<bool> dismissed;
  {
    auto db = state.store.lock();
    dismissed = store::dismiss_profile_term(*db, id);
  }
  if (!dismissed) return fail("the suggestion could not be dismissed", dismissed.error().message());
  return ipc::answer_bool(*dismissed);
}

// The pipeline is rebuilt after each successful reset, even one that removed nothing, and the
// number removed is both logged and answered.
ipc::Answer clear_voice_profile(AppState& state) {
  store::StoreResult<std::int64_t> removed;
  {
    auto db = state.store.lock();
    removed = store::reset_voice_profile(*db);
  }
  if (!removed) return fail("the voice profile could not be deleted", removed.error().message());
  with_app_settings(state, [&](const Settings& s) { rebuild_pipeline_with(state, s); });
  log::info("voice profile deleted", {{"removed", *removed}}, kCommandsTarget);
  return ipc::answer_int(*removed);
}

using Plain = ipc::Answer (*)(AppState&);

// Adapts a body that needs only the state to the three-argument handler the binder takes. The
// function pointer is captured by value, so the handler does not refer to this call's parameter
// once the call has returned.
ipc::Registry::Signature bind_body(CommandBinder& c, std::string_view name, Kind kind, Plain body) {
  return c.on(name, kind, [body](const shell::AppHandle&, AppState& state, const ipc::Call&) { return body(state); });
}

}  // namespace

// Each declared answer type has to agree with what its handler returns on success, including null:
// save_dictionary_entry and update_snippet declare an optional because they answer null when there
// is no row.
void bind_dictionary_commands(CommandBinder& c) {
  bind_body(c, "list_dictionary", Kind::asynchronous, list_dictionary)
      .takes_nothing()
      .answers<std::vector<ipc::DictionaryEntryView>>();
  c.on("add_dictionary_entry", Kind::synchronous, add_dictionary_entry).answers<text::TextPipelineInfo>();
  c.on("save_dictionary_entry", Kind::asynchronous, save_dictionary_entry)
      .answers<std::optional<ipc::DictionaryEntryView>>();
  c.on("delete_dictionary_entry", Kind::asynchronous, delete_dictionary_entry).answers<bool>();
  bind_body(c, "list_snippets", Kind::asynchronous, list_snippets)
      .takes_nothing()
      .answers<std::vector<store::SnippetEntry>>();
  c.on("add_snippet", Kind::asynchronous, add_snippet).answers<text::TextPipelineInfo>();
  c.on("update_snippet", Kind::asynchronous, update_snippet).answers<std::optional<store::SnippetEntry>>();
  c.on("delete_snippet", Kind::asynchronous, delete_snippet).answers<bool>();
}

// Accepting declares the pipeline's state as its answer, while dismissing declares only a bool, in
// line with which of the two handlers rebuilds.
void bind_voice_profile_commands(CommandBinder& c) {
  bind_body(c, "voice_profile", Kind::synchronous, voice_profile).takes_nothing().answers<VoiceProfile>();
  bind_body(c, "voice_suggestions", Kind::synchronous, voice_suggestions)
      .takes_nothing()
      .answers<std::vector<VoiceSuggestion>>();
  c.on("accept_suggestion", Kind::asynchronous, accept_suggestion).answers<text::TextPipelineInfo>();
  c.on("dismiss_suggestion", Kind::asynchronous, dismiss_suggestion).answers<bool>();
  bind_body(c, "clear_voice_profile", Kind::asynchronous, clear_voice_profile).takes_nothing().answers<std::int64_t>();
}

}  // namespace kivo::desktop
