// The scratchpad family: notes listed, searched, read, created, saved and deleted, and the editor's
// focus, which lets a dictation type into the main window while a note is being written.
#include "kivo/core/log.hpp"
#include "kivo/core/utf8.hpp"
#include "kivo/store/notes.hpp"

#include "command_interface.hpp"
#include "command_support.hpp"
#include "subsystems.hpp"

namespace kivo::desktop {

namespace {

constexpr std::uint32_t kDefaultNotes = 50;

ipc::Answer write_note(const std::optional<store::NoteRecord>& n) {
  if (!n) return ipc::answer_null();
  return ipc::answer_record(*n);
}

// The notes the list shows, newest first, and how many there are in all.
struct NoteListing {
  std::vector<store::NoteListRow> items;
  std::int64_t total = 0;
};
template <class F>
void describe(F& f, NoteListing& l) {
  f.record("NoteListing");
  f("items", l.items);
  f("total", l.total);
}

// The search of the list (none or blank: the newest) and how many rows to give.
struct NoteQuery {
  std::optional<std::string> query;
  std::optional<std::uint32_t> limit;
};
template <class F>
void describe(F& f, NoteQuery& a) {
  f.record("NoteQuery");
  f("query", a.query);
  f("limit", a.limit);
}

ipc::Answer list_notes(const shell::AppHandle&, AppState& state, const ipc::Call&, const NoteQuery& a) {
  const auto& query = a.query;
  const auto limit = a.limit.value_or(kDefaultNotes);
  store::StoreResult<std::vector<store::NoteListRow>> items;
  store::StoreResult<std::int64_t> total;
  {
    auto db = state.store.lock();
    if (!query || trim_unicode_space(*query).empty())
      items = store::list_notes_recent(*db, limit);
    else
      items = store::search_notes_recent(*db, *query, limit);
    total = store::count_notes(*db);
  }
  if (!items) return fail("your notes could not be read", items.error().message());
  if (!total) return fail("your notes could not be read", total.error().message());
  return ipc::answer_value(NoteListing{std::move(*items), *total});
}

ipc::Answer get_note(const shell::AppHandle&, AppState& state, const ipc::Call&, const RecordId& a) {
  store::StoreResult<std::optional<store::NoteRecord>> note;
  {
    auto db = state.store.lock();
    note = store::read_note(*db, a.id);
  }
  if (!note) return fail("that note could not be read", note.error().message());
  return write_note(*note);
}

// The title of a new note, "Untitled" when none is given.
struct NewNote {
  std::optional<std::string> title;
};
template <class F>
void describe(F& f, NewNote& a) {
  f.record("NewNote");
  f("title", a.title);
}

ipc::Answer create_note(const shell::AppHandle& app, AppState& state, const ipc::Call&, const NewNote& a) {
  const std::string title = a.title.value_or("Untitled");
  store::StoreResult<store::NoteRecord> note;
  {
    auto db = state.store.lock();
    note = store::insert_note(*db, title);
  }
  if (!note) return fail("the note could not be created", note.error().message());
  // After the store lock is let go: the graph takes the settings lock, then the store's.
  queue_graph_source(app, *state.graph, notes::GraphSourceKind::note, note->id);
  return ipc::answer_record(*note);
}

// A note as the editor saves it.
struct NoteEdit {
  std::int64_t id = 0;
  std::string title;
  std::string body;
};
template <class F>
void describe(F& f, NoteEdit& a) {
  f.record("NoteEdit");
  f("id", a.id);
  f("title", a.title);
  f("body", a.body);
}

ipc::Answer save_note(const shell::AppHandle& app, AppState& state, const ipc::Call&, const NoteEdit& a) {
  const auto& [id, title, body] = a;
  store::StoreResult<std::optional<store::NoteRecord>> note;
  {
    auto db = state.store.lock();
    note = store::update_note(*db, id, title, body);
  }
  if (!note) return fail("the note could not be saved", note.error().message());
  if (*note) queue_graph_source(app, *state.graph, notes::GraphSourceKind::note, id);
  return write_note(*note);
}

ipc::Answer delete_note(const shell::AppHandle&, AppState& state, const ipc::Call&, const RecordId& a) {
  store::StoreResult<bool> removed;
  {
    auto db = state.store.lock();
    removed = store::remove_note(*db, a.id);
  }
  if (!removed) return fail("the note could not be deleted", removed.error().message());
  return ipc::answer_bool(*removed);
}

// Whether the note editor has the keyboard focus.
struct NoteFocus {
  bool focused = false;
};
template <class F>
void describe(F& f, NoteFocus& a) {
  f.record("NoteFocus");
  f("focused", a.focused);
}

ipc::Answer set_note_focus(const shell::AppHandle&, AppState& state, const ipc::Call&, const NoteFocus& a) {
  const bool focused = a.focused;
  log::debug("the scratchpad note reported focus", {{"focused", focused}}, kCommandsTarget);
  state.note_focused.store(focused, std::memory_order_relaxed);
  return ipc::answer_null();
}

}  // namespace

void bind_scratchpad_commands(CommandBinder& c) {
  c.on("list_notes", Kind::asynchronous, list_notes).answers<NoteListing>();
  c.on("get_note", Kind::asynchronous, get_note).answers<std::optional<store::NoteRecord>>();
  c.on("create_note", Kind::asynchronous, create_note).answers<store::NoteRecord>();
  c.on("save_note", Kind::asynchronous, save_note).answers<std::optional<store::NoteRecord>>();
  c.on("delete_note", Kind::asynchronous, delete_note).answers<bool>();
  c.on("set_note_focus", Kind::synchronous, set_note_focus).answers<void>();
}

}  // namespace kivo::desktop
