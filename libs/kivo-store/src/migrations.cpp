// The embedded schema migrations. A shipped migration is never edited: a change to the schema is
// always a new entry with the next version.
#include <array>

#include "kivo/store/database.hpp"

namespace kivo::store {

namespace {

// The index is an external-content table: history_fts holds the tokens, while the text itself is
// read back from history by rowid. Nothing keeps the two in step but the three triggers, so every
// write path has to go through them. On an update the old entry is taken out before the new one
// goes in, since both use the same rowid. Values that differ from what was indexed would leave
// stale tokens behind, which is why the 'delete' rows pass old.text. With remove_diacritics 2, a
// search for 'cafe' also finds 'café'.
constexpr std::string_view k0001 = R"sql(
-- Every dictation that was delivered, with its full-text index.
CREATE TABLE history (
    id             INTEGER PRIMARY KEY NOT NULL,
    created_at     TEXT    NOT NULL DEFAULT (datetime('now')),
    text           TEXT    NOT NULL,
    word_count     INTEGER NOT NULL DEFAULT 0,
    duration_ms    INTEGER,
    target_app     TEXT,
    correlation_id TEXT
) STRICT;

CREATE INDEX history_created_at ON history (created_at);

CREATE VIRTUAL TABLE history_fts USING fts5(
    text,
    content = 'history',
    content_rowid = 'id',
    tokenize = 'unicode61 remove_diacritics 2'
);

CREATE TRIGGER history_fts_after_insert AFTER INSERT ON history BEGIN
    INSERT INTO history_fts (rowid, text) VALUES (new.id, new.text);
END;

-- An external-content index must be told the old values to delete them.
CREATE TRIGGER history_fts_after_delete AFTER DELETE ON history BEGIN
    INSERT INTO history_fts (history_fts, rowid, text) VALUES ('delete', old.id, old.text);
END;

-- Any column: no write path may leave the index describing text that is gone.
CREATE TRIGGER history_fts_after_update AFTER UPDATE ON history BEGIN
    INSERT INTO history_fts (history_fts, rowid, text) VALUES ('delete', old.id, old.text);
    INSERT INTO history_fts (rowid, text) VALUES (new.id, new.text);
END;
)sql";

// Uniqueness lies on match_key and not on spoken, so two spoken forms that reduce to one key
// cannot both be stored, and a disabled entry still occupies its key. SQL does not derive
// match_key from spoken: whoever writes a row has to fill it, and has to change it along with
// spoken. The same goes for updated_at, which gets its default when the row is inserted and has no
// trigger to move it on a later edit.
constexpr std::string_view k0002 = R"sql(
-- The user's own written forms of terms.
CREATE TABLE dictionary (
    id         INTEGER PRIMARY KEY NOT NULL,
    spoken     TEXT    NOT NULL,
    written    TEXT    NOT NULL,
    match_key  TEXT    NOT NULL,
    enabled    INTEGER NOT NULL DEFAULT 1 CHECK (enabled IN (0, 1)),
    created_at TEXT    NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT    NOT NULL DEFAULT (datetime('now'))
) STRICT;

CREATE UNIQUE INDEX dictionary_match_key ON dictionary (match_key);
CREATE INDEX dictionary_enabled ON dictionary (enabled);
)sql";

// The same arrangement as the dictionary table: phrase keeps the wording, match_key is the column
// that must be unique, and a second phrase with an equal key is refused even while the first is
// disabled. The CHECK on enabled matters because STRICT alone would accept any integer, for
// example 2, which a test for 1 and a test for 0 would both miss. The writer supplies match_key
// and refreshes updated_at itself.
constexpr std::string_view k0003 = R"sql(
-- A spoken trigger phrase and the text it expands to.
CREATE TABLE snippets (
    id         INTEGER PRIMARY KEY NOT NULL,
    phrase     TEXT    NOT NULL,
    match_key  TEXT    NOT NULL,
    expansion  TEXT    NOT NULL,
    enabled    INTEGER NOT NULL DEFAULT 1 CHECK (enabled IN (0, 1)),
    created_at TEXT    NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT    NOT NULL DEFAULT (datetime('now'))
) STRICT;

CREATE UNIQUE INDEX snippets_match_key ON snippets (match_key);
CREATE INDEX snippets_enabled ON snippets (enabled);
)sql";

// An unread notification is one whose read_at is NULL. The partial index holds those rows alone,
// so its size follows the unread count and not the table's: setting read_at takes a row out of it,
// and clearing read_at puts it back. A query has to contain the condition read_at IS NULL for
// SQLite to be able to use this index. Since its key is the id, unread rows can be walked in the
// order of their ids without a sort.
constexpr std::string_view k0004 = R"sql(
-- The local notification centre.
CREATE TABLE notifications (
    id         INTEGER PRIMARY KEY NOT NULL,
    created_at TEXT    NOT NULL DEFAULT (datetime('now')),
    kind       TEXT    NOT NULL,
    title      TEXT    NOT NULL,
    body       TEXT,
    read_at    TEXT
) STRICT;

CREATE INDEX notifications_unread ON notifications (id) WHERE read_at IS NULL;
CREATE INDEX notifications_created_at ON notifications (created_at);
)sql";

// The unique key is the pair (match_key, app_class), so one term has a separate count in each
// class: the same word seen three times in one class and once in another is two rows, with
// occurrences 3 and 1. An insert that repeats a pair fails unless it is written as an upsert that
// raises occurrences and last_seen. Dismissing a term sets dismissed_at and keeps the row, so the
// pair stays taken and cannot come back as a fresh undismissed row.
constexpr std::string_view k0005 = R"sql(
-- The voice profile: counts of what this person says, per application class.
CREATE TABLE profile_terms (
    id           INTEGER PRIMARY KEY NOT NULL,
    term         TEXT    NOT NULL,
    match_key    TEXT    NOT NULL,
    app_class    TEXT    NOT NULL DEFAULT 'unknown',
    occurrences  INTEGER NOT NULL DEFAULT 1,
    first_seen   TEXT    NOT NULL DEFAULT (datetime('now')),
    last_seen    TEXT    NOT NULL DEFAULT (datetime('now')),
    signal       TEXT    NOT NULL DEFAULT 'observed',
    dismissed_at TEXT
) STRICT;

CREATE UNIQUE INDEX profile_terms_key ON profile_terms (match_key, app_class);
CREATE INDEX profile_terms_rank ON profile_terms (app_class, occurrences DESC, last_seen DESC);
CREATE INDEX profile_terms_offerable ON profile_terms (last_seen) WHERE dismissed_at IS NULL;

-- Every fix the profile made.
CREATE TABLE profile_events (
    id         INTEGER PRIMARY KEY NOT NULL,
    created_at TEXT    NOT NULL DEFAULT (datetime('now')),
    heard      TEXT    NOT NULL,
    written    TEXT    NOT NULL,
    app_class  TEXT    NOT NULL DEFAULT 'unknown'
) STRICT;

CREATE INDEX profile_events_created_at ON profile_events (created_at);
)sql";

// SQLite accepts a NOT NULL column in ALTER TABLE ADD COLUMN only with a default that is not NULL,
// so the default does two jobs here: it gives the rows that already exist their kind, and it lets
// the statement run at all. It also applies from then on, so an insert that leaves kind out is
// recorded as 'near-miss'. Code that records another kind of fix has to name the column.
constexpr std::string_view k0006 = R"sql(
-- Which kind of fix an event records; older rows were all near misses.
ALTER TABLE profile_events ADD COLUMN kind TEXT NOT NULL DEFAULT 'near-miss';
CREATE INDEX profile_events_kind ON profile_events (kind);
)sql";

// The timed columns cover only dictations with a duration above zero, so that a speaking rate is
// not distorted by rows with no known duration. Take 12 words in 6000 ms, then 5 words with a NULL
// duration, on one day: the row becomes dictations 2, words 17, timed_dictations 1, timed_words
// 12, spoken_ms 6000. The rate is then 12 words in 6 seconds, or 120 a minute, where using all 17
// words would give 170.
constexpr std::string_view k0007 = R"sql(
-- The daily usage rollup: one row per local day, filled by a trigger on history.
CREATE TABLE insight_days (
    day              TEXT    PRIMARY KEY NOT NULL,
    dictations       INTEGER NOT NULL DEFAULT 0,
    words            INTEGER NOT NULL DEFAULT 0,
    timed_dictations INTEGER NOT NULL DEFAULT 0,
    timed_words      INTEGER NOT NULL DEFAULT 0,
    spoken_ms        INTEGER NOT NULL DEFAULT 0
) STRICT;

CREATE TRIGGER insight_days_after_insert AFTER INSERT ON history BEGIN
    INSERT INTO insight_days (day, dictations, words, timed_dictations, timed_words, spoken_ms)
    VALUES (
        date(new.created_at, 'localtime'),
        1,
        new.word_count,
        CASE WHEN COALESCE(new.duration_ms, 0) > 0 THEN 1 ELSE 0 END,
        CASE WHEN COALESCE(new.duration_ms, 0) > 0 THEN new.word_count ELSE 0 END,
        CASE WHEN COALESCE(new.duration_ms, 0) > 0 THEN new.duration_ms ELSE 0 END
    )
    ON CONFLICT (day) DO UPDATE SET
        dictations       = insight_days.dictations + excluded.dictations,
        words            = insight_days.words + excluded.words,
        timed_dictations = insight_days.timed_dictations + excluded.timed_dictations,
        timed_words      = insight_days.timed_words + excluded.timed_words,
        spoken_ms        = insight_days.spoken_ms + excluded.spoken_ms;
END;

-- One-time back-fill from the rows that exist now.
INSERT INTO insight_days (day, dictations, words, timed_dictations, timed_words, spoken_ms)
SELECT date(created_at, 'localtime'),
       COUNT(*),
       COALESCE(SUM(word_count), 0),
       COALESCE(SUM(CASE WHEN COALESCE(duration_ms, 0) > 0 THEN 1 ELSE 0 END), 0),
       COALESCE(SUM(CASE WHEN COALESCE(duration_ms, 0) > 0 THEN word_count ELSE 0 END), 0),
       COALESCE(SUM(CASE WHEN COALESCE(duration_ms, 0) > 0 THEN duration_ms ELSE 0 END), 0)
FROM history
GROUP BY 1;

-- Scratchpad notes.
CREATE TABLE notes (
    id         INTEGER PRIMARY KEY NOT NULL,
    title      TEXT    NOT NULL DEFAULT '',
    body       TEXT    NOT NULL DEFAULT '',
    created_at TEXT    NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT    NOT NULL DEFAULT (datetime('now'))
) STRICT;

CREATE INDEX notes_updated_at ON notes (updated_at DESC);

CREATE VIRTUAL TABLE notes_fts USING fts5(
    title,
    body,
    content = 'notes',
    content_rowid = 'id',
    tokenize = 'unicode61 remove_diacritics 2'
);

CREATE TRIGGER notes_fts_after_insert AFTER INSERT ON notes BEGIN
    INSERT INTO notes_fts (rowid, title, body) VALUES (new.id, new.title, new.body);
END;

CREATE TRIGGER notes_fts_after_delete AFTER DELETE ON notes BEGIN
    INSERT INTO notes_fts (notes_fts, rowid, title, body) VALUES ('delete', old.id, old.title, old.body);
END;

CREATE TRIGGER notes_fts_after_update AFTER UPDATE ON notes BEGIN
    INSERT INTO notes_fts (notes_fts, rowid, title, body) VALUES ('delete', old.id, old.title, old.body);
    INSERT INTO notes_fts (rowid, title, body) VALUES (new.id, new.title, new.body);
END;
)sql";

// Segments and gaps go with their meeting through ON DELETE CASCADE, which SQLite carries out only
// while foreign keys are switched on for the connection. Rows removed by a cascade still fire the
// delete triggers of their own table, so deleting one meeting also clears its segments out of
// meeting_segments_fts. The order index starts with meeting_id and continues with start_ms,
// channel and id, so a transcript is read in time order, with a fixed order for segments that
// start at the same moment.
constexpr std::string_view k0008 = R"sql(
-- Recorded meetings.
CREATE TABLE meetings (
    id                    INTEGER PRIMARY KEY NOT NULL,
    correlation_id        TEXT    NOT NULL,
    started_at            TEXT    NOT NULL DEFAULT (datetime('now')),
    ended_at              TEXT,
    duration_ms           INTEGER NOT NULL DEFAULT 0,
    title                 TEXT,
    mic_device            TEXT,
    system_endpoint       TEXT,
    system_role           TEXT,
    engine                TEXT    NOT NULL DEFAULT '',
    model_version         TEXT    NOT NULL DEFAULT '',
    audio_dir             TEXT,
    audio_bytes           INTEGER NOT NULL DEFAULT 0,
    video_dir             TEXT,
    video_bytes           INTEGER NOT NULL DEFAULT 0,
    video_segment_secs    INTEGER NOT NULL DEFAULT 0,
    video_fps             INTEGER NOT NULL DEFAULT 0,
    video_width           INTEGER NOT NULL DEFAULT 0,
    video_height          INTEGER NOT NULL DEFAULT 0,
    video_hardware        INTEGER NOT NULL DEFAULT 0,
    review_file           TEXT,
    state                 TEXT    NOT NULL DEFAULT 'recording',
    consent_ack_at        TEXT,
    consent_covered_video INTEGER NOT NULL DEFAULT 0
) STRICT;

