/*
 * Turns a chat question into search terms and gathers the stored text an answer may draw on.
 * analyze_chat_question runs first, and its ChatQuery then steers build_chat_context, which reads
 * the listed sources in order or hands over to build_overview_context when the list is empty. Both
 * append to the caller's ChatContext through the same block functions, so the order of calls is
 * the order of the pieces. Each block function adds one read item, while a meeting can add two
 * pieces, its outline and its transcript lines. Search scores are read as lower is better
 * throughout.
 */
#include "chat/context.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include <fmt/format.h>

#include "kivo/llm/notes.hpp"
#include "kivo/store/meeting_jobs.hpp"
#include "kivo/store/text.hpp"
#include "kivo/text/unicode.hpp"

namespace kivo::chat {

namespace uni = kivo::text::uni;

namespace {

// Words that carry no search value: grammar, chat verbs, names of the material itself such as
// "meeting" or "note", and period words that kPeriods and kRecency handle. "what did we decide
// about pricing?" keeps just "pricing". Entries are lower case, and the array size must equal the
// number of words, since a larger size would leave empty entries at the end.
constexpr std::array<std::string_view, 159> kStopWords = {
    "a",         "an",       "the",        "and",       "or",        "but",       "if",        "then",       "so",
    "of",        "to",       "in",         "on",        "at",        "for",       "from",      "by",         "with",
    "about",     "as",       "into",       "over",      "after",     "before",    "is",        "are",        "was",
    "were",      "be",       "been",       "being",     "am",        "do",        "does",      "did",        "have",
    "has",       "had",      "can",        "could",     "would",     "should",    "will",      "shall",      "may",
    "might",     "must",     "what",       "which",     "who",       "whom",      "whose",     "when",       "where",
    "why",       "how",      "this",       "that",      "these",     "those",     "it",        "its",        "i",
    "me",        "my",       "mine",       "we",        "us",        "our",       "you",       "your",       "he",
    "she",       "they",     "them",       "their",     "there",     "here",      "any",       "all",        "some",
    "each",      "every",    "no",         "not",       "yes",       "please",    "tell",      "say",        "said",
    "says",      "talk",     "talked",     "talking",   "discuss",   "discussed", "mention",   "mentioned",  "decide",
    "decided",   "happen",   "happened",   "call",      "meeting",   "meetings",  "dictation", "dictations", "dictate",
    "dictated",  "note",     "notes",      "summarise", "summarize", "summary",   "give",      "list",       "show",
    "find",      "again",    "just",       "also",      "very",      "much",      "more",      "most",       "still",
    "than",      "up",       "out",        "get",       "got",       "one",       "two",       "thing",      "things",
    "something", "anything", "everything", "know",      "want",      "need",      "like",      "make",       "made",
    "go",        "went",     "going",      "last",      "latest",    "recent",    "today",     "yesterday",  "week",
    "month",     "year",     "past",       "ago",       "day",       "days"};

// A phrase looked for anywhere in the lowered question, and how many days back from now it
// reaches.
struct Period {
  std::string_view phrase;
  int days;
};
// The days are rolling windows, not calendar bounds: "today" means the past 24 hours. "last week"
// reaches 14 days and "last month" 62, so that the whole previous week or month is covered
// whatever the current day is.
constexpr std::array<Period, 9> kPeriods = {{{"today", 1},
                                             {"yesterday", 2},
                                             {"this week", 7},
                                             {"past week", 7},
                                             {"last week", 14},
                                             {"this month", 31},
                                             {"past month", 31},
                                             {"last month", 62},
                                             {"this year", 366}}};
// A hit sets ChatQuery::newest, which changes how matching meetings are ordered in the overview
// and sets no period. The space in "last " keeps words such as "lasting" from counting.
constexpr std::array<std::string_view, 11> kRecency = {"latest",      "last ",     "recent",   "yesterday",
                                                       "today",       "this call", "the call", "this meeting",
                                                       "the meeting", "this week", "newest"};

// Compares bytes exactly, so the word has to be lowered before the call.
bool is_stop_word(std::string_view w) { return std::find(kStopWords.begin(), kStopWords.end(), w) != kStopWords.end(); }

std::string trimmed(std::string_view s) { return std::string(trim_unicode_space(s)); }

// Formats Unix seconds in the layout of the stored time stamps. 90061 is one day and 3661 seconds,
// which gives "1970-01-02 01:01:01". The seconds must not be negative, because the division would
// then round toward zero and leave a negative remainder; analyze_chat_question clamps to 0 for
// this.
std::string utc_text(std::int64_t secs) {
  const auto days = std::chrono::sys_days{} + std::chrono::days(secs / 86400);
  const std::chrono::year_month_day ymd(days);
  const auto rem = secs % 86400;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), rem / 3600, rem / 60 % 60,
                     rem % 60);
}

