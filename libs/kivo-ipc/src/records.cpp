/*
 * Turns stored rows into the views that commands answer with, and writes two lists under their
 * fixed keys. Each view carries one flag worked out from the row.
 */
#include "kivo/ipc/records.hpp"

#include "kivo/text/dictionary.hpp"

namespace kivo::ipc {

DictionaryEntryView dictionary_entry_from_row(store::DictionaryEntry row) {
  DictionaryEntryView v;
  // Must come before the moves below, which take the two texts out of the row. Texts with equal
  // match keys are no correction.
  v.correction = text::dictionary_match_key(row.spoken) != text::dictionary_match_key(row.written);
  v.id = row.id;
  v.spoken = std::move(row.spoken);
  v.written = std::move(row.written);
  v.enabled = row.enabled;
  v.updated_at = std::move(row.updated_at);
  return v;
}

ProfileTermView profile_term_from_row(const store::ProfileTerm& row) {
  return ProfileTermView{row.id,          row.term,   row.app_class,
                         row.occurrences, row.signal, row.signal == store::ProfileSignal::dictionary};
}

void write_top_terms(JsonWriter& w, std::span<const ProfileTermView> terms) { write_list(w, "top_terms", terms); }
void write_by_class(JsonWriter& w, std::span<const store::ProfileClassSummary> classes) {
  write_list(w, "by_class", classes);
}

}  // namespace kivo::ipc