CREATE INDEX meetings_started_at ON meetings (started_at DESC);

CREATE TABLE meeting_segments (
    id         INTEGER PRIMARY KEY NOT NULL,
    meeting_id INTEGER NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    channel    TEXT    NOT NULL,
    speaker    TEXT    NOT NULL,
    start_ms   INTEGER NOT NULL,
    end_ms     INTEGER NOT NULL,
    text       TEXT    NOT NULL,
    word_count INTEGER NOT NULL DEFAULT 0,
    created_at TEXT    NOT NULL DEFAULT (datetime('now'))
) STRICT;

CREATE INDEX meeting_segments_order ON meeting_segments (meeting_id, start_ms, channel, id);

CREATE TABLE meeting_gaps (
    id            INTEGER PRIMARY KEY NOT NULL,
    meeting_id    INTEGER NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    channel       TEXT,
    reason        TEXT    NOT NULL,
    audio_missing INTEGER NOT NULL DEFAULT 0,
    start_ms      INTEGER NOT NULL,
    end_ms        INTEGER NOT NULL,
    detail        TEXT
) STRICT;

CREATE INDEX meeting_gaps_order ON meeting_gaps (meeting_id, start_ms);

CREATE VIRTUAL TABLE meeting_segments_fts USING fts5(
    text,
    content = 'meeting_segments',
    content_rowid = 'id',
    tokenize = 'unicode61 remove_diacritics 2'
);

CREATE TRIGGER meeting_segments_fts_after_insert AFTER INSERT ON meeting_segments BEGIN
    INSERT INTO meeting_segments_fts (rowid, text) VALUES (new.id, new.text);
END;

CREATE TRIGGER meeting_segments_fts_after_delete AFTER DELETE ON meeting_segments BEGIN
    INSERT INTO meeting_segments_fts (meeting_segments_fts, rowid, text) VALUES ('delete', old.id, old.text);
END;

CREATE TRIGGER meeting_segments_fts_after_update AFTER UPDATE ON meeting_segments BEGIN
    INSERT INTO meeting_segments_fts (meeting_segments_fts, rowid, text) VALUES ('delete', old.id, old.text);
    INSERT INTO meeting_segments_fts (rowid, text) VALUES (new.id, new.text);
END;

-- The recording notice, acknowledged once per installation.
CREATE TABLE meeting_consent (
    id                  INTEGER PRIMARY KEY NOT NULL CHECK (id = 1),
    acknowledged_at     TEXT    NOT NULL DEFAULT (datetime('now')),
    app_version         TEXT    NOT NULL,
    text_version        INTEGER NOT NULL,
    screen_text_version INTEGER
) STRICT;
)sql";

// Adding a nullable column does not rewrite the table: existing rows simply read NULL, which means
// no sound file. Setting or clearing audio_file later is an ordinary update of history, so
// history_fts_after_update fires and indexes the unchanged text again; this costs some work but
// leaves the search results as they were. The daily rollup is not touched, since its trigger runs
// on inserts. Deleting the row does not remove the file from disk, as SQL knows it only as text.
constexpr std::string_view k0009 = R"sql(
-- The sound file a history row can be played back from, relative to the data folder.
ALTER TABLE history ADD COLUMN audio_file TEXT;
)sql";

// Meetings that exist when this runs, and meetings without a calendar event, have NULL here. The
// column is plain text with no CHECK on its form, so the code that writes it and the code that
// reads it have to agree on how several people are put into one value.
constexpr std::string_view k0010 = R"sql(
-- The people of the calendar event a detected call was recorded under.
ALTER TABLE meetings ADD COLUMN attendees TEXT;
)sql";

// The meeting id is itself the primary key, which gives at most one row per meeting: a second
// plain insert fails, so a new run has to update the row that is there. Updating also matters for
// the knowledge graph, whose trigger on this table watches updates of json to mark the chunks made
// from the old notes as stale. json, generated_at and error start as NULL, so a row can stand for
// a request before it has any result.
constexpr std::string_view k0011 = R"sql(
-- The generated notes of one meeting, replaced on regeneration.
CREATE TABLE meeting_notes (
    meeting_id     INTEGER PRIMARY KEY NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    state          TEXT    NOT NULL,
    trigger        TEXT    NOT NULL DEFAULT 'manual',
    model_version  TEXT    NOT NULL DEFAULT '',
    prompt_version TEXT    NOT NULL DEFAULT '',
    requested_at   TEXT    NOT NULL DEFAULT (datetime('now')),
    generated_at   TEXT,
    json           TEXT,
    error          TEXT
) STRICT;
)sql";

// Cleaned lines are kept beside the segments and do not replace them, so the spoken text stays
// available. Each line is keyed by its segment, which allows one per segment, and the cascade runs
// in two steps: deleting a meeting deletes its segments, and each of those deletes its cleaned
// line. A segment with no row here has no cleaned text, so a reader joining the two needs an outer
// join to keep it.
constexpr std::string_view k0012 = R"sql(
-- The readable transcript: one line per spoken segment, and its job.
CREATE TABLE meeting_segment_clean (
    segment_id INTEGER PRIMARY KEY NOT NULL REFERENCES meeting_segments(id) ON DELETE CASCADE,
    text       TEXT    NOT NULL,
    changed    INTEGER NOT NULL DEFAULT 0,
    kept       TEXT
) STRICT;

CREATE TABLE meeting_polish (
    meeting_id     INTEGER PRIMARY KEY NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    state          TEXT    NOT NULL,
    trigger        TEXT    NOT NULL DEFAULT 'manual',
    model_version  TEXT    NOT NULL DEFAULT '',
    prompt_version TEXT    NOT NULL DEFAULT '',
    requested_at   TEXT    NOT NULL DEFAULT (datetime('now')),
    generated_at   TEXT,
    error          TEXT
) STRICT;

ALTER TABLE meeting_notes ADD COLUMN source TEXT NOT NULL DEFAULT 'spoken';
)sql";

// Nullable and without a default, so meetings recorded before this migration, and those with no
// detected application, read NULL. No CHECK limits the labels, which means that a new one needs no
// migration, but also that a reader has to cope with labels it does not know.
constexpr std::string_view k0013 = R"sql(
-- The call detector's label of the application a call came from.
ALTER TABLE meetings ADD COLUMN app TEXT;
)sql";

// chat_sources.ref_id has no foreign key, since kind decides which table it points into and a
// foreign key can name just one. Its primary key allows an item once per chat, and position gives
// the order in which to show the items. Deleting a chat removes its references and messages by
// cascade. Messages are read by (chat_id, id), so their order is the order of insertion, even for
// two written within the same second. No trigger moves chats.updated_at when a message arrives;
// the writer has to do it for the chat list to sort correctly.
constexpr std::string_view k0014 = R"sql(
-- Saved chats, the material they read, and their messages.
CREATE TABLE chats (
    id         INTEGER PRIMARY KEY NOT NULL,
    title      TEXT    NOT NULL DEFAULT '',
    created_at TEXT    NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT    NOT NULL DEFAULT (datetime('now'))
) STRICT;

CREATE INDEX chats_updated_at ON chats (updated_at DESC);

-- References only: a reference to a deleted item stays so the chat can say it was deleted.
CREATE TABLE chat_sources (
    chat_id  INTEGER NOT NULL REFERENCES chats(id) ON DELETE CASCADE,
    kind     TEXT    NOT NULL,
    ref_id   INTEGER NOT NULL,
    position INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (chat_id, kind, ref_id)
) STRICT;

CREATE TABLE chat_messages (
    id            INTEGER PRIMARY KEY NOT NULL,
    chat_id       INTEGER NOT NULL REFERENCES chats(id) ON DELETE CASCADE,
    role          TEXT    NOT NULL,
    text          TEXT    NOT NULL,
    status        TEXT    NOT NULL DEFAULT 'done',
    model_version TEXT    NOT NULL DEFAULT '',
    created_at    TEXT    NOT NULL DEFAULT (datetime('now'))
) STRICT;

CREATE INDEX chat_messages_order ON chat_messages (chat_id, id);
)sql";

// NULL stands for a message with nothing recorded, which covers all messages stored before this
// migration. Despite its name the column has no json_valid check, unlike the JSON columns of the
// graph tables, so the database accepts any text here and a reader has to be ready for a value
// that does not parse.
constexpr std::string_view k0015 = R"sql(
-- What the model read for an answer.
ALTER TABLE chat_messages ADD COLUMN read_json TEXT;
)sql";

// Existing chats become 'all', and so does a new chat whose insert leaves the column out. Because
// the column is NOT NULL, a reader always finds a scope and needs no rule for a missing one. The
// values are not limited by a CHECK, so code that meets a scope it does not know has to decide for
// itself what to do.
constexpr std::string_view k0016 = R"sql(
-- Which material a chat searches.
ALTER TABLE chats ADD COLUMN scope TEXT NOT NULL DEFAULT 'all';
)sql";

// A source is named by the pair (source_kind, source_id), where the kind picks the table:
// 'dictation' means history, 'note' means notes, and both 'meeting' and 'meeting_notes' use the id
// of a meeting. No foreign key can express that, so the delete triggers do the cleaning up. They
// are needed for more than tidiness: without AUTOINCREMENT, SQLite may give the id of a deleted
// last row to the next one, and a new dictation would then take over the chunks and state of the
// old.
constexpr std::string_view k0017 = R"sql(
-- The knowledge graph: engine state, sources and chunks, the ontology, entities and the fact ledger.
CREATE TABLE graph_settings (
    id                INTEGER PRIMARY KEY NOT NULL CHECK (id = 1),
    pack_version      INTEGER NOT NULL DEFAULT 0,
    seeded_at         TEXT,
    embed_model       TEXT,
    embed_dim         INTEGER,
    ontology_version  INTEGER NOT NULL DEFAULT 1,
    last_run_at       TEXT,
    last_inference_at TEXT
) STRICT;

INSERT INTO graph_settings (id) VALUES (1);

CREATE TABLE graph_sources (
    source_kind      TEXT    NOT NULL CHECK (source_kind IN ('dictation','meeting','note','meeting_notes')),
    source_id        INTEGER NOT NULL,
    text_hash        TEXT    NOT NULL,
    state            TEXT    NOT NULL DEFAULT 'queued'
                             CHECK (state IN ('queued','running','done','failed','skipped')),
    extracted_at     TEXT,
    model_version    TEXT,
    prompt_version   TEXT,
    ontology_version INTEGER,
    embed_model      TEXT,
    error            TEXT,
    updated_at       TEXT    NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (source_kind, source_id)
) STRICT;

CREATE INDEX graph_sources_state ON graph_sources (state, updated_at);

CREATE TABLE graph_source_versions (
    source_kind TEXT    NOT NULL CHECK (source_kind IN ('dictation','meeting','note','meeting_notes')),
    source_id   INTEGER NOT NULL,
    version     INTEGER NOT NULL,
    text_hash   TEXT    NOT NULL,
    chunked_at  TEXT    NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (source_kind, source_id, version)
) STRICT;

CREATE TABLE graph_chunks (
    id             INTEGER PRIMARY KEY NOT NULL,
    source_kind    TEXT    NOT NULL CHECK (source_kind IN ('dictation','meeting','note','meeting_notes')),
    source_id      INTEGER NOT NULL,
    source_version INTEGER NOT NULL DEFAULT 1,
    seq            INTEGER NOT NULL,
    text           TEXT    NOT NULL,
    text_hash      TEXT    NOT NULL,
    segment_id     INTEGER,
    start_ms       INTEGER,
    end_ms         INTEGER,
    superseded_at  TEXT,
    extracted_at   TEXT,
    embedding      BLOB    CHECK (embedding IS NULL OR length(embedding) % 4 = 0),
    embedded_model TEXT,
    created_at     TEXT    NOT NULL DEFAULT (datetime('now'))
) STRICT;