// Plain text comparison is enough because both stamps run from year to second with zero-padded
// fields, so alphabetical order is time order. Without a period everything passes.
bool not_before(std::string_view stamp, const std::optional<std::string>& since) { return !since || stamp >= *since; }

// A title of nothing but white space counts as no title.
std::string meeting_title(const store::MeetingRow& m) {
  if (m.title) {
    auto t = trimmed(*m.title);
    if (!t.empty()) return t;
  }
  return "Untitled meeting";
}

// An empty list adds nothing, not even its name, so an outline has no bare headings.
void section(std::vector<std::string>& lines, std::string_view name, const std::vector<std::string>& entries) {
  if (entries.empty()) return;
  lines.push_back(std::string(name) + ":");
  for (const auto& e : entries) lines.push_back("- " + e);
}

std::string join(const std::vector<std::string>& lines, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += sep;
    out += lines[i];
  }
  return out;
}

// Takes the hits by value to move them out. Hits of one meeting keep their relative order, and the
// map runs by ascending meeting id.
std::map<std::int64_t, std::vector<store::MeetingSegmentHit>> group_hits(std::vector<store::MeetingSegmentHit> hits) {
  std::map<std::int64_t, std::vector<store::MeetingSegmentHit>> out;
  for (auto& h : hits) out[h.meeting_id].push_back(std::move(h));
  return out;
}

}  // namespace

std::string serialize_read_items(const std::vector<ReadItem>& items) {
  JsonWriter w;
  write_field_value(w, items);
  return std::move(w).finish().value_or("[]");  // no path in an item, the one value the writer refuses
}

// "2024-05-01 09:30:12" becomes "2024-05-01 09:30 UTC". A stamp shorter than 16 characters is kept
// whole.
std::string short_utc_stamp(std::string_view stamp) {
  // Whole characters: a stamp is ASCII as SQLite writes it, but a hand-edited one need not be.
  std::size_t pos = 0, n = 0;
  while (pos < stamp.size() && n < 16) {
    uni::next(stamp, pos);
    ++n;
  }
  return std::string(stamp.substr(0, pos)) + " UTC";
}

std::string format_meeting_length(std::int64_t ms) {
  // Adding half a minute turns the integer divisions below into rounding to the nearest minute.
  // Negative lengths count as 0.
  const std::int64_t b = std::max<std::int64_t>(ms, 0) + 30000;
  if (b < 60000) return "under a minute";
  // 3570000 ms is 59.5 minutes, the first length that rounds to a full hour. One millisecond less
  // still gives "59 min", so "60 min" cannot appear. 5400000 ms goes on to the last line as "1 h
  // 30 min".
  if (ms < 3570000) return fmt::format("{} min", b / 60000);
  const auto h = b / 3600000, m = (b / 60000) % 60;
  if (m == 0) return fmt::format("{} h", h);
  return fmt::format("{} h {} min", h, m);
}