CREATE INDEX graph_chunks_source ON graph_chunks (source_kind, source_id, seq);
CREATE INDEX graph_chunks_live ON graph_chunks (source_kind, source_id) WHERE superseded_at IS NULL;
CREATE INDEX graph_chunks_todo ON graph_chunks (id) WHERE superseded_at IS NULL AND extracted_at IS NULL;

-- A deleted source takes its chunks, versions and cursor row with it.
CREATE TRIGGER graph_chunks_after_history_delete AFTER DELETE ON history BEGIN
    DELETE FROM graph_chunks WHERE source_kind = 'dictation' AND source_id = old.id;
    DELETE FROM graph_source_versions WHERE source_kind = 'dictation' AND source_id = old.id;
    DELETE FROM graph_sources WHERE source_kind = 'dictation' AND source_id = old.id;
END;

CREATE TRIGGER graph_chunks_after_meetings_delete AFTER DELETE ON meetings BEGIN
    DELETE FROM graph_chunks WHERE source_kind IN ('meeting','meeting_notes') AND source_id = old.id;
    DELETE FROM graph_source_versions WHERE source_kind IN ('meeting','meeting_notes') AND source_id = old.id;
    DELETE FROM graph_sources WHERE source_kind IN ('meeting','meeting_notes') AND source_id = old.id;
END;

CREATE TRIGGER graph_chunks_after_notes_delete AFTER DELETE ON notes BEGIN
    DELETE FROM graph_chunks WHERE source_kind = 'note' AND source_id = old.id;
    DELETE FROM graph_source_versions WHERE source_kind = 'note' AND source_id = old.id;
    DELETE FROM graph_sources WHERE source_kind = 'note' AND source_id = old.id;
END;

-- An edited source makes its live chunks stale.
CREATE TRIGGER graph_chunks_after_notes_update AFTER UPDATE OF title, body ON notes
WHEN old.body IS NOT new.body OR old.title IS NOT new.title BEGIN
    UPDATE graph_chunks SET superseded_at = datetime('now')
    WHERE source_kind = 'note' AND source_id = new.id AND superseded_at IS NULL;
END;

CREATE TRIGGER graph_chunks_after_history_update AFTER UPDATE OF text ON history
WHEN old.text IS NOT new.text BEGIN
    UPDATE graph_chunks SET superseded_at = datetime('now')
    WHERE source_kind = 'dictation' AND source_id = new.id AND superseded_at IS NULL;
END;

CREATE TRIGGER graph_chunks_after_segment_update AFTER UPDATE OF text ON meeting_segments
WHEN old.text IS NOT new.text BEGIN
    UPDATE graph_chunks SET superseded_at = datetime('now')
    WHERE source_kind = 'meeting' AND source_id = new.meeting_id AND superseded_at IS NULL;
END;

-- A readable transcript is a new version of the meeting text.
CREATE TRIGGER graph_chunks_after_polish_ready AFTER UPDATE OF state ON meeting_polish
WHEN new.state = 'ready' AND old.state IS NOT 'ready' BEGIN
    UPDATE graph_chunks SET superseded_at = datetime('now')
    WHERE source_kind = 'meeting' AND source_id = new.meeting_id AND superseded_at IS NULL;
END;

CREATE TRIGGER graph_chunks_after_notes_json AFTER UPDATE OF json ON meeting_notes
WHEN old.json IS NOT new.json BEGIN
    UPDATE graph_chunks SET superseded_at = datetime('now')
    WHERE source_kind = 'meeting_notes' AND source_id = new.meeting_id AND superseded_at IS NULL;
END;

-- The ontology: classes, relations and attributes.
CREATE TABLE entity_types (
    id                   INTEGER PRIMARY KEY NOT NULL,
    key                  TEXT    NOT NULL UNIQUE,
    label                TEXT    NOT NULL,
    description          TEXT    NOT NULL DEFAULT '',
    color_index          INTEGER NOT NULL DEFAULT 15 CHECK (color_index BETWEEN 0 AND 15),
    shape                TEXT    NOT NULL DEFAULT 'circle' CHECK (shape IN ('circle','square')),
    builtin              INTEGER NOT NULL DEFAULT 0 CHECK (builtin IN (0, 1)),
    pinned               INTEGER NOT NULL DEFAULT 0 CHECK (pinned IN (0, 1)),
    edited_at            TEXT,
    iri                  TEXT,
    embedding            BLOB    CHECK (embedding IS NULL OR length(embedding) % 4 = 0),
    embedded_text        TEXT,
    embedded_model       TEXT,
    label_embedding      BLOB    CHECK (label_embedding IS NULL OR length(label_embedding) % 4 = 0),
    label_embedded_text  TEXT,
    label_embedded_model TEXT,
    created_at           TEXT    NOT NULL DEFAULT (datetime('now'))
) STRICT;

CREATE UNIQUE INDEX entity_types_iri ON entity_types (iri) WHERE iri IS NOT NULL;

CREATE TABLE relation_types (
    id                 INTEGER PRIMARY KEY NOT NULL,
    key                TEXT    NOT NULL UNIQUE,
    label              TEXT    NOT NULL,
    description        TEXT    NOT NULL DEFAULT '',
    kind               TEXT    NOT NULL DEFAULT 'relation' CHECK (kind IN ('relation','attribute')),
    temporal           TEXT    NOT NULL DEFAULT 'state' CHECK (temporal IN ('state','event','eternal')),
    functional         INTEGER NOT NULL DEFAULT 0 CHECK (functional IN (0, 1)),
    inverse_functional INTEGER NOT NULL DEFAULT 0 CHECK (inverse_functional IN (0, 1)),
    is_transitive      INTEGER NOT NULL DEFAULT 0 CHECK (is_transitive IN (0, 1)),
    is_symmetric       INTEGER NOT NULL DEFAULT 0 CHECK (is_symmetric IN (0, 1)),
    is_asymmetric      INTEGER NOT NULL DEFAULT 0 CHECK (is_asymmetric IN (0, 1)),
    is_irreflexive     INTEGER NOT NULL DEFAULT 0 CHECK (is_irreflexive IN (0, 1)),
    inverse_of         INTEGER REFERENCES relation_types(id) ON DELETE SET NULL,
    sub_property_of    INTEGER REFERENCES relation_types(id) ON DELETE SET NULL,
    datatype           TEXT    CHECK (datatype IS NULL OR datatype IN ('text','number','date','bool')),
    unit               TEXT,
    builtin            INTEGER NOT NULL DEFAULT 0 CHECK (builtin IN (0, 1)),
    edited_at          TEXT,
    iri                TEXT,
    embedding          BLOB    CHECK (embedding IS NULL OR length(embedding) % 4 = 0),
    embedded_text      TEXT,
    embedded_model     TEXT,
    created_at         TEXT    NOT NULL DEFAULT (datetime('now')),
    CHECK (sub_property_of IS NULL OR sub_property_of <> id),
    CHECK (inverse_of IS NULL OR inverse_of <> id),
    CHECK (kind = 'relation' OR (datatype IS NOT NULL AND inverse_of IS NULL AND sub_property_of IS NULL))
) STRICT;

CREATE UNIQUE INDEX relation_types_iri ON relation_types (iri) WHERE iri IS NOT NULL;
CREATE INDEX relation_types_inverse ON relation_types (inverse_of) WHERE inverse_of IS NOT NULL;
CREATE INDEX relation_types_super ON relation_types (sub_property_of) WHERE sub_property_of IS NOT NULL;

CREATE TABLE relation_type_domains (
    relation_type_id INTEGER NOT NULL REFERENCES relation_types(id) ON DELETE CASCADE,
    entity_type_id   INTEGER NOT NULL REFERENCES entity_types(id) ON DELETE CASCADE,
    PRIMARY KEY (relation_type_id, entity_type_id)
) STRICT;

CREATE INDEX relation_type_domains_entity ON relation_type_domains (entity_type_id);

CREATE TABLE relation_type_ranges (
    relation_type_id INTEGER NOT NULL REFERENCES relation_types(id) ON DELETE CASCADE,
    entity_type_id   INTEGER NOT NULL REFERENCES entity_types(id) ON DELETE CASCADE,
    PRIMARY KEY (relation_type_id, entity_type_id)
) STRICT;

CREATE INDEX relation_type_ranges_entity ON relation_type_ranges (entity_type_id);

CREATE TABLE entity_type_parents (
    child_id   INTEGER NOT NULL REFERENCES entity_types(id) ON DELETE CASCADE,
    parent_id  INTEGER NOT NULL REFERENCES entity_types(id) ON DELETE CASCADE,
    is_primary INTEGER NOT NULL DEFAULT 0 CHECK (is_primary IN (0, 1)),
    PRIMARY KEY (child_id, parent_id),
    CHECK (child_id <> parent_id)
) STRICT;

CREATE UNIQUE INDEX entity_type_parents_primary ON entity_type_parents (child_id) WHERE is_primary = 1;
CREATE INDEX entity_type_parents_parent ON entity_type_parents (parent_id);

CREATE TABLE entity_type_disjoint (
    a_id INTEGER NOT NULL REFERENCES entity_types(id) ON DELETE CASCADE,
    b_id INTEGER NOT NULL REFERENCES entity_types(id) ON DELETE CASCADE,
    PRIMARY KEY (a_id, b_id),
    CHECK (a_id <> b_id)
) STRICT;

CREATE TABLE ontology_retired_keys (
    kind       TEXT NOT NULL CHECK (kind IN ('entity_type','relation_type')),
    key        TEXT NOT NULL,
    retired_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (kind, key)
) STRICT;

CREATE TABLE ontology_misses (
    kind         TEXT    NOT NULL CHECK (kind IN ('entity_type','relation_type','attribute_type')),
    key          TEXT    NOT NULL,
    example      TEXT,
    count        INTEGER NOT NULL DEFAULT 1,
    updated_at   TEXT    NOT NULL DEFAULT (datetime('now')),
    dismissed_at TEXT,
    PRIMARY KEY (kind, key)
) STRICT;

CREATE TABLE ontology_proposals (
    id         INTEGER PRIMARY KEY NOT NULL,
    section    TEXT    NOT NULL CHECK (section IN ('entity_types','relation_types','attribute_types','map_to')),
    key        TEXT    NOT NULL,
    payload    TEXT    NOT NULL CHECK (json_valid(payload)),
    status     TEXT    NOT NULL DEFAULT 'open' CHECK (status IN ('open','adopted','rejected')),
    decided_at TEXT,
    created_at TEXT    NOT NULL DEFAULT (datetime('now')),
    UNIQUE (section, key)
) STRICT;

CREATE INDEX ontology_proposals_open ON ontology_proposals (created_at DESC) WHERE status = 'open';

CREATE TABLE type_refinement_pairs (
    from_type_id INTEGER NOT NULL REFERENCES entity_types(id) ON DELETE CASCADE,
    to_type_id   INTEGER NOT NULL REFERENCES entity_types(id) ON DELETE CASCADE,
    approved_at  TEXT    NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (from_type_id, to_type_id)
) STRICT;

-- Entities: the named things.
CREATE TABLE entities (
    id                INTEGER PRIMARY KEY NOT NULL,
    type_id           INTEGER REFERENCES entity_types(id) ON DELETE RESTRICT,
    type_source       TEXT    NOT NULL DEFAULT 'extracted' CHECK (type_source IN ('extracted','human','inferred')),
    canonical_name    TEXT    NOT NULL,
    aliases           TEXT    NOT NULL DEFAULT '[]' CHECK (json_valid(aliases)),
    merged_into       INTEGER REFERENCES entities(id),
    disambiguator     TEXT,
    proposed_type     TEXT,
    specific_type     TEXT,
    profile_embedding BLOB    CHECK (profile_embedding IS NULL OR length(profile_embedding) % 4 = 0),
    profile_n         INTEGER NOT NULL DEFAULT 0,
    created_at        TEXT    NOT NULL DEFAULT (datetime('now')),
    updated_at        TEXT    NOT NULL DEFAULT (datetime('now'))
) STRICT;

CREATE INDEX entities_type_name ON entities (type_id, lower(canonical_name)) WHERE merged_into IS NULL;
CREATE INDEX entities_name ON entities (lower(canonical_name)) WHERE merged_into IS NULL;
CREATE INDEX entities_proposed ON entities (proposed_type) WHERE proposed_type IS NOT NULL AND merged_into IS NULL;

-- Entity 1 is the owner of this machine.
INSERT INTO entities (id, canonical_name, type_source) VALUES (1, 'You', 'human');

-- The fact ledger.
CREATE TABLE facts (
    id                   INTEGER PRIMARY KEY NOT NULL,
    subject_id           INTEGER NOT NULL REFERENCES entities(id) ON DELETE CASCADE,
    predicate_id         INTEGER REFERENCES relation_types(id) ON DELETE CASCADE,
    object_id            INTEGER REFERENCES entities(id) ON DELETE CASCADE,
    object_value         TEXT    CHECK (object_value IS NULL OR json_valid(object_value)),
    valid_from           TEXT,
    valid_from_precision TEXT    CHECK (valid_from_precision IS NULL OR valid_from_precision IN ('year','month','day')),
    valid_to             TEXT,
    valid_to_precision   TEXT,
    recorded_at          TEXT    NOT NULL DEFAULT (datetime('now')),
    invalidated_at       TEXT,
    confidence           REAL    NOT NULL DEFAULT 1.0,
    supersedes           INTEGER REFERENCES facts(id),
    CHECK (object_id IS NOT NULL OR object_value IS NOT NULL),
    CHECK ((valid_from IS NULL) = (valid_from_precision IS NULL)),
    CHECK ((valid_to IS NOT NULL AND valid_to_precision IN ('year','month','day'))
           OR (valid_to IS NULL AND (valid_to_precision IS NULL OR valid_to_precision = 'unknown')))
) STRICT;

CREATE INDEX facts_live_subject ON facts (subject_id) WHERE invalidated_at IS NULL;
CREATE INDEX facts_live_object ON facts (object_id) WHERE invalidated_at IS NULL;
CREATE INDEX facts_open_pair ON facts (subject_id, predicate_id) WHERE valid_to IS NULL AND invalidated_at IS NULL;
CREATE INDEX facts_open_obj ON facts (object_id, predicate_id) WHERE valid_to IS NULL AND invalidated_at IS NULL;
CREATE INDEX facts_recorded ON facts (recorded_at DESC);
CREATE INDEX facts_invalidated ON facts (invalidated_at DESC) WHERE invalidated_at IS NOT NULL;
CREATE INDEX facts_supersedes ON facts (supersedes) WHERE supersedes IS NOT NULL;

CREATE TABLE fact_evidence (
    fact_id            INTEGER NOT NULL REFERENCES facts(id) ON DELETE CASCADE,
    chunk_id           INTEGER NOT NULL REFERENCES graph_chunks(id) ON DELETE CASCADE,
    quote              TEXT,
    proposed_predicate TEXT,
    source_kind        TEXT    NOT NULL,
    source_id          INTEGER NOT NULL,
    source_version     INTEGER NOT NULL DEFAULT 1,
    PRIMARY KEY (fact_id, chunk_id)
) STRICT;

CREATE INDEX fact_evidence_chunk ON fact_evidence (chunk_id);
CREATE INDEX fact_evidence_source ON fact_evidence (source_kind, source_id);
CREATE INDEX fact_evidence_form ON fact_evidence (proposed_predicate) WHERE proposed_predicate IS NOT NULL;

-- Each fact's one relation word: the most frequent among its evidence, ties alphabetical.
CREATE VIEW fact_surface_predicate (fact_id, proposed_predicate) AS
SELECT fact_id, proposed_predicate
FROM (
    SELECT fact_id,
           proposed_predicate,
           row_number() OVER (PARTITION BY fact_id ORDER BY count(*) DESC, proposed_predicate) AS rn
    FROM fact_evidence
    WHERE proposed_predicate IS NOT NULL
    GROUP BY fact_id, proposed_predicate
)
WHERE rn = 1;

CREATE TABLE fact_conflicts (
    id          INTEGER PRIMARY KEY NOT NULL,
    old_fact_id INTEGER NOT NULL REFERENCES facts(id) ON DELETE CASCADE,
    new_fact_id INTEGER NOT NULL REFERENCES facts(id) ON DELETE CASCADE,
    reason      TEXT    NOT NULL CHECK (reason IN ('no_time','simultaneous','low_confidence')),
    status      TEXT    NOT NULL DEFAULT 'open' CHECK (status IN ('open','resolved')),
    resolution  TEXT    CHECK (resolution IS NULL OR resolution IN ('closed','kept_both','rejected_new','stale')),
    created_at  TEXT    NOT NULL DEFAULT (datetime('now')),
    resolved_at TEXT,
    UNIQUE (old_fact_id, new_fact_id)
) STRICT;

CREATE INDEX fact_conflicts_open ON fact_conflicts (created_at DESC) WHERE status = 'open';

CREATE TABLE graph_batches (
    id         INTEGER PRIMARY KEY NOT NULL,
    kind       TEXT    NOT NULL CHECK (kind IN ('adopt_predicate','adopt_attribute','retype','auto_extend','type_resolution')),
    actor      TEXT    CHECK (actor IS NULL OR actor = 'you'),
    created_at TEXT    NOT NULL DEFAULT (datetime('now'))
) STRICT;

CREATE TABLE entity_retypes (
    batch_id     INTEGER NOT NULL REFERENCES graph_batches(id) ON DELETE CASCADE,
    entity_id    INTEGER NOT NULL REFERENCES entities(id) ON DELETE CASCADE,
    from_type_id INTEGER REFERENCES entity_types(id) ON DELETE CASCADE,
    to_type_id   INTEGER NOT NULL REFERENCES entity_types(id) ON DELETE CASCADE,
    actor        TEXT    CHECK (actor IS NULL OR actor = 'you'),
    reverted_at  TEXT,
    created_at   TEXT    NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (batch_id, entity_id)
) STRICT;

CREATE INDEX entity_retypes_entity ON entity_retypes (entity_id, created_at DESC);

CREATE TABLE fact_adoptions (
    batch_id     INTEGER NOT NULL REFERENCES graph_batches(id) ON DELETE CASCADE,
    predicate_id INTEGER NOT NULL REFERENCES relation_types(id) ON DELETE CASCADE,
    old_fact_id  INTEGER NOT NULL REFERENCES facts(id) ON DELETE CASCADE,
    new_fact_id  INTEGER NOT NULL REFERENCES facts(id) ON DELETE CASCADE,
    mode         TEXT    NOT NULL CHECK (mode IN ('superseded','merged')),
    reverted_at  TEXT,
    created_at   TEXT    NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (batch_id, old_fact_id)
) STRICT;

CREATE INDEX fact_adoptions_old ON fact_adoptions (old_fact_id);
CREATE INDEX fact_adoptions_new ON fact_adoptions (new_fact_id);

CREATE TABLE extraction_drops (
    source_kind TEXT    NOT NULL,
    source_id   INTEGER NOT NULL,
    reason      TEXT    NOT NULL,
    detail      TEXT    NOT NULL,
    count       INTEGER NOT NULL DEFAULT 1,
    example     TEXT,
    updated_at  TEXT    NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (source_kind, source_id, reason, detail)
) STRICT;

-- Entity resolution and merges.
CREATE TABLE resolution_reviews (
    id         INTEGER PRIMARY KEY NOT NULL,
    left_id    INTEGER NOT NULL REFERENCES entities(id) ON DELETE CASCADE,
    right_id   INTEGER NOT NULL REFERENCES entities(id) ON DELETE CASCADE,
    score      REAL    NOT NULL DEFAULT 0,
    reason     TEXT,
    stage      TEXT    NOT NULL DEFAULT 'human' CHECK (stage IN ('adjudicating','human')),
    status     TEXT    NOT NULL DEFAULT 'pending' CHECK (status IN ('pending','merged','kept')),
    created_at TEXT    NOT NULL DEFAULT (datetime('now')),
    decided_at TEXT,
    decided_by TEXT    CHECK (decided_by IS NULL OR decided_by = 'you')
) STRICT;

CREATE UNIQUE INDEX resolution_reviews_pair ON resolution_reviews (min(left_id, right_id), max(left_id, right_id))
WHERE status = 'pending';
CREATE INDEX resolution_reviews_pending ON resolution_reviews (created_at) WHERE status = 'pending';

CREATE TABLE resolution_verdicts (
    pair_key   TEXT    PRIMARY KEY NOT NULL,
    same       INTEGER CHECK (same IS NULL OR same IN (0, 1)),
    confidence REAL    NOT NULL DEFAULT 0,
    model      TEXT,
    created_at TEXT    NOT NULL DEFAULT (datetime('now'))
) STRICT;

CREATE TABLE entity_merges (
    id                      INTEGER PRIMARY KEY NOT NULL,
    source_id               INTEGER NOT NULL REFERENCES entities(id) ON DELETE CASCADE,
    target_id               INTEGER NOT NULL REFERENCES entities(id) ON DELETE CASCADE,
    target_profile_before   BLOB,
    target_profile_n_before INTEGER NOT NULL DEFAULT 0,
    target_type_before      INTEGER REFERENCES entity_types(id),
    target_aliases_before   TEXT    NOT NULL DEFAULT '[]' CHECK (json_valid(target_aliases_before)),
    merged_by               TEXT    CHECK (merged_by IS NULL OR merged_by = 'you'),
    reason                  TEXT,
    created_at              TEXT    NOT NULL DEFAULT (datetime('now')),
    reverted_at             TEXT
) STRICT;

CREATE INDEX entity_merges_created ON entity_merges (created_at DESC);

CREATE TABLE entity_merge_facts (
    merge_id INTEGER NOT NULL REFERENCES entity_merges(id) ON DELETE CASCADE,
    fact_id  INTEGER NOT NULL REFERENCES facts(id) ON DELETE CASCADE,
    role     TEXT    NOT NULL CHECK (role IN ('moved_subject','moved_object','invalidated','temporal_correction')),
    PRIMARY KEY (merge_id, fact_id, role)
) STRICT;

-- Facts read with low confidence wait for the user.
CREATE TABLE pending_facts (
    id                   INTEGER PRIMARY KEY NOT NULL,
    subject_id           INTEGER NOT NULL REFERENCES entities(id) ON DELETE CASCADE,
    predicate_id         INTEGER REFERENCES relation_types(id) ON DELETE SET NULL,
    object_id            INTEGER REFERENCES entities(id) ON DELETE CASCADE,
    object_value         TEXT    CHECK (object_value IS NULL OR json_valid(object_value)),
    proposed_predicate   TEXT,
    valid_from           TEXT,
    valid_from_precision TEXT,
    valid_to             TEXT,
    valid_to_precision   TEXT,
    confidence           REAL    NOT NULL DEFAULT 0.5,
    quote                TEXT,
    chunk_id             INTEGER NOT NULL REFERENCES graph_chunks(id) ON DELETE CASCADE,
    created_at           TEXT    NOT NULL DEFAULT (datetime('now')),
    CHECK (object_id IS NOT NULL OR object_value IS NOT NULL)
) STRICT;

CREATE INDEX pending_facts_created ON pending_facts (created_at DESC);
CREATE INDEX pending_facts_chunk ON pending_facts (chunk_id);

CREATE TABLE rejected_facts (
    subject_id   INTEGER NOT NULL REFERENCES entities(id) ON DELETE CASCADE,
    predicate_id INTEGER REFERENCES relation_types(id) ON DELETE SET NULL,
    object_id    INTEGER REFERENCES entities(id) ON DELETE CASCADE,
    rejected_at  TEXT    NOT NULL DEFAULT (datetime('now'))
) STRICT;

CREATE INDEX rejected_facts_lookup ON rejected_facts (subject_id, object_id);

-- Every decision by the user or the engine; outlives what it records.
CREATE TABLE graph_audit_events (
    id          INTEGER PRIMARY KEY NOT NULL,
    actor       TEXT    CHECK (actor IS NULL OR actor = 'you'),
    action      TEXT    NOT NULL,
    target_kind TEXT    NOT NULL,
    target_id   INTEGER,
    detail      TEXT    NOT NULL DEFAULT '{}' CHECK (json_valid(detail)),
    created_at  TEXT    NOT NULL DEFAULT (datetime('now'))
) STRICT;

CREATE INDEX graph_audit_events_time ON graph_audit_events (created_at DESC);
CREATE INDEX graph_audit_events_target ON graph_audit_events (target_kind, target_id);
)sql";