// Rebuilds the text with single spaces between words, then enforces the character limit. The
// ellipsis marks a cut by characters; stopping at the word limit adds none.
std::string clip_to_words(std::string_view text, std::size_t words, std::size_t chars) {
  std::string out;
  // count follows the length of out in characters, joining spaces included, while pos and end are
  // byte offsets.
  std::size_t taken = 0, count = 0, pos = 0;
  while (pos < text.size() && taken < words) {
    // Skip white space, then take one word.
    std::size_t start = pos;
    while (start < text.size()) {
      std::size_t p = start;
      if (!uni::is_white_space(uni::next(text, p))) break;
      start = p;
    }
    // Nothing but white space was left, so there is no further word to take.
    if (start >= text.size()) break;
    std::size_t end = start;
    while (end < text.size()) {
      std::size_t p = end;
      if (uni::is_white_space(uni::next(text, p))) break;
      end = p;
    }
    if (!out.empty()) {
      out.push_back(' ');
      ++count;
    }
    const auto word = text.substr(start, end - start);
    out += word;
    count += uni::scalar_count(word);
    ++taken;
    pos = end;
    // The limit is already passed, so more words would be cut off again below. This keeps the work
    // small on a long text.
    if (count > chars) break;
  }
  if (uni::scalar_count(out) > chars) {
    std::string cut;
    std::size_t p = 0, n = 0;
    // Stops one character short to leave room for the ellipsis: with a limit of 48, at most 47
    // characters are copied. Stepping by whole characters keeps a multi-byte one from being split.
    while (p < out.size() && n + 1 < chars) {
      std::size_t q = p;
      uni::next(out, q);
      cut.append(out, p, q - p);
      p = q;
      ++n;
    }
    // Trailing white space goes before the ellipsis.
    std::string_view v = cut;
    while (!v.empty()) {
      std::size_t q = v.size();
      const auto c = uni::prev(v, q);
      if (!uni::is_white_space(c)) break;
      v = v.substr(0, q);
    }
    out = std::string(v) + "\xE2\x80\xA6";
  }
  if (out.empty()) return "(empty)";
  return out;
}

// Keywords and the full-text query come from the split words, while period and recency are looked
// up as phrases in the whole lowered question, because the stop words remove terms such as "today"
// and "week".
ChatQuery analyze_chat_question(std::string_view question, std::chrono::system_clock::time_point now) {
  ChatQuery q;
  // Keywords: split at every character that is not alphanumeric, lowered, stop words and repeats out.
  std::string piece;
  std::vector<std::string> pieces;
  for (std::size_t pos = 0; pos < question.size();) {
    const auto c = uni::next(question, pos);
    if (uni::is_alphanumeric(c)) {
      uni::append(piece, c);
    } else {
      // Neighbouring separators push empty pieces, which the length test below drops. The move
      // leaves piece unspecified, hence the clear.
      pieces.push_back(std::move(piece));
      piece.clear();
    }
  }
  pieces.push_back(std::move(piece));
  for (const auto& p : pieces) {
    // Twelve keywords at most, the first ones in the question.
    if (q.keywords.size() == 12) break;
    auto w = uni::lower_full(p);
    // The length is in bytes, so the "s" left over from "what's" is dropped but a single accented
    // letter stays.
    if (w.size() < 2 || is_stop_word(w)) continue;
    if (std::find(q.keywords.begin(), q.keywords.end(), w) != q.keywords.end()) continue;
    q.keywords.push_back(std::move(w));
  }
  q.fts_query = store::fts_or_query(q.keywords);

  const auto lower = uni::lower_full(question);
  q.newest = std::any_of(kRecency.begin(), kRecency.end(),
                         [&](std::string_view p) { return lower.find(p) != std::string::npos; });
  // The longest period named wins: "today or last week" gives 14 days. Zero means no period was
  // named, and since stays unset.
  int days = 0;
  for (const auto& p : kPeriods)
    if (lower.find(p.phrase) != std::string::npos) days = std::max(days, p.days);
  if (days > 0) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // The clamp keeps a clock set near 1970 from giving a negative time.
    q.since = utc_text(std::max<std::int64_t>(secs - static_cast<std::int64_t>(days) * 86400, 0));
  }
  return q;
}

// Adds the outline when ready notes can be read, then a choice of transcript lines. hits has three
// states: nullopt when no search stands behind the call, an empty list when the search found
// nothing here, and a list of matches. spread asks for lines from the whole meeting in addition to
// any around the matches.
void build_meeting_context(const store::Connection& db, const store::MeetingRow& meeting,
                           const std::optional<std::vector<store::MeetingSegmentHit>>& hits, bool spread,
                           ChatContext& out) {
  const auto title = meeting_title(meeting);
  const auto header = fmt::format("Meeting \"{}\" on {}, {}", title, short_utc_stamp(meeting.started_at),
                                  format_meeting_length(meeting.duration_ms));
  bool outline = false;
  if (auto row = store::get_meeting_notes(db, meeting.id); row && *row) {
    const auto& r = **row;
    if (r.state == store::MeetingJobState::ready && r.json) {
      if (auto notes = llm::deserialize_notes(*r.json)) {
        // Set after the notes have been parsed, so notes that are not ready or cannot be read
        // leave the meeting to its transcript.
        outline = true;
        std::vector<std::string> lines;
        if (auto s = trimmed(notes->summary); !s.empty()) lines.push_back("Summary: " + s);
        section(lines, "Topics", notes->topics);
        section(lines, "Decisions", notes->decisions);
        if (!notes->action_items.empty()) {
          lines.push_back("Action items:");
          for (const auto& a : notes->action_items) {
            const char* owner = a.owner == llm::ActionOwner::you    ? "mic"
                                : a.owner == llm::ActionOwner::them ? "speaker"
                                                                    : "someone";
            lines.push_back(fmt::format("- {}: {}{}", owner, a.task, a.due ? " (by " + *a.due + ")" : ""));
          }
        }
        section(lines, "Open questions", notes->open_questions);
        section(lines, "Follow-ups", notes->follow_ups);
        out.pieces.push_back({header + " \xE2\x80\x94 outline", join(lines, "\n")});
      }
    }
  }
  std::vector<store::MeetingSegment> segments;
  if (auto s = store::list_meeting_segments(db, meeting.id)) segments = std::move(*s);
  const std::size_t n = segments.size();
  // Positions in segments, not segment ids. The set merges overlapping neighbours and puts the
  // lines back into meeting order.
  std::set<std::size_t> selected;
  if (hits) {
    auto sorted = *hits;
    // Lowest score first, so the resize keeps the eight best hits. The sort works on a copy, as
    // hits is const.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.score < b.score; });
    if (sorted.size() > 8) sorted.resize(8);
    for (const auto& h : sorted) {
      auto it = std::find_if(segments.begin(), segments.end(), [&](const auto& s) { return s.id == h.segment.id; });
      // A hit whose segment is not in the list that was read is skipped.
      if (it == segments.end()) continue;
      const auto p = static_cast<std::size_t>(it - segments.begin());
      // Each hit brings the line before and after it for context: a hit at position 5 selects 4, 5
      // and 6. Eight hits give at most 24 lines, and the ends of the transcript are guarded.
      selected.insert(p == 0 ? 0 : p - 1);
      selected.insert(p);
      if (p + 1 < n) selected.insert(p + 1);
    }
  }
  // Without an outline or any hit the meeting would have nothing to show, so lines are then spread
  // even when the caller did not ask.
  if (spread || (selected.empty() && !outline)) {
    // Forty evenly spaced lines stand for a long meeting: with 100 segments the positions are 0,
    // 2, 5, 7 and so on up to 97. Above 40 segments the step is larger than one, so no position
    // repeats.
    if (n > 40)
      for (std::size_t i = 0; i < 40; ++i) selected.insert(i * n / 40);
    else
      for (std::size_t i = 0; i < n; ++i) selected.insert(i);
  }
  const std::vector<std::size_t> positions(selected.begin(), selected.end());
  const auto k = positions.size();
  if (k > 0) {
    const auto lines = store::collect_meeting_segment_lines(segments, positions);
    const bool spread_heading = !hits || spread;
    out.pieces.push_back({header + " \xE2\x80\x94 " +
                              (spread_heading ? "transcript, lines spread over the meeting"
                                              : "transcript lines that match the question"),
                          join(lines, "\n")});
  } else if (!outline) {
    out.pieces.push_back({header, "The transcript is empty."});
  }
  // Says how much was read, for example "outline + 24 lines". k counts the lines after merging,
  // not the hits.
  std::string detail = outline && k > 0 ? fmt::format("outline + {} lines", k)
                       : outline        ? std::string("outline")
                       : k > 0          ? fmt::format("{} lines", k)
                                        : std::string("empty");
  out.read.push_back({"meeting", meeting.id, title, std::move(detail)});
}