// A violation names two facts, and neither may be NULL. The unique key (kind, left_fact,
// right_fact) covers resolved rows as well, so checking the same facts again cannot add a second
// row for something already accepted; a detector has to insert with conflict handling. Swapping
// left and right makes a different key, so the detector must name the two facts in a stable order.
// Deleting either fact removes the violation. path and detail default to an empty JSON array and
// object, so they can be parsed without a NULL test.
constexpr std::string_view k0018 = R"sql(
-- Reasoning: axiom violations, ontology defects, compiled rules and derived facts.
CREATE TABLE axiom_violations (
    id          INTEGER PRIMARY KEY NOT NULL,
    kind        TEXT    NOT NULL CHECK (kind IN ('self_loop','asymmetry','cycle','functional','signature','derived_contradiction')),
    left_fact   INTEGER NOT NULL REFERENCES facts(id) ON DELETE CASCADE,
    right_fact  INTEGER NOT NULL REFERENCES facts(id) ON DELETE CASCADE,
    path        TEXT    NOT NULL DEFAULT '[]' CHECK (json_valid(path)),
    detail      TEXT    NOT NULL DEFAULT '{}' CHECK (json_valid(detail)),
    status      TEXT    NOT NULL DEFAULT 'open' CHECK (status IN ('open','resolved')),
    resolution  TEXT    CHECK (resolution IS NULL OR resolution IN ('fact_retracted','fact_closed','axiom_relaxed','accepted')),
    decided_by  TEXT    CHECK (decided_by IS NULL OR decided_by = 'you'),
    decided_at  TEXT,
    detected_at TEXT    NOT NULL DEFAULT (datetime('now')),
    UNIQUE (kind, left_fact, right_fact)
) STRICT;

CREATE INDEX axiom_violations_open ON axiom_violations (detected_at DESC) WHERE status = 'open';
CREATE INDEX axiom_violations_left ON axiom_violations (left_fact) WHERE status = 'open';

CREATE TABLE ontology_defects (
    id          INTEGER PRIMARY KEY NOT NULL,
    kind        TEXT    NOT NULL CHECK (kind IN ('symmetric_and_asymmetric','transitive_and_functional','subclass_cycle',
                                                 'disjoint_with_ancestor','inherits_disjoint','inverse_of_itself',
                                                 'inverse_not_mutual','sub_property_cycle','rules_disagree')),
    subject     INTEGER NOT NULL,
    other       INTEGER,
    path        TEXT    NOT NULL DEFAULT '[]' CHECK (json_valid(path)),
    detail      TEXT    NOT NULL DEFAULT '{}' CHECK (json_valid(detail)),
    status      TEXT    NOT NULL DEFAULT 'open' CHECK (status IN ('open','resolved')),
    resolution  TEXT    CHECK (resolution IS NULL OR resolution IN ('fixed','accepted')),
    decided_by  TEXT    CHECK (decided_by IS NULL OR decided_by = 'you'),
    decided_at  TEXT,
    detected_at TEXT    NOT NULL DEFAULT (datetime('now'))
) STRICT;

-- NULLs are distinct in a unique constraint: a missing `other` is folded to -1.
CREATE UNIQUE INDEX ontology_defects_identity ON ontology_defects (kind, subject, coalesce(other, -1));
CREATE INDEX ontology_defects_open ON ontology_defects (detected_at DESC) WHERE status = 'open';

-- Never deleted: derived facts point at their rule.
CREATE TABLE rules (
    id           INTEGER PRIMARY KEY NOT NULL,
    predicate_id INTEGER NOT NULL REFERENCES relation_types(id) ON DELETE CASCADE,
    kind         TEXT    NOT NULL CHECK (kind IN ('transitive','symmetric','inverse','sub_property')),
    created_at   TEXT    NOT NULL DEFAULT (datetime('now')),
    UNIQUE (predicate_id, kind)
) STRICT;

CREATE TABLE derived_facts (
    id                   INTEGER PRIMARY KEY NOT NULL,
    subject_id           INTEGER NOT NULL REFERENCES entities(id) ON DELETE CASCADE,
    predicate_id         INTEGER NOT NULL REFERENCES relation_types(id) ON DELETE CASCADE,
    object_id            INTEGER NOT NULL REFERENCES entities(id) ON DELETE CASCADE,
    rule_id              INTEGER NOT NULL REFERENCES rules(id),
    valid_from           TEXT,
    valid_from_precision TEXT,
    valid_to             TEXT,
    valid_to_precision   TEXT,
    confidence           REAL    NOT NULL DEFAULT 1.0,
    derived_at           TEXT    NOT NULL DEFAULT (datetime('now')),
    invalidated_at       TEXT,
    CHECK ((valid_from IS NULL) = (valid_from_precision IS NULL)),
    CHECK ((valid_to IS NULL) = (valid_to_precision IS NULL))
) STRICT;

CREATE INDEX derived_facts_live ON derived_facts (subject_id, object_id) WHERE invalidated_at IS NULL;
CREATE UNIQUE INDEX derived_facts_identity
    ON derived_facts (subject_id, predicate_id, object_id, coalesce(valid_from, ''), coalesce(valid_to, ''))
    WHERE invalidated_at IS NULL;

CREATE TABLE fact_derivations (
    derived_fact_id INTEGER NOT NULL REFERENCES derived_facts(id) ON DELETE CASCADE,
    premise_fact_id INTEGER NOT NULL REFERENCES facts(id) ON DELETE CASCADE,
    seq             INTEGER NOT NULL,
    PRIMARY KEY (derived_fact_id, seq)
) STRICT;

CREATE INDEX fact_derivations_premise ON fact_derivations (premise_fact_id);
)sql";

// The CHECK on id allows one row, so one job can be under way at a time and a second insert fails
// while the first is unfinished. The row has to be deleted at the end for another job to begin.
// position has no default and is NULL until a slice sets it, which tells a stage that has not
// moved yet from one that has reached a record. The four counters are stored with the place, so a
// resumed job reports totals for the whole run and not just for the part since it was resumed.
constexpr std::string_view k0019 = R"sql(
-- A long graph job done in slices (a walk over the stored material, a purge of the extracted graph):
-- how far it has got, written in the same transaction as each slice, so that a job cancelled or cut
-- short by a crash goes on from there, with no source left out or written twice.
CREATE TABLE graph_sweep (
    id          INTEGER PRIMARY KEY NOT NULL CHECK (id = 1),
    kind        TEXT    NOT NULL CHECK (kind IN ('extract','rebuild','purge','purge_all')),
    job_trigger TEXT    NOT NULL CHECK (job_trigger IN ('auto','manual')),
    stage       INTEGER NOT NULL DEFAULT 0,
    step        INTEGER NOT NULL DEFAULT 0,
    position    INTEGER,
    queued      INTEGER NOT NULL DEFAULT 0,
    requeued    INTEGER NOT NULL DEFAULT 0,
    entities    INTEGER NOT NULL DEFAULT 0,
    facts       INTEGER NOT NULL DEFAULT 0,
    started_at  TEXT    NOT NULL DEFAULT (datetime('now'))
) STRICT;
)sql";

// Most of the gain is for entities that nothing was merged into: without the index, finding that
// out takes a read of the whole table, so deleting 10,000 entities means up to 10,000 such reads.
// The index leaves out entities that are not merged, and it can still serve the check, because a
// search for merged_into equal to some id can never match NULL. It also answers the question of
// which entities were merged into a given one.
constexpr std::string_view k0020 = R"sql(
-- The entities merged into another, by the one they were merged into: the foreign key's check on the
-- delete of an entity looks for them, and without an index read every entity (a purge of the graph
-- read the whole table once for each entity it deleted).
CREATE INDEX entities_merged_into ON entities (merged_into) WHERE merged_into IS NOT NULL;
)sql";

// entity_names keeps its own copy of the text, unlike history_fts, so an entry can be removed with
// a plain DELETE by rowid and needs no old values. An entity 'Anna' with the aliases
// ["Annie","Ann"] is stored as three lines. With the aliases '[]', group_concat over no rows gives
// NULL, and joining a line break to NULL gives NULL again; without the coalesce the whole value
// would be NULL and the name lost. The line breaks keep a match from running from one name into
// the next.
constexpr std::string_view k0021 = R"sql(
-- The review queue of uncertain facts and its count read facts by confidence.
CREATE INDEX facts_confidence ON facts (confidence);

-- The name search looks for a piece of text inside names and aliases. A trigram index over each
-- entity's name and aliases (one per line) finds the few entities that can match; the search then
-- applies its own test to those alone.
CREATE VIRTUAL TABLE entity_names USING fts5(names, tokenize = 'trigram');

INSERT INTO entity_names (rowid, names) SELECT id, canonical_name || coalesce(char(10) || (SELECT
    group_concat(value, char(10)) FROM json_each(aliases)), '') FROM entities;

CREATE TRIGGER entity_names_after_insert AFTER INSERT ON entities BEGIN
    INSERT INTO entity_names (rowid, names) VALUES (new.id, new.canonical_name || coalesce(char(10) || (SELECT
        group_concat(value, char(10)) FROM json_each(new.aliases)), ''));
END;

CREATE TRIGGER entity_names_after_delete AFTER DELETE ON entities BEGIN
    DELETE FROM entity_names WHERE rowid = old.id;
END;

CREATE TRIGGER entity_names_after_update AFTER UPDATE OF id, canonical_name, aliases ON entities BEGIN
    DELETE FROM entity_names WHERE rowid = old.id;
    INSERT INTO entity_names (rowid, names) VALUES (new.id, new.canonical_name || coalesce(char(10) || (SELECT
        group_concat(value, char(10)) FROM json_each(new.aliases)), ''));
END;
)sql";

// Suppose facts 1, 2 and 3 share one second. An index on recorded_at alone lists them as 1, 2, 3,
// while the page wants 3, 2, 1, so SQLite has to collect the whole group before it can give the
// first row. With id DESC in the index they already lie as 3, 2, 1. The benefit depends on the
// query using this exact order, or its full reverse. The old indexes are dropped first because the
// new ones take over their names.
constexpr std::string_view k0022 = R"sql(
-- The review queues page facts newest first, by recorded_at then id, both descending. An index on
-- recorded_at alone keeps the ids of equal times ascending, so every page sorted all the facts of the
-- times it reached (one extraction records many in the same second); with the id in the index, in
-- the order the pages read, a page reads its rows in index order and stops. The same for the queue
-- of uncertain facts, by confidence first.
DROP INDEX facts_recorded;
CREATE INDEX facts_recorded ON facts (recorded_at DESC, id DESC);
DROP INDEX facts_confidence;
CREATE INDEX facts_confidence ON facts (confidence, recorded_at DESC, id DESC);
)sql";

// The other sides were covered already: axiom_violations_left serves the left fact, and the UNIQUE
// constraint of fact_conflicts starts with old_fact_id. A unique key that begins with another
// column is no help in finding rows by their right or new fact. The last index is on an
// expression, so a query must write json_extract(detail, '$.subject_id') in the same way and
// repeat both conditions, or SQLite will not use it. All three hold open rows, so a row leaves
// them when it is resolved.
constexpr std::string_view k0023 = R"sql(
-- The graph views mark a fact contested while an open violation names it (on the right only for
-- kinds other than a derived contradiction) or an open conflict names it, and draw the open derived
-- contradictions between the entities shown. The right fact of a violation and the new fact of a
-- conflict had no index, so every fact drawn read all violations and open conflicts; the derived
-- contradictions are found by the subject they name.
CREATE INDEX axiom_violations_right ON axiom_violations (right_fact) WHERE status = 'open';
CREATE INDEX fact_conflicts_new ON fact_conflicts (new_fact_id) WHERE status = 'open';
CREATE INDEX axiom_violations_derived ON axiom_violations (json_extract(detail, '$.subject_id'))
    WHERE kind = 'derived_contradiction' AND status = 'open';
)sql";

// The primary key of fact_evidence is (fact_id, chunk_id), which is good for going from a fact to
// its chunks; this index serves the opposite direction. chunk_id has to stay in front, since a
// search by chunk can use the index only through its leading column. A query that asks for more
// than these two columns still goes to the table for them. The index is dropped and made again
// under its old name, because SQLite cannot add a column to an existing index.
constexpr std::string_view k0024 = R"sql(
-- The inbox counts the facts whose evidence lies only in superseded chunks by starting from those
-- chunks' evidence. The chunk index held no fact id, so each of those rows was read from the table;
-- with the fact id in the index, the rows of a chunk are read from the index alone. The index keeps
-- serving the lookups by chunk (and the deletes that cascade from a chunk).
DROP INDEX fact_evidence_chunk;
CREATE INDEX fact_evidence_chunk ON fact_evidence (chunk_id, fact_id);
)sql";