// The piece carries the full text; the read item's label is cut to 8 words and 48 characters.
void format_dictation_lines(const store::HistoryEntry& entry, ChatContext& out) {
  out.pieces.push_back({fmt::format("Dictation on {}{}", short_utc_stamp(entry.created_at),
                                    entry.target_app ? ", typed into " + *entry.target_app : ""),
                        entry.text});
  out.read.push_back({"dictation", entry.id, clip_to_words(entry.text, 8, 48), short_utc_stamp(entry.created_at)});
}

void format_note_lines(const store::NoteRecord& note, ChatContext& out) {
  auto title = trimmed(note.title);
  if (title.empty()) title = "Untitled";
  out.pieces.push_back(
      {fmt::format("Note \"{}\", last edited {}", title, short_utc_stamp(note.updated_at)), note.body});
  out.read.push_back({"note", note.id, title, "whole"});
}

// The piece tells the reader of the context that a source existed, so its absence is stated and
// not silent. The read item keeps the source's id and is marked "missing".
void describe_deleted_sources(std::string_view kind, std::int64_t ref_id, ChatContext& out) {
  const auto heading = fmt::format("A deleted {}", kind);
  out.pieces.push_back(
      {heading, fmt::format("This {} was deleted from this computer. Its text is not available.", kind)});
  out.read.push_back({std::string(kind), ref_id, heading, "missing"});
}

void build_chat_context(const store::Connection& db, const ChatQuery& query,
                        const std::vector<store::ChatSourceRef>& sources, store::ChatScope scope, ChatContext& out) {
  if (sources.empty()) {
    build_overview_context(db, query, scope, out);
    return;
  }
  // One search covers every meeting, and each meeting source below picks out its own group.
  // Without a query the map stays empty and each meeting is shown by spread lines.
  std::map<std::int64_t, std::vector<store::MeetingSegmentHit>> groups;
  if (query.fts_query)
    if (auto hits = store::search_meeting_segments(db, *query.fts_query, 160)) groups = group_hits(std::move(*hits));
  for (const auto& src : sources) {
    switch (src.kind) {
      case store::ChatSourceKind::dictation:
        if (auto e = store::get_history_entry(db, src.ref_id); e && *e)
          format_dictation_lines(**e, out);
        else
          describe_deleted_sources("dictation", src.ref_id, out);
        break;
      case store::ChatSourceKind::meeting:
        if (auto m = store::get_meeting(db, src.ref_id); m && *m) {
          std::vector<store::MeetingSegmentHit> mine;
          if (auto it = groups.find(src.ref_id); it != groups.end()) {
            mine = std::move(it->second);
            groups.erase(it);
          }
          // Has to be worked out before mine is moved in the next call. A meeting the user
          // attached is shown even when no line of it matches.
          const bool spread = mine.empty();
          build_meeting_context(db, **m, std::move(mine), spread, out);
        } else {
          describe_deleted_sources("meeting", src.ref_id, out);
        }
        break;
      case store::ChatSourceKind::note:
        if (auto n = store::read_note(db, src.ref_id); n && *n)
          format_note_lines(**n, out);
        else
          describe_deleted_sources("note", src.ref_id, out);
        break;
    }
  }
}