// The prefix keeps NULL apart from every real name: no program gives 'n', while a program called
// 'n' gives 'an'. A key that may not be NULL is needed because ON CONFLICT does not see two NULLs
// as equal, so each dictation without a program would start a row of its own. These totals shrink
// as history is deleted, unlike the daily rollup, which keeps what it has counted. The back-fill
// groups by target_app, and GROUP BY puts all NULLs into one group.
constexpr std::string_view k0025 = R"sql(
-- The history's totals by target program, kept as rows come and go: the statistics and the count of
-- dictations read them instead of counting the history. A row's key tells "no program" ('n') from
-- every program's name ('a' and the name).
CREATE TABLE history_app_counts (
    app_key    TEXT    PRIMARY KEY NOT NULL,
    target_app TEXT,
    dictations INTEGER NOT NULL DEFAULT 0,
    words      INTEGER NOT NULL DEFAULT 0
) STRICT;

CREATE TRIGGER history_app_counts_after_insert AFTER INSERT ON history BEGIN
    INSERT INTO history_app_counts (app_key, target_app, dictations, words)
    VALUES (CASE WHEN new.target_app IS NULL THEN 'n' ELSE 'a' || new.target_app END, new.target_app, 1,
            new.word_count)
    ON CONFLICT (app_key) DO UPDATE SET dictations = dictations + 1, words = words + excluded.words;
END;

CREATE TRIGGER history_app_counts_after_delete AFTER DELETE ON history BEGIN
    UPDATE history_app_counts SET dictations = dictations - 1, words = words - old.word_count
    WHERE app_key = CASE WHEN old.target_app IS NULL THEN 'n' ELSE 'a' || old.target_app END;
    DELETE FROM history_app_counts WHERE dictations <= 0
      AND app_key = CASE WHEN old.target_app IS NULL THEN 'n' ELSE 'a' || old.target_app END;
END;

CREATE TRIGGER history_app_counts_after_update AFTER UPDATE OF target_app, word_count ON history BEGIN
    UPDATE history_app_counts SET dictations = dictations - 1, words = words - old.word_count
    WHERE app_key = CASE WHEN old.target_app IS NULL THEN 'n' ELSE 'a' || old.target_app END;
    DELETE FROM history_app_counts WHERE dictations <= 0
      AND app_key = CASE WHEN old.target_app IS NULL THEN 'n' ELSE 'a' || old.target_app END;
    INSERT INTO history_app_counts (app_key, target_app, dictations, words)
    VALUES (CASE WHEN new.target_app IS NULL THEN 'n' ELSE 'a' || new.target_app END, new.target_app, 1,
            new.word_count)
    ON CONFLICT (app_key) DO UPDATE SET dictations = dictations + 1, words = words + excluded.words;
END;

INSERT INTO history_app_counts (app_key, target_app, dictations, words)
SELECT CASE WHEN target_app IS NULL THEN 'n' ELSE 'a' || target_app END, target_app, COUNT(*),
       COALESCE(SUM(word_count), 0)
FROM history GROUP BY target_app;
)sql";

// The order of the statements matters. The columns are added and filled before the triggers exist,
// so the back-fill is not counted a second time. The fact triggers name graph_counts, which is
// created further down; SQLite looks such a name up when the trigger runs, so no fact may be
// inserted, deleted or moved between the two points. The starting totals are then read from the
// finished tables. Facts without evidence are skipped by the first UPDATE and keep the default 0,
// which is their right value.
constexpr std::string_view k0026 = R"sql(
-- Kept as the graph changes, so that the review queue of unconfirmed facts, the inbox counts and the
-- overview read only their answer's rows: for each fact, how many of its pieces of evidence lie in a
-- live (not superseded) chunk; for each entity, its degree (its live facts, a self loop counted once);
-- and the graph's totals.
-- A fact's count is recounted from its evidence whenever its evidence or one of those chunks changes
-- (a few rows); an entity's degree moves by one as a live fact comes, goes or is moved.
ALTER TABLE facts ADD COLUMN live_evidence INTEGER NOT NULL DEFAULT 0;
ALTER TABLE entities ADD COLUMN live_degree INTEGER NOT NULL DEFAULT 0;

UPDATE facts SET live_evidence = (SELECT count(*) FROM fact_evidence fe JOIN graph_chunks c ON c.id = fe.chunk_id
    WHERE fe.fact_id = facts.id AND c.superseded_at IS NULL)
  WHERE id IN (SELECT fact_id FROM fact_evidence);
UPDATE entities SET live_degree = (SELECT count(*) FROM facts f WHERE f.subject_id = entities.id
    AND f.invalidated_at IS NULL) + (SELECT count(*) FROM facts f WHERE f.object_id = entities.id
    AND f.invalidated_at IS NULL AND f.subject_id <> entities.id);

-- The unconfirmed queue's order, over the live facts with no live evidence only.
CREATE INDEX facts_unconfirmed ON facts (recorded_at DESC, id DESC)
    WHERE invalidated_at IS NULL AND live_evidence = 0;
-- The overview's order.
CREATE INDEX entities_degree ON entities (live_degree DESC, created_at, id) WHERE merged_into IS NULL;

CREATE TRIGGER facts_live_evidence_after_evidence_insert AFTER INSERT ON fact_evidence BEGIN
    UPDATE facts SET live_evidence = (SELECT count(*) FROM fact_evidence fe JOIN graph_chunks c ON c.id = fe.chunk_id
        WHERE fe.fact_id = facts.id AND c.superseded_at IS NULL) WHERE id = new.fact_id;
END;

CREATE TRIGGER facts_live_evidence_after_evidence_delete AFTER DELETE ON fact_evidence BEGIN
    UPDATE facts SET live_evidence = (SELECT count(*) FROM fact_evidence fe JOIN graph_chunks c ON c.id = fe.chunk_id
        WHERE fe.fact_id = facts.id AND c.superseded_at IS NULL) WHERE id = old.fact_id;
END;

CREATE TRIGGER facts_live_evidence_after_evidence_update AFTER UPDATE OF fact_id, chunk_id ON fact_evidence BEGIN
    UPDATE facts SET live_evidence = (SELECT count(*) FROM fact_evidence fe JOIN graph_chunks c ON c.id = fe.chunk_id
        WHERE fe.fact_id = facts.id AND c.superseded_at IS NULL) WHERE id IN (old.fact_id, new.fact_id);
END;

CREATE TRIGGER facts_live_evidence_after_chunk_update AFTER UPDATE OF id, superseded_at ON graph_chunks
    WHEN old.id <> new.id OR (old.superseded_at IS NULL) <> (new.superseded_at IS NULL) BEGIN
    UPDATE facts SET live_evidence = (SELECT count(*) FROM fact_evidence fe JOIN graph_chunks c ON c.id = fe.chunk_id
        WHERE fe.fact_id = facts.id AND c.superseded_at IS NULL)
      WHERE id IN (SELECT fact_id FROM fact_evidence WHERE chunk_id IN (old.id, new.id));
END;

-- The chunk's evidence normally goes with it (and recounts its facts); this covers evidence left
-- behind while foreign keys were off.
CREATE TRIGGER facts_live_evidence_after_chunk_delete AFTER DELETE ON graph_chunks WHEN old.superseded_at IS NULL
BEGIN
    UPDATE facts SET live_evidence = (SELECT count(*) FROM fact_evidence fe JOIN graph_chunks c ON c.id = fe.chunk_id
        WHERE fe.fact_id = facts.id AND c.superseded_at IS NULL)
      WHERE id IN (SELECT fact_id FROM fact_evidence WHERE chunk_id = old.id);
END;

CREATE TRIGGER entities_live_degree_after_fact_insert AFTER INSERT ON facts WHEN new.invalidated_at IS NULL BEGIN
    UPDATE entities SET live_degree = live_degree + 1 WHERE id = new.subject_id;
    UPDATE entities SET live_degree = live_degree + 1 WHERE id = new.object_id AND new.object_id <> new.subject_id;
    UPDATE graph_counts SET facts = facts + 1, edge_facts = edge_facts + (new.object_id IS NOT NULL) WHERE id = 1;
END;

CREATE TRIGGER entities_live_degree_after_fact_delete AFTER DELETE ON facts WHEN old.invalidated_at IS NULL BEGIN
    UPDATE entities SET live_degree = live_degree - 1 WHERE id = old.subject_id;
    UPDATE entities SET live_degree = live_degree - 1 WHERE id = old.object_id AND old.object_id <> old.subject_id;
    UPDATE graph_counts SET facts = facts - 1, edge_facts = edge_facts - (old.object_id IS NOT NULL) WHERE id = 1;
END;

CREATE TRIGGER entities_live_degree_after_fact_update AFTER UPDATE OF subject_id, object_id, invalidated_at ON facts
    WHEN old.invalidated_at IS NULL OR new.invalidated_at IS NULL BEGIN
    UPDATE entities SET live_degree = live_degree - 1 WHERE old.invalidated_at IS NULL AND id = old.subject_id;
    UPDATE entities SET live_degree = live_degree - 1 WHERE old.invalidated_at IS NULL AND id = old.object_id
        AND old.object_id <> old.subject_id;
    UPDATE entities SET live_degree = live_degree + 1 WHERE new.invalidated_at IS NULL AND id = new.subject_id;
    UPDATE entities SET live_degree = live_degree + 1 WHERE new.invalidated_at IS NULL AND id = new.object_id
        AND new.object_id <> new.subject_id;
    UPDATE graph_counts SET
        facts = facts - (old.invalidated_at IS NULL) + (new.invalidated_at IS NULL),
        edge_facts = edge_facts - (old.invalidated_at IS NULL AND old.object_id IS NOT NULL)
                                + (new.invalidated_at IS NULL AND new.object_id IS NOT NULL)
      WHERE id = 1;
END;

-- The graph's totals, kept in one row: the entities not merged away (the owner, entity 1, left out),
-- the live facts and those of them with an object entity, the chunks and the live derived facts.
CREATE TABLE graph_counts (
    id         INTEGER PRIMARY KEY NOT NULL CHECK (id = 1),
    entities   INTEGER NOT NULL,
    facts      INTEGER NOT NULL,
    edge_facts INTEGER NOT NULL,
    chunks     INTEGER NOT NULL,
    derived    INTEGER NOT NULL
) STRICT;

INSERT INTO graph_counts (id, entities, facts, edge_facts, chunks, derived) VALUES (1,
    (SELECT count(*) FROM entities WHERE merged_into IS NULL AND id <> 1),
    (SELECT count(*) FROM facts WHERE invalidated_at IS NULL),
    (SELECT count(*) FROM facts WHERE invalidated_at IS NULL AND object_id IS NOT NULL),
    (SELECT count(*) FROM graph_chunks),
    (SELECT count(*) FROM derived_facts WHERE invalidated_at IS NULL));

CREATE TRIGGER graph_counts_after_entity_insert AFTER INSERT ON entities
    WHEN new.merged_into IS NULL AND new.id <> 1 BEGIN
    UPDATE graph_counts SET entities = entities + 1 WHERE id = 1;
END;

CREATE TRIGGER graph_counts_after_entity_delete AFTER DELETE ON entities
    WHEN old.merged_into IS NULL AND old.id <> 1 BEGIN
    UPDATE graph_counts SET entities = entities - 1 WHERE id = 1;
END;

CREATE TRIGGER graph_counts_after_entity_update AFTER UPDATE OF id, merged_into ON entities BEGIN
    UPDATE graph_counts SET entities = entities - (old.merged_into IS NULL AND old.id <> 1)
                                                + (new.merged_into IS NULL AND new.id <> 1) WHERE id = 1;
END;

CREATE TRIGGER graph_counts_after_chunk_insert AFTER INSERT ON graph_chunks BEGIN
    UPDATE graph_counts SET chunks = chunks + 1 WHERE id = 1;
END;

CREATE TRIGGER graph_counts_after_chunk_delete AFTER DELETE ON graph_chunks BEGIN
    UPDATE graph_counts SET chunks = chunks - 1 WHERE id = 1;
END;

CREATE TRIGGER graph_counts_after_derived_insert AFTER INSERT ON derived_facts WHEN new.invalidated_at IS NULL BEGIN
    UPDATE graph_counts SET derived = derived + 1 WHERE id = 1;
END;

CREATE TRIGGER graph_counts_after_derived_delete AFTER DELETE ON derived_facts WHEN old.invalidated_at IS NULL BEGIN
    UPDATE graph_counts SET derived = derived - 1 WHERE id = 1;
END;

CREATE TRIGGER graph_counts_after_derived_update AFTER UPDATE OF invalidated_at ON derived_facts BEGIN
    UPDATE graph_counts SET derived = derived - (old.invalidated_at IS NULL) + (new.invalidated_at IS NULL)
      WHERE id = 1;
END;
)sql";

// An ontology pack import that writes in many short holds of the store lock: the pack text it reads,
// in parts of a few hundred kilobytes (each written, and later dropped, in a hold of its own), and
// once it has begun, how far it has come (the step and the record within it) and its counts so far,
// kept in the same transaction as each batch of its writes. An import cut short by a failure or a
// quit goes on where it stopped; its place row goes in the transaction that ends it.
constexpr std::string_view k0027 = R"sql(
CREATE TABLE ontology_import_text (
    seq  INTEGER PRIMARY KEY NOT NULL,
    part TEXT    NOT NULL
) STRICT;

CREATE TABLE ontology_import_pending (
    id         INTEGER PRIMARY KEY NOT NULL CHECK (id = 1),
    step       INTEGER NOT NULL DEFAULT 0,
    position   INTEGER NOT NULL DEFAULT 0,
    report     TEXT    NOT NULL DEFAULT '{}',
    started_at TEXT    NOT NULL DEFAULT (datetime('now'))
) STRICT;
)sql";

// SET NULL in place of CASCADE is what lets a notification stay after its meeting is gone: its
// title and body remain, and there is no longer a meeting to open. With foreign keys on, SQLite
// accepts an added column with REFERENCES only if its default is NULL, which also suits the
// existing rows. The index is there for the delete as much as for lookups: SQLite has to find the
// notifications of each meeting that is deleted, and would read the whole table without it.
constexpr std::string_view k0028 = R"sql(
-- A notification may be about one meeting, which opening it shows; it outlives the meeting.
ALTER TABLE notifications ADD COLUMN meeting_id INTEGER REFERENCES meetings(id) ON DELETE SET NULL;
CREATE INDEX notifications_meeting ON notifications (meeting_id);
)sql";

// The review inbox's counts, kept as the rows they count come, go and change, so that counting the
// inbox reads one row rather than every open row of its queues.
constexpr std::string_view k0029 = R"sql(
-- One row: the pending facts; the duplicate reviews waiting for the user (pending, at the human
-- stage); the open conflicts (the stale among them, below, included until a reader settles them);
-- the live facts without evidence in a live chunk and those of confidence below 0.75; the open
-- violations and defects; and the merges not reverted.
CREATE TABLE review_counts (
    id          INTEGER PRIMARY KEY NOT NULL CHECK (id = 1),
    pending     INTEGER NOT NULL,
    duplicates  INTEGER NOT NULL,
    conflicts   INTEGER NOT NULL,
    unconfirmed INTEGER NOT NULL,
    lowconf     INTEGER NOT NULL,
    violations  INTEGER NOT NULL,
    defects     INTEGER NOT NULL,
    merges      INTEGER NOT NULL
) STRICT;

-- The open conflicts one of whose facts is no longer live. Such a conflict stays open, as it was,
-- until a reader of the conflicts settles it as stale; this set lets the reader find them without
-- testing every open conflict, and leave them out of its count until then. It is kept as facts are
-- invalidated, come back or go, and as conflicts come, go or change; the second view below is the
-- one test of whether a conflict belongs.
CREATE TABLE stale_fact_conflicts (
    conflict_id INTEGER PRIMARY KEY NOT NULL
) STRICT;

-- Each open conflict once for each of its two facts.
CREATE VIEW open_fact_conflict_facts (fact_id, conflict_id) AS
SELECT old_fact_id, id FROM fact_conflicts WHERE status = 'open'
UNION ALL SELECT new_fact_id, id FROM fact_conflicts WHERE status = 'open';

-- The open conflicts one of whose facts is invalidated.
CREATE VIEW open_conflicts_on_invalidated_facts AS
SELECT c.id FROM fact_conflicts c
WHERE c.status = 'open'
  AND EXISTS (SELECT 1 FROM facts f WHERE f.id IN (c.old_fact_id, c.new_fact_id) AND f.invalidated_at IS NOT NULL);

INSERT INTO review_counts (id, pending, duplicates, conflicts, unconfirmed, lowconf, violations, defects, merges)
VALUES (1,
    (SELECT count(*) FROM pending_facts),
    (SELECT count(*) FROM resolution_reviews WHERE status = 'pending' AND stage = 'human'),
    (SELECT count(*) FROM fact_conflicts WHERE status = 'open'),
    (SELECT count(*) FROM facts WHERE invalidated_at IS NULL AND live_evidence = 0),
    (SELECT count(*) FROM facts WHERE invalidated_at IS NULL AND confidence < 0.75),
    (SELECT count(*) FROM axiom_violations WHERE status = 'open'),
    (SELECT count(*) FROM ontology_defects WHERE status = 'open'),
    (SELECT count(*) FROM entity_merges WHERE reverted_at IS NULL));

INSERT INTO stale_fact_conflicts (conflict_id) SELECT id FROM open_conflicts_on_invalidated_facts;

-- Facts: unconfirmed is live with no live evidence, lowconf live below 0.75 (the threshold of the
-- low-confidence queue and of the conflict check).
CREATE TRIGGER review_counts_after_fact_insert AFTER INSERT ON facts
    WHEN new.invalidated_at IS NULL AND (new.live_evidence = 0 OR new.confidence < 0.75) BEGIN
    UPDATE review_counts SET unconfirmed = unconfirmed + (new.live_evidence = 0),
                             lowconf = lowconf + (new.confidence < 0.75) WHERE id = 1;
END;

CREATE TRIGGER review_counts_after_fact_delete AFTER DELETE ON facts
    WHEN old.invalidated_at IS NULL AND (old.live_evidence = 0 OR old.confidence < 0.75) BEGIN
    UPDATE review_counts SET unconfirmed = unconfirmed - (old.live_evidence = 0),
                             lowconf = lowconf - (old.confidence < 0.75) WHERE id = 1;
END;

CREATE TRIGGER review_counts_after_fact_update AFTER UPDATE OF invalidated_at, live_evidence, confidence ON facts
    WHEN (old.invalidated_at IS NULL AND old.live_evidence = 0) <> (new.invalidated_at IS NULL AND new.live_evidence = 0)
      OR (old.invalidated_at IS NULL AND old.confidence < 0.75) <> (new.invalidated_at IS NULL AND new.confidence < 0.75)
BEGIN
    UPDATE review_counts SET
        unconfirmed = unconfirmed - (old.invalidated_at IS NULL AND old.live_evidence = 0)
                                  + (new.invalidated_at IS NULL AND new.live_evidence = 0),
        lowconf = lowconf - (old.invalidated_at IS NULL AND old.confidence < 0.75)
                          + (new.invalidated_at IS NULL AND new.confidence < 0.75)
      WHERE id = 1;
END;

-- A fact invalidated or made live again, or gone while foreign keys were off (else its conflicts
-- went with it), or come with the id of a conflict's fact that was gone so: the open conflicts
-- naming it are tested again.
CREATE TRIGGER stale_fact_conflicts_after_fact_insert AFTER INSERT ON facts
    WHEN new.invalidated_at IS NOT NULL BEGIN
    INSERT OR IGNORE INTO stale_fact_conflicts (conflict_id)
      SELECT conflict_id FROM open_fact_conflict_facts WHERE fact_id = new.id;
END;

CREATE TRIGGER stale_fact_conflicts_after_fact_update AFTER UPDATE OF invalidated_at ON facts
    WHEN (old.invalidated_at IS NULL) <> (new.invalidated_at IS NULL) BEGIN
    DELETE FROM stale_fact_conflicts
      WHERE conflict_id IN (SELECT conflict_id FROM open_fact_conflict_facts WHERE fact_id = new.id);
    INSERT OR IGNORE INTO stale_fact_conflicts (conflict_id) SELECT id FROM open_conflicts_on_invalidated_facts
      WHERE id IN (SELECT conflict_id FROM open_fact_conflict_facts WHERE fact_id = new.id);
END;

CREATE TRIGGER stale_fact_conflicts_after_fact_delete AFTER DELETE ON facts
    WHEN old.invalidated_at IS NOT NULL BEGIN
    DELETE FROM stale_fact_conflicts
      WHERE conflict_id IN (SELECT conflict_id FROM open_fact_conflict_facts WHERE fact_id = old.id);
    INSERT OR IGNORE INTO stale_fact_conflicts (conflict_id) SELECT id FROM open_conflicts_on_invalidated_facts
      WHERE id IN (SELECT conflict_id FROM open_fact_conflict_facts WHERE fact_id = old.id);
END;

CREATE TRIGGER review_counts_after_conflict_insert AFTER INSERT ON fact_conflicts WHEN new.status = 'open' BEGIN
    UPDATE review_counts SET conflicts = conflicts + 1 WHERE id = 1;
    INSERT OR IGNORE INTO stale_fact_conflicts (conflict_id) SELECT id FROM open_conflicts_on_invalidated_facts
        WHERE id = new.id;
END;

CREATE TRIGGER review_counts_after_conflict_delete AFTER DELETE ON fact_conflicts WHEN old.status = 'open' BEGIN
    UPDATE review_counts SET conflicts = conflicts - 1 WHERE id = 1;
    DELETE FROM stale_fact_conflicts WHERE conflict_id = old.id;
END;

CREATE TRIGGER review_counts_after_conflict_update AFTER UPDATE OF id, status, old_fact_id, new_fact_id
    ON fact_conflicts WHEN old.status = 'open' OR new.status = 'open' BEGIN
    UPDATE review_counts SET conflicts = conflicts - (old.status = 'open') + (new.status = 'open')
      WHERE id = 1 AND (old.status = 'open') <> (new.status = 'open');
    DELETE FROM stale_fact_conflicts WHERE conflict_id = old.id;
    INSERT OR IGNORE INTO stale_fact_conflicts (conflict_id) SELECT id FROM open_conflicts_on_invalidated_facts
        WHERE id = new.id;
END;

CREATE TRIGGER review_counts_after_pending_insert AFTER INSERT ON pending_facts BEGIN
    UPDATE review_counts SET pending = pending + 1 WHERE id = 1;
END;

CREATE TRIGGER review_counts_after_pending_delete AFTER DELETE ON pending_facts BEGIN
    UPDATE review_counts SET pending = pending - 1 WHERE id = 1;
END;

CREATE TRIGGER review_counts_after_review_insert AFTER INSERT ON resolution_reviews
    WHEN new.status = 'pending' AND new.stage = 'human' BEGIN
    UPDATE review_counts SET duplicates = duplicates + 1 WHERE id = 1;
END;

CREATE TRIGGER review_counts_after_review_delete AFTER DELETE ON resolution_reviews
    WHEN old.status = 'pending' AND old.stage = 'human' BEGIN
    UPDATE review_counts SET duplicates = duplicates - 1 WHERE id = 1;
END;

CREATE TRIGGER review_counts_after_review_update AFTER UPDATE OF status, stage ON resolution_reviews
    WHEN (old.status = 'pending' AND old.stage = 'human') <> (new.status = 'pending' AND new.stage = 'human') BEGIN
    UPDATE review_counts SET duplicates = duplicates - (old.status = 'pending' AND old.stage = 'human')
                                                     + (new.status = 'pending' AND new.stage = 'human') WHERE id = 1;
END;

CREATE TRIGGER review_counts_after_violation_insert AFTER INSERT ON axiom_violations WHEN new.status = 'open' BEGIN
    UPDATE review_counts SET violations = violations + 1 WHERE id = 1;
END;

CREATE TRIGGER review_counts_after_violation_delete AFTER DELETE ON axiom_violations WHEN old.status = 'open' BEGIN
    UPDATE review_counts SET violations = violations - 1 WHERE id = 1;
END;

CREATE TRIGGER review_counts_after_violation_update AFTER UPDATE OF status ON axiom_violations
    WHEN (old.status = 'open') <> (new.status = 'open') BEGIN
    UPDATE review_counts SET violations = violations - (old.status = 'open') + (new.status = 'open') WHERE id = 1;
END;

CREATE TRIGGER review_counts_after_defect_insert AFTER INSERT ON ontology_defects WHEN new.status = 'open' BEGIN
    UPDATE review_counts SET defects = defects + 1 WHERE id = 1;
END;

CREATE TRIGGER review_counts_after_defect_delete AFTER DELETE ON ontology_defects WHEN old.status = 'open' BEGIN
    UPDATE review_counts SET defects = defects - 1 WHERE id = 1;
END;