// Starts with counts and the newest meetings, then adds the best matches for each kind in scope.
// The newest material is added in place of matches when the search brings none.
void build_overview_context(const store::Connection& db, const ChatQuery& query, store::ChatScope scope,
                            ChatContext& out) {
  using S = store::ChatScope;
  const bool meetings_in = scope == S::all || scope == S::meetings;
  const bool dictations_in = scope == S::all || scope == S::dictations;
  const bool notes_in = scope == S::all || scope == S::notes;

  // Meetings that are not being recorded and lie within the period, out of the first 200. The
  // page's order is kept, and the "Newest meetings" list and the fallback below both take from the
  // front, so they depend on that order.
  std::vector<store::MeetingRow> selected;
  if (auto page = store::list_meetings_page(db, store::MeetingPage{std::nullopt, 200}))
    for (auto& m : *page)
      if (m.state != "recording" && not_before(m.started_at, query.since)) selected.push_back(std::move(m));
  const auto dictation_total = store::count_history(db).value_or(0);
  const auto note_total = store::count_notes(db).value_or(0);

  std::vector<std::string> parts;
  if (meetings_in)
    parts.push_back(
        fmt::format("{} recorded meetings{}", selected.size(), query.since ? " in the period asked about" : ""));
  if (dictations_in) parts.push_back(fmt::format("{} dictations", dictation_total));
  if (notes_in) parts.push_back(fmt::format("{} notes", note_total));
  std::vector<std::string> lines{join(parts, ", ") + "."};
  if (meetings_in && !selected.empty()) {
    lines.push_back("Newest meetings:");
    for (std::size_t i = 0; i < selected.size() && i < 6; ++i)
      lines.push_back(fmt::format("- {} on {}, {}", meeting_title(selected[i]), short_utc_stamp(selected[i].started_at),
                                  format_meeting_length(selected[i].duration_ms)));
  }
  const char* heading = scope == S::all          ? "What is on this computer"
                        : scope == S::meetings   ? "The recorded meetings on this computer"
                        : scope == S::dictations ? "The dictations on this computer"
                                                 : "The notes on this computer";
  out.pieces.push_back({heading, join(lines, "\n")});
  // The overview stands for no single record, so its id is 0.
  out.read.push_back({"overview", 0, "Overview", join(parts, ", ")});

  // Set by any block added from a search. It decides whether the fallback at the end runs.
  bool added = false;
  if (query.fts_query) {
    const auto& fts = *query.fts_query;
    std::set<std::int64_t> added_meetings;
    // Returns a pointer into selected, which must therefore not change while the pointers are in
    // use.
    auto is_selected = [&](std::int64_t id) -> const store::MeetingRow* {
      for (const auto& m : selected)
        if (m.id == id) return &m;
      return nullptr;
    };
    if (meetings_in) {
      std::vector<store::MeetingSegmentHit> hits;
      if (auto h = store::search_meeting_segments(db, fts, 80)) hits = std::move(*h);
      // Done before ranking, so that meetings outside the period or still recording take none of
      // the three places. It also means is_selected cannot return null for the ids ranked below.
      std::erase_if(hits, [&](const auto& h) { return !is_selected(h.meeting_id); });
      auto groups = group_hits(std::move(hits));
      struct Scored {
        std::int64_t id;
        double score;
      };
      std::vector<Scored> order;
      for (const auto& [id, list] : groups) {
        double score = 0;
        // Each hit counts 1 plus a tenth of its strength, so several hits tend to beat one strong
        // hit: three at -2 give 3.6, one at -20 gives 3.
        for (const auto& h : list) score += std::max(-h.score, 0.0) * 0.1 + 1;
        order.push_back({id, score});
      }
      std::stable_sort(order.begin(), order.end(), [&](const Scored& a, const Scored& b) {
        // For a question about recent things the higher id, taken as the newer meeting, goes first
        // and the score is ignored.
        return query.newest ? a.id > b.id : a.score > b.score;
      });
      for (std::size_t i = 0; i < order.size() && i < 3; ++i) {
        build_meeting_context(db, *is_selected(order[i].id), groups[order[i].id], false, out);
        added_meetings.insert(order[i].id);
        added = true;
      }
      // Up to two more meetings come in through their notes, for words that stand in an outline
      // but were not found in the transcript. Keywords are lower case, so the notes are lowered
      // too and searched for substrings.
      if (auto ready = store::list_ready_meeting_notes(db)) {
        int by_notes = 0;
        for (const auto& [id, json] : *ready) {
          if (by_notes == 2) break;
          const auto* m = is_selected(id);
          if (!m || added_meetings.contains(id)) continue;
          const auto lowered = uni::lower_full(json);
          if (std::none_of(query.keywords.begin(), query.keywords.end(),
                           [&](const std::string& k) { return lowered.find(k) != std::string::npos; }))
            continue;
          // An empty hit list without spread gives the outline alone; transcript lines join in
          // just when the outline cannot be built.
          build_meeting_context(db, *m, std::vector<store::MeetingSegmentHit>{}, false, out);
          added_meetings.insert(id);
          ++by_notes;
          added = true;
        }
      }
    }
    if (dictations_in) {
      // A chat limited to one kind gets more of it, as no other kind shares the room.
      const std::size_t cap = scope == S::dictations ? 12 : 8;
      if (auto hits = store::search_history_ranked(db, fts, 200)) {
        std::size_t taken = 0;
        for (const auto& e : *hits) {
          if (taken == cap) break;
          // Skipped entries do not count toward the cap, so older matches cannot crowd out those
          // of the period.
          if (!not_before(e.created_at, query.since)) continue;
          format_dictation_lines(e, out);
          ++taken;
          added = true;
        }
      }
    }
    if (notes_in) {
      const std::size_t cap = scope == S::notes ? 5 : 3;
      if (auto hits = store::search_notes_ranked(db, fts, 200)) {
        std::size_t taken = 0;
        for (const auto& n : *hits) {
          if (taken == cap) break;
          if (!not_before(n.updated_at, query.since)) continue;
          format_note_lines(n, out);
          ++taken;
          added = true;
        }
      }
    }
  }
  // One match of any kind is enough to leave out the newest material.
  if (added) return;
  // No search stands behind this block, so it gets nullopt, and the lines are spread over the
  // newest meeting.
  if (meetings_in && !selected.empty()) build_meeting_context(db, selected.front(), std::nullopt, true, out);
  if (dictations_in) {
    // Smaller than the cap for matches when all kinds are in scope, since this text was not chosen
    // by the question's words.
    const std::size_t cap = scope == S::dictations ? 12 : 5;
    if (auto page = store::list_history_page(db, store::HistoryPageRequest{std::nullopt, 200})) {
      std::size_t taken = 0;
      for (const auto& e : page->entries) {
        if (taken == cap) break;
        if (!not_before(e.created_at, query.since)) continue;
        format_dictation_lines(e, out);
        ++taken;
      }
    }
  }
  if (notes_in) {
    const std::size_t cap = scope == S::notes ? 5 : 2;
    if (auto list = store::list_notes_recent_full(db, 200)) {
      std::size_t taken = 0;
      for (const auto& n : *list) {
        if (taken == cap) break;
        if (!not_before(n.updated_at, query.since)) continue;
        format_note_lines(n, out);
        ++taken;
      }
    }
  }
}

}  // namespace kivo::chat