CREATE TRIGGER review_counts_after_defect_update AFTER UPDATE OF status ON ontology_defects
    WHEN (old.status = 'open') <> (new.status = 'open') BEGIN
    UPDATE review_counts SET defects = defects - (old.status = 'open') + (new.status = 'open') WHERE id = 1;
END;

CREATE TRIGGER review_counts_after_merge_insert AFTER INSERT ON entity_merges WHEN new.reverted_at IS NULL BEGIN
    UPDATE review_counts SET merges = merges + 1 WHERE id = 1;
END;

CREATE TRIGGER review_counts_after_merge_delete AFTER DELETE ON entity_merges WHEN old.reverted_at IS NULL BEGIN
    UPDATE review_counts SET merges = merges - 1 WHERE id = 1;
END;

CREATE TRIGGER review_counts_after_merge_update AFTER UPDATE OF reverted_at ON entity_merges
    WHEN (old.reverted_at IS NULL) <> (new.reverted_at IS NULL) BEGIN
    UPDATE review_counts SET merges = merges - (old.reverted_at IS NULL) + (new.reverted_at IS NULL) WHERE id = 1;
END;
)sql";

// The unconfirmed queue's page reads fifty facts spread over the whole ledger, each on a page of its own
// in a large graph. Their index holds the few live facts without live evidence only, so it can carry all
// a page shows of them at little cost, and the page is read from the index without the facts' rows.
constexpr std::string_view k0030 = R"sql(
DROP INDEX facts_unconfirmed;
CREATE INDEX facts_unconfirmed ON facts (recorded_at DESC, id DESC, subject_id, predicate_id, object_id,
    object_value, valid_from, valid_to, confidence, invalidated_at, live_evidence)
    WHERE invalidated_at IS NULL AND live_evidence = 0;
)sql";

// The meeting storage figures of the privacy pane, kept as meetings, their segments and their cleaned
// texts come, change and go: summing every segment's text took seconds in a large store, under the
// store lock. The transcript figure counts characters, as length() does.
constexpr std::string_view k0031 = R"sql(
CREATE TABLE meeting_storage (
    id               INTEGER PRIMARY KEY NOT NULL CHECK (id = 1),
    meetings         INTEGER NOT NULL,
    audio_bytes      INTEGER NOT NULL,
    video_bytes      INTEGER NOT NULL,
    recorded_ms      INTEGER NOT NULL,
    transcript_chars INTEGER NOT NULL
) STRICT;

INSERT INTO meeting_storage (id, meetings, audio_bytes, video_bytes, recorded_ms, transcript_chars)
SELECT 1, count(*), coalesce(sum(audio_bytes), 0), coalesce(sum(video_bytes), 0), coalesce(sum(duration_ms), 0),
    (SELECT coalesce(sum(length(text)), 0) FROM meeting_segments)
    + (SELECT coalesce(sum(length(text)), 0) FROM meeting_segment_clean)
FROM meetings;

CREATE TRIGGER meeting_storage_after_meeting_insert AFTER INSERT ON meetings BEGIN
    UPDATE meeting_storage SET meetings = meetings + 1, audio_bytes = audio_bytes + new.audio_bytes,
        video_bytes = video_bytes + new.video_bytes, recorded_ms = recorded_ms + new.duration_ms WHERE id = 1;
END;

CREATE TRIGGER meeting_storage_after_meeting_delete AFTER DELETE ON meetings BEGIN
    UPDATE meeting_storage SET meetings = meetings - 1, audio_bytes = audio_bytes - old.audio_bytes,
        video_bytes = video_bytes - old.video_bytes, recorded_ms = recorded_ms - old.duration_ms WHERE id = 1;
END;

CREATE TRIGGER meeting_storage_after_meeting_update AFTER UPDATE OF audio_bytes, video_bytes, duration_ms ON meetings
BEGIN
    UPDATE meeting_storage SET audio_bytes = audio_bytes - old.audio_bytes + new.audio_bytes,
        video_bytes = video_bytes - old.video_bytes + new.video_bytes,
        recorded_ms = recorded_ms - old.duration_ms + new.duration_ms WHERE id = 1;
END;

CREATE TRIGGER meeting_storage_after_segment_insert AFTER INSERT ON meeting_segments BEGIN
    UPDATE meeting_storage SET transcript_chars = transcript_chars + length(new.text) WHERE id = 1;
END;

CREATE TRIGGER meeting_storage_after_segment_delete AFTER DELETE ON meeting_segments BEGIN
    UPDATE meeting_storage SET transcript_chars = transcript_chars - length(old.text) WHERE id = 1;
END;

CREATE TRIGGER meeting_storage_after_segment_update AFTER UPDATE OF text ON meeting_segments BEGIN
    UPDATE meeting_storage SET transcript_chars = transcript_chars - length(old.text) + length(new.text) WHERE id = 1;
END;

CREATE TRIGGER meeting_storage_after_clean_insert AFTER INSERT ON meeting_segment_clean BEGIN
    UPDATE meeting_storage SET transcript_chars = transcript_chars + length(new.text) WHERE id = 1;
END;

CREATE TRIGGER meeting_storage_after_clean_delete AFTER DELETE ON meeting_segment_clean BEGIN
    UPDATE meeting_storage SET transcript_chars = transcript_chars - length(old.text) WHERE id = 1;
END;

CREATE TRIGGER meeting_storage_after_clean_update AFTER UPDATE OF text ON meeting_segment_clean BEGIN
    UPDATE meeting_storage SET transcript_chars = transcript_chars - length(old.text) + length(new.text) WHERE id = 1;
END;
)sql";

// Meetings are recorded one after another, so a newer meeting's segments have higher ids than an older
// one's, and the transcript index read from the highest id down gives the hits newest meeting first.
// The meetings for which that does not hold are kept apart: one that got a segment after a newer
// meeting had one (the newest meeting, by start and then id, that got a segment in order is kept in
// meeting_segment_order; it only ever moves to a newer one), one that got a segment below the highest
// id, one whose start changed, and one whose segments were renumbered or moved to it. A meeting stays
// apart until it goes.
constexpr std::string_view k0032 = R"sql(
CREATE TABLE meeting_segments_displaced (
    meeting_id INTEGER PRIMARY KEY NOT NULL REFERENCES meetings(id) ON DELETE CASCADE
) STRICT;

CREATE TABLE meeting_segment_order (
    id         INTEGER PRIMARY KEY NOT NULL CHECK (id = 1),
    started_at TEXT,
    meeting_id INTEGER
) STRICT;

INSERT INTO meeting_segments_displaced (meeting_id)
SELECT meeting_id FROM (
    SELECT s.meeting_id, s.hi, min(s.lo) OVER (ORDER BY m.started_at DESC, m.id ROWS BETWEEN UNBOUNDED PRECEDING
        AND 1 PRECEDING) AS newer_lo
    FROM (SELECT meeting_id, min(id) AS lo, max(id) AS hi FROM meeting_segments GROUP BY meeting_id) s
    JOIN meetings m ON m.id = s.meeting_id)
WHERE hi > newer_lo;

INSERT INTO meeting_segment_order (id, started_at, meeting_id)
SELECT 1, (SELECT m.started_at FROM meetings m WHERE m.id = n.id), n.id FROM (SELECT (SELECT m.id FROM meetings m
    WHERE EXISTS (SELECT 1 FROM meeting_segments s WHERE s.meeting_id = m.id) AND m.id NOT IN (SELECT meeting_id FROM
    meeting_segments_displaced) ORDER BY m.started_at DESC, m.id LIMIT 1) AS id) n;

CREATE TRIGGER meeting_segments_displaced_after_insert AFTER INSERT ON meeting_segments
    WHEN NOT EXISTS (SELECT 1 FROM meeting_segments_displaced WHERE meeting_id = new.meeting_id)
BEGIN
    INSERT OR IGNORE INTO meeting_segments_displaced (meeting_id)
    SELECT m.id FROM meetings m, meeting_segment_order o WHERE m.id = new.meeting_id AND o.id = 1
       AND (new.id < (SELECT max(id) FROM meeting_segments) OR m.started_at < o.started_at
            OR (m.started_at = o.started_at AND m.id > o.meeting_id));
    UPDATE meeting_segment_order SET started_at = (SELECT started_at FROM meetings WHERE id = new.meeting_id),
        meeting_id = new.meeting_id
    WHERE id = 1 AND NOT EXISTS (SELECT 1 FROM meeting_segments_displaced WHERE meeting_id = new.meeting_id);
END;

CREATE TRIGGER meeting_segments_displaced_after_move AFTER UPDATE OF id, meeting_id ON meeting_segments
    WHEN old.meeting_id <> new.meeting_id OR old.id <> new.id
BEGIN
    INSERT OR IGNORE INTO meeting_segments_displaced (meeting_id) SELECT id FROM meetings WHERE id = new.meeting_id;
END;

CREATE TRIGGER meeting_segments_displaced_after_start AFTER UPDATE OF started_at ON meetings
    WHEN old.started_at IS NOT new.started_at AND EXISTS (SELECT 1 FROM meeting_segments WHERE meeting_id = new.id)
BEGIN
    INSERT OR IGNORE INTO meeting_segments_displaced (meeting_id) VALUES (new.id);
END;
)sql";

// The history's and the transcripts' indexes, made again from their tables with entries of their own
// for every prefix of one to three characters (a search box's last word is read as a prefix): without
// them the index gathered every match of every word with the prefix before a page's first row.
constexpr std::string_view k0033 = R"sql(
DROP TABLE history_fts;

CREATE VIRTUAL TABLE history_fts USING fts5(
    text,
    content = 'history',
    content_rowid = 'id',
    tokenize = 'unicode61 remove_diacritics 2',
    prefix = '1 2 3'
);

INSERT INTO history_fts (history_fts) VALUES ('rebuild');

DROP TABLE meeting_segments_fts;

CREATE VIRTUAL TABLE meeting_segments_fts USING fts5(
    text,
    content = 'meeting_segments',
    content_rowid = 'id',
    tokenize = 'unicode61 remove_diacritics 2',
    prefix = '1 2 3'
);

INSERT INTO meeting_segments_fts (meeting_segments_fts) VALUES ('rebuild');
)sql";

// Each entry gives the name, the SQL and the version, in that order. The entries stand in
// ascending order, and each version is one more than the entry's index. A new migration takes
// three changes here: its text above, a row at the end, and the size in the type. Forgetting to
// raise the size fails to compile, as there would be too many initialisers. Raising it without
// adding the row does compile, and leaves an empty last entry whose members have their default
// values.
constexpr std::array<Migration, 33> kMigrations{{
    {"0001_history", k0001, 1},
    {"0002_dictionary", k0002, 2},
    {"0003_snippets", k0003, 3},
    {"0004_notifications", k0004, 4},
    {"0005_profile", k0005, 5},
    {"0006_profile_event_kind", k0006, 6},
    {"0007_insights", k0007, 7},
    {"0008_meetings", k0008, 8},
    {"0009_dictation_audio", k0009, 9},
    {"0010_meeting_calendar", k0010, 10},
    {"0011_meeting_notes", k0011, 11},
    {"0012_meeting_polish", k0012, 12},
    {"0013_meeting_app", k0013, 13},
    {"0014_chats", k0014, 14},
    {"0015_chat_read", k0015, 15},
    {"0016_chat_scope", k0016, 16},
    {"0017_graph", k0017, 17},
    {"0018_graph_reasoning", k0018, 18},
    {"0019_graph_sweep", k0019, 19},
    {"0020_entity_merge_index", k0020, 20},
    {"0021_graph_view_indexes", k0021, 21},
    {"0022_fact_page_order", k0022, 22},
    {"0023_contested_fact_indexes", k0023, 23},
    {"0024_evidence_chunk_fact", k0024, 24},
    {"0025_history_app_counts", k0025, 25},
    {"0026_graph_kept_counts", k0026, 26},
    {"0027_ontology_import_pending", k0027, 27},
    {"0028_notification_meeting", k0028, 28},
    {"0029_review_counts", k0029, 29},
    {"0030_unconfirmed_covering_index", k0030, 30},
    {"0031_meeting_storage", k0031, 31},
    {"0032_meeting_segment_order", k0032, 32},
    {"0033_search_prefix_indexes", k0033, 33},
}};

}  // namespace

// The span points straight at the constant array, which has static storage, as do the string
// literals its views refer to. The result therefore stays valid for the whole run of the program,
// nothing is copied, and a caller may keep it. This function is the one way to the list from
// outside, since the array and the scripts are in an unnamed namespace. The entries come in
// ascending order of version, so a caller can apply them from front to back without sorting.
std::span<const Migration> migrations() { return kMigrations; }

}  // namespace kivo::store
