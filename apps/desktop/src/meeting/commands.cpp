/*
 * Binds the meeting commands of the desktop app to the ipc registry and carries them out against
 * the store, the recorder, the settings and the calendar. A call passes from the bound lambda,
 * which resolves the shared context and reads the arguments into a record, to a command body,
 * which turns a result or an error text into an Answer. Bodies that read the store hold its lock
 * for the query or step and mostly build the answer after letting go. Settings are checked in full
 * before they are replaced, and a feed trial may answer later from a thread of its own.
 */
#include "meeting/commands.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>

#include "kivo/audio/loopback.hpp"
#include "kivo/core/app_tables.hpp"
#include "kivo/core/log.hpp"
#include "kivo/core/retention.hpp"
#include "kivo/core/settings_file.hpp"
#include "kivo/core/utf8.hpp"
#include "kivo/ipc/records.hpp"
#include "kivo/ipc/writer.hpp"
#include "kivo/meeting/media.hpp"
#include "kivo/meeting/recorder.hpp"
#include "kivo/meeting/retention.hpp"
#include "kivo/store/meetings.hpp"
#include "kivo/store/paths.hpp"

namespace kivo::desktop {
// The `options` argument of `set_meeting_options` as it travels: retention windows as their texts.
struct MeetingOptionsArg {
  bool keep_audio = false;
  std::string audio_retention = "7d";
  std::string video_retention = "7d";
  std::string transcript_retention = "90d";
  // Travels as free text; set_meeting_options refuses what audio::parse_loopback_role does not
  // know, so a value in this struct is not yet a checked one. The same holds for detect_calls and
  // parse_detect_calls.
  std::string loopback_role = "communications";
  std::string loopback_device = "auto";
  bool allow_software_video_encoder = false;
  std::string detect_calls = "off";
  std::vector<std::string> calendar_feeds;
  bool auto_stop = true;
  bool notes_auto = false;
  bool polish_auto = false;
};
// Each describe hands a visitor the record's name and then its fields, each under the name it
// travels by. A field added to a struct has to be added to its describe as well, since a visitor
// sees only what is listed there; renaming the text changes the name callers use, while renaming
// the member does not.
template <class F>
void describe(F& f, MeetingOptionsArg& m) {
  f.record("MeetingOptions");
  f("keep_audio", m.keep_audio);
  f("audio_retention", m.audio_retention);
  f("video_retention", m.video_retention);
  f("transcript_retention", m.transcript_retention);
  f("loopback_role", m.loopback_role);
  f("loopback_device", m.loopback_device);
  f("allow_software_video_encoder", m.allow_software_video_encoder);
  f("detect_calls", m.detect_calls);
  f("calendar_feeds", m.calendar_feeds);
  f("auto_stop", m.auto_stop);
  f("notes_auto", m.notes_auto);
  f("polish_auto", m.polish_auto);
}
}  // namespace kivo::desktop

namespace kivo::desktop {

namespace {

using ipc::Answer;
using ipc::Call;
using ipc::JsonWriter;

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "kivo_desktop_lib::meeting";

Answer state_answer(const meeting::MeetingState& s) { return ipc::answer_value(s); }

// The recording notice as acknowledged, and whether that wording is the current one.
struct ConsentView {
  std::string acknowledged_at;
  std::string app_version;
  std::int64_t text_version = 0;
  // Empty when the notice was acknowledged without the screen part: acknowledge_meeting_consent
  // passes a version here only when its screen flag is set.
  std::optional<std::int64_t> screen_text_version;
  bool current = false;
};
template <class F>
void describe(F& f, ConsentView& c) {
  f.record("ConsentView");
  f("acknowledged_at", c.acknowledged_at);
  f("app_version", c.app_version);
  f("text_version", c.text_version);
  f("screen_text_version", c.screen_text_version);
  f("current", c.current);
}
ConsentView consent_view(const store::MeetingConsent& c) {
  // Whether the consent is current is worked out on every read, not taken from a stored field, so
  // an acknowledgement can stop being current without its row changing.
  return {c.acknowledged_at, c.app_version, c.text_version, c.screen_text_version, store::consent_is_current(c)};
}

// One meeting in the list, with what the player and the review need.
struct MeetingListItem {
  std::int64_t id = 0;
  std::optional<std::string> title;
  std::string started_at;
  std::optional<std::string> ended_at;
  std::int64_t duration_ms = 0;
  std::string state;
  std::int64_t segments = 0;
  std::int64_t gaps = 0;
  // True when the row names an audio folder; the disk is not consulted, so it does not promise
  // that a file is there. has_video follows the same rule.
  bool has_audio = false;
  bool has_video = false;
  std::int64_t audio_bytes = 0;
  std::int64_t video_bytes = 0;
  std::optional<std::string> review_file;
  std::optional<std::string> audio_file;
  std::int64_t video_fps = 0;
  std::int64_t video_width = 0;
  std::int64_t video_height = 0;
  std::vector<std::string> attendees;
  std::optional<std::string> app;
};
template <class F>
void describe(F& f, MeetingListItem& m) {
  f.record("MeetingListItem");
  f("id", m.id);
  f("title", m.title);
  f("started_at", m.started_at);
  f("ended_at", m.ended_at);
  f("duration_ms", m.duration_ms);
  f("state", m.state);
  f("segments", m.segments);
  f("gaps", m.gaps);
  f("has_audio", m.has_audio);
  f("has_video", m.has_video);
  f("audio_bytes", m.audio_bytes);
  f("video_bytes", m.video_bytes);
  f("review_file", m.review_file);
  f("audio_file", m.audio_file);
  f("video_fps", m.video_fps);
  f("video_width", m.video_width);
  f("video_height", m.video_height);
  f("attendees", m.attendees);
  f("app", m.app);
}

// One line of a transcript: the words as heard, and the readable form where one was written.
struct TranscriptSegment {
  std::int64_t id = 0;
  std::string speaker;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string text;
  std::optional<std::string> clean_text;
  std::optional<std::string> clean_kept;
};
template <class F>
void describe(F& f, TranscriptSegment& l) {
  f.record("TranscriptSegment");
  f("id", l.id);
  f("speaker", l.speaker);
  f("start_ms", l.start_ms);
  f("end_ms", l.end_ms);
  f("text", l.text);
  f("clean_text", l.clean_text);
  f("clean_kept", l.clean_kept);
}

// A transcript line that matched a search, with its meeting.
struct TranscriptSearchHit {
  std::int64_t meeting_id = 0;
  std::optional<std::string> meeting_title;
  std::string started_at;
  TranscriptSegment segment;
};
template <class F>
void describe(F& f, TranscriptSearchHit& h) {
  f.record("TranscriptSearchHit");
  f("meeting_id", h.meeting_id);
  f("meeting_title", h.meeting_title);
  f("started_at", h.started_at);
  f("segment", h.segment);
}

// A feed tried out: how many events it yields over the poll's window, and the next to begin.
struct FeedTrial {
  // Counts everything the feed yielded for the window, all-day events and those already begun
  // included, so it can be above zero while next is empty.
  std::uint64_t events = 0;
  std::optional<calendar::UpcomingEvent> next;
};
template <class F>
void describe(F& f, FeedTrial& t) {
  f.record("FeedTrial");
  f("events", t.events);
  f("next", t.next);
}

// The stored attendee text split at commas, trimmed, empty pieces dropped.
std::vector<std::string> attendee_list(const std::optional<std::string>& text) {
  std::vector<std::string> out;
  if (!text) return out;
  std::string_view rest = *text;
  for (;;) {
    // Without a comma, find gives npos and substr takes the whole rest, so the last piece goes
    // through the same trim and test as the others. The text "a, ,b" gives the pieces "a", "" and
    // "b", and the list becomes a and b.
    const auto comma = rest.find(',');
    const auto piece = trim_unicode_space(rest.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

// The file the player plays: the stereo copy, or where it could not be made (a disk that was full
// at the finish) the microphone's channel file.
std::optional<std::string> audio_file(const store::MeetingRow& r, const fs::path& data_dir) {
  // A meeting without an audio folder has nothing to play, which the caller sees as an empty
  // optional, not as an empty path.
  if (!r.audio_dir) return std::nullopt;
  const std::string stereo = *r.audio_dir + "/recording.wav";
  if (auto dir = store::resolve_stored_path(data_dir, *r.audio_dir)) {
    // The overloads taking an error code report a failed lookup as false and do not throw, so one
    // unreadable folder cannot break the whole meeting list.
    std::error_code ec;
    if (!fs::exists(*dir / "recording.wav", ec) && fs::exists(*dir / "mic.wav", ec)) return *r.audio_dir + "/mic.wav";
  }
  // Also the answer when the folder does not resolve or holds neither file, so a path from here is
  // no proof that the file exists. Like the stored folder it is built on, it is the row's text and
  // not the resolved path.
  return stereo;
}

MeetingListItem list_item(const store::MeetingRow& r, const fs::path& data_dir) {
  // The values are matched to MeetingListItem by position. Neighbours of one type, such as
  // segments and gaps or the two byte counts, would change places without a compile error, so a
  // field added or moved there must be added or moved here too. Because of audio_file this looks
  // at the disk for each row that has an audio folder.
  return {r.id,
          r.title,
          r.started_at,
          r.ended_at,
          r.duration_ms,
          r.state,
          r.segments,
          r.gaps,
          r.audio_dir.has_value(),
          r.video_dir.has_value(),
          r.audio_bytes,
          r.video_bytes,
          r.review_file,
          audio_file(r, data_dir),
          r.video_fps,
          r.video_width,
          r.video_height,
          attendee_list(r.attendees),
          r.app};
}

// The storage totals under their own hold of the store lock.
Answer storage_stats(const MeetingCommandContext& c) {
  // The lambda bounds the lock: db is released when it returns, before the answer is written.
  // Since the lock is taken here, a command lets go of its own hold before it ends with this call.
  store::StoreResult<store::MeetingStorageTotals> t = [&] {
    auto db = c.services.store.lock();
    return store::meeting_storage_totals(*db);
  }();
  if (!t) return std::unexpected(t.error().message());
  return ipc::answer_value(*t);
}

// The local check of a calendar feed address; the calendar normalises it again on every poll.
std::optional<std::string> feed_error(std::string_view feed) {
  // An empty optional means the address is accepted and a text is the refusal. Spaces around the
  // address are ignored for the check only; the caller keeps the text as it was typed.
  const auto t = trim_unicode_space(feed);
  if (t.starts_with("webcal://") || t.starts_with("https://")) return std::nullopt;
  return std::string("the feed address must start with https://");
}

// A feed address as a refusal quotes it: its user, its password and the query values that look like
// keys or tokens (by their name, or a long mix of letters and digits) hidden.
bool secret_name(std::string_view name) {
  std::string lower(name);
  // std::tolower is undefined for a negative value, which a plain char holding a non-ASCII byte
  // can be, hence the step through unsigned char.
  for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // The words are looked for anywhere in the name, so apikey and access_token both count, and so
  // does design, because it contains sig.
  for (const char* word : {"key", "token", "secret", "pass", "auth", "sig", "session", "private"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

// Judges a value by its look alone. It needs at least 16 characters, a letter as well as a digit,
// and nothing outside letters, digits and the listed punctuation: abcdef0123456789 qualifies,
// while twenty digits in a row, or a phrase with a space in it, do not.
bool secret_like(std::string_view value) {
  if (value.size() < 16) return false;
  bool digit = false, letter = false;
  for (const char ch : value) {
    const auto u = static_cast<unsigned char>(ch);
    if (std::isdigit(u))
      digit = true;
    else if (std::isalpha(u))
      letter = true;
    else if (std::string_view("_-.~%+/=").find(ch) == std::string_view::npos)
      return false;
  }
  return digit && letter;
}

// Rebuilds the address from left to right, copying the parts that may be shown and writing dots
// for the others. Nothing is decoded or normalised on the way, so the user can recognise the feed
// that was refused among those typed.
std::string masked_feed_address(std::string_view address) {
  constexpr std::string_view kHidden = "\u2022\u2022\u2022";
  const auto scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return std::string(address);
  std::string out(address.substr(0, scheme_end + 3));
  std::string_view rest = address.substr(scheme_end + 3);
  // find_first_of gives npos, the largest value, when nothing matches; std::min turns that into
  // the length, so a bare host with no path, query or fragment is taken whole. The searches for
  // '#' and '&' below use the same step.
  const auto authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authority_end);
  // The last '@' is the one that counts, so a password that itself contains an '@' is hidden
  // entire: of a:b@c@host only host is shown.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const auto userinfo = authority.substr(0, at);
    out += kHidden;
    // A second group of dots shows that a password was given, but neither its text nor its length.
    if (userinfo.find(':') != std::string_view::npos) out += std::string(":") + std::string(kHidden);
    out += '@';
    authority = authority.substr(at + 1);
  }
  out += authority;
  rest = rest.substr(authority_end);
  const auto query_at = rest.find('?');
  const auto hash_at = std::min(rest.find('#'), rest.size());
  // A '?' that comes after the '#' belongs to the fragment and opens no query, so the rest is
  // copied without looking for pairs.
  if (query_at == std::string_view::npos || query_at > hash_at) return out + std::string(rest);
  out += rest.substr(0, query_at + 1);
  std::string_view query = rest.substr(query_at + 1, hash_at - query_at - 1);
  // The bound is <= so that an empty last piece is still visited and a trailing '&' survives. For
  // "token=abc&x=1", 13 characters long, the first round ends at 9 and writes the token's name
  // with dots, the second runs from 10 to 13 and copies x=1, and start becomes 14, which ends the
  // loop.
  for (std::size_t start = 0; start <= query.size();) {
    const auto amp = std::min(query.find('&', start), query.size());
    const auto pair = query.substr(start, amp - start);
    if (start > 0) out += '&';
    const auto eq = pair.find('=');
    // A piece without '=' has no name to judge by, so only its look decides. With a name, either
    // the name or the value is enough to hide the value, and the name itself stays readable.
    if (eq == std::string_view::npos)
      out += secret_like(pair) ? std::string(kHidden) : std::string(pair);
    else if (secret_name(pair.substr(0, eq)) || secret_like(pair.substr(eq + 1)))
      out += std::string(pair.substr(0, eq + 1)) + std::string(kHidden);
    else
      out += pair;
    start = amp + 1;
  }
  return out + std::string(rest.substr(hash_at));
}

struct SetMeetingOptionsArgs {
  MeetingOptionsArg options;
};
template <class F>
void describe(F& f, SetMeetingOptionsArgs& a) {
  f.record("SetMeetingOptionsArgs");
  f("options", a.options);
}

// Every refusal comes before the settings are touched, so a rejected call changes nothing, even
// when only the last feed of the list is wrong. After that point the single failure left is the
// save, and it does not undo the change.
Answer set_meeting_options(MeetingCommandContext& c, const Call&, const SetMeetingOptionsArgs& a) {
  auto arg = a.options;
  if (!audio::parse_loopback_role(arg.loopback_role))
    return std::unexpected(arg.loopback_role + " is not one of communications, console or multimedia");
  if (trim_unicode_space(arg.loopback_device).empty())
    return std::unexpected(std::string("the speaker to record must be auto, default or a device id"));
  if (!parse_detect_calls(arg.detect_calls))
    return std::unexpected(arg.detect_calls + " is not one of off, notify or record");
  if (arg.calendar_feeds.size() > calendar::kMaxCalendarFeeds)
    return std::unexpected("at most " + std::to_string(calendar::kMaxCalendarFeeds) + " calendar feeds can be kept");
  for (const auto& f : arg.calendar_feeds)
    if (auto e = feed_error(f)) return std::unexpected(masked_feed_address(f) + ": " + *e);
  // Starts from the defaults and not from the settings in force, and later replaces s.meeting
  // whole. A member of MeetingOptions that is not assigned below therefore goes back to its
  // default on each call, so a new option needs its line here as well as in MeetingOptionsArg.
  MeetingOptions o = default_meeting_options();
  o.keep_audio = arg.keep_audio;
  o.audio_retention = parse_retention(arg.audio_retention);
  o.video_retention = parse_retention(arg.video_retention);
  o.transcript_retention = parse_retention(arg.transcript_retention);
  o.loopback_role = arg.loopback_role;
  o.loopback_device = arg.loopback_device;
  o.allow_software_video_encoder = arg.allow_software_video_encoder;
  o.detect_calls = arg.detect_calls;
  o.calendar_feeds = arg.calendar_feeds;
  o.auto_stop = arg.auto_stop;
  o.notes_auto = arg.notes_auto;
  o.polish_auto = arg.polish_auto;
  if (!c.shared_settings) return std::unexpected(std::string("the settings are not available"));
  bool feeds_changed = false;
  CoreResult<void> saved;
  Settings copy;
  // Comparing, replacing, saving and copying share one with() call, so the copy answered at the
  // end is the state that was handed to save_settings.
  c.shared_settings->with([&](Settings& s) {
    // Must come before the assignment, after which the two lists are equal by construction. The
    // comparison is of the texts and their order, so swapping two feeds or adding a space counts
    // as a change.
    feeds_changed = s.meeting.calendar_feeds != o.calendar_feeds;
    s.meeting = o;
    saved = save_settings(s, c.config_path);
    copy = s;
  });
  // Runs even when the save failed, because the new feeds are already in the settings in memory
  // and the calendar has to follow those.
  if (feeds_changed && c.wake_calendar) c.wake_calendar();
  if (!saved) return std::unexpected("the change is in force but could not be saved: " + saved.error().message());
  // Feeds are logged as a number only. An address can carry a password or a key, the parts that
  // masked_feed_address hides in a refusal.
  log::info("meeting options changed",
            {{"keep_audio", o.keep_audio},
             {"loopback_role", o.loopback_role},
             {"loopback_device", o.loopback_device},
             {"audio_retention", format_retention(o.audio_retention)},
             {"video_retention", format_retention(o.video_retention)},
             {"transcript_retention", format_retention(o.transcript_retention)},
             {"detect_calls", o.detect_calls},
             {"calendar_feeds", o.calendar_feeds.size()},
             {"auto_stop", o.auto_stop}},
            kTarget);
  return ipc::answer_record(copy);
}

// One unconditional read of a feed the user is trying out: how many events it yields over the poll's
// window, and the next one to begin (not all-day, starting after this very second).
Answer read_trial_feed(const MeetingCommandContext& c, const std::string& address, std::stop_token stop) {
  const std::int64_t now = c.now_secs ? c.now_secs() : unix_now_secs();
  // The stop token goes into a copy of the fetch options; the context's own stay as they are, so
  // trials running side by side do not share a token.
  calendar::FetchOptions options = c.feed_fetch;
  options.stop = std::move(stop);
  auto events = calendar::load_calendar_feed_events(address, now, options);
  if (!events) return std::unexpected(events.error().message());
  // Sorting by start lets the loop below stop at the first match. Being stable, it leaves events
  // that begin in the same second in the feed's order, which makes the choice of next repeatable.
  std::stable_sort(events->begin(), events->end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  FeedTrial out{events->size(), std::nullopt};
  for (const auto& e : *events)
    if (!e.all_day && e.start > now) {
      // With now at 1000 and timed events starting at 900, 1000 and 1300, events is 3 and next is
      // the one at 1300: the one starting at 1000 counts as begun.
      out.next = calendar::upcoming_event(e);
      break;
    }
  return ipc::answer_value(out);
}

// Feed trials under way in this process.
std::atomic<int> g_feed_trials{0};

// Takes the context as a shared_ptr, unlike the other commands, because the trial's thread may
// still be reading it after this call has returned.
Answer calendar_test_feed(const std::shared_ptr<MeetingCommandContext>& c, const Call& call) {
  const auto url = KIVO_TRY(ipc::required<std::string>(call.command, call.args, "url"));
  auto address = calendar::normalize_feed_url(url);
  if (!address) return std::unexpected(address.error().message());
  // Without a way to start threads the feed is read on the calling thread and answered directly.
  // Such a read takes no place in the count and gets an empty stop token, so it cannot be asked to
  // stop.
  if (!c->start_thread) return read_trial_feed(*c, *address, {});
  // fetch_add gives the count before this trial. If the limit were 2, the first two calls would
  // see 0 and 1 and go on, and a third would see 2, take its own increment back and be refused.
  // Counting first and checking after keeps two calls from both claiming the last place.
  if (g_feed_trials.fetch_add(1) >= kMaxFeedTrials) {
    g_feed_trials.fetch_sub(1);
    return std::unexpected(
        std::string("other calendar feeds are still being tried; try again when they have answered"));
  }
  // Taken over before the thread starts, since the thread may have its answer ready before this
  // function returns. The lambda keeps a copy, and this one remains for the case that no thread
  // could be started.
  auto responder = call.responder.take_over();
  auto started = c->start_thread("kivo-feed-trial", [c, address = *address, responder](std::stop_token stop) {
    responder.answer(read_trial_feed(*c, address, std::move(stop)));
    // The place is given back by whoever ends the trial: here once the thread has answered, or in
    // the branch below when the lambda never ran. Doing both, or neither, would shift the limit
    // for the rest of the process.
    g_feed_trials.fetch_sub(1);
  });
  if (!started) {
    g_feed_trials.fetch_sub(1);
    responder.answer(std::unexpected("the feed could not be tried: " + started.error().message()));
  }
  return ipc::answer_null();  // dropped: the trial's thread answers
}

struct StartMeetingArgs {
  std::optional<std::string> title;
  bool screen = false;
};
template <class F>
void describe(F& f, StartMeetingArgs& a) {
  f.record("StartMeetingArgs");
  f("title", a.title);
  f("screen", a.screen);
}

Answer start_meeting(MeetingCommandContext& ctx, const Call&, const StartMeetingArgs& a) {
  // The arguments arrive const, so the title is copied here to be moved into the request below.
  auto title = a.title;
  auto screen = a.screen;
  const Settings settings = ctx.settings();
  meeting::MeetingStartRequest req;
  req.screen = screen;
  // A title that was sent wins, even an empty one, and the calendar is then not asked at all; such
  // a meeting gets neither attendees nor the mark that its name came from the calendar.
  if (title) {
    req.title = std::move(title);
  } else if (ctx.calendar_event) {
    if (auto ev = ctx.calendar_event()) {
      req.title = ev->title;
      req.attendees = ev->attendees;
      req.named_from_calendar = true;
    }
  }
  if (const auto detected = ctx.services.recorder->detected.copy()) req.app = detected->app;
  auto started = meeting::start_meeting_recording(ctx.services, settings, std::move(req));
  if (!started) {
    log::warn("a meeting could not start: " + started.error().message(), {{"code", started.error().kind_text()}},
              kTarget);
    // A storage failure answers its reason itself: on a full disk the log may hold nothing.
    if (started.error().kind() == meeting::MeetingStartError::Kind::storage)
      return std::unexpected(started.error().message());
    // Other failures answer their kind as a short code, and the full sentence goes to the log line
    // above.
    return std::unexpected(std::string(started.error().kind_text()));
  }
  return state_answer(*started);
}

Answer stop_meeting(MeetingCommandContext& ctx, const Call&) {
  return state_answer(meeting::request_meeting_stop(*ctx.services.host, *ctx.services.recorder));
}

Answer pause_meeting(MeetingCommandContext& ctx, const Call&) {
  return state_answer(meeting::pause_meeting_recording(*ctx.services.host, *ctx.services.recorder));
}

Answer resume_meeting(MeetingCommandContext& ctx, const Call&) {
  return state_answer(meeting::resume_meeting_recording(*ctx.services.host, *ctx.services.recorder));
}

Answer meeting_state(MeetingCommandContext& ctx, const Call&) {
  return state_answer(meeting::meeting_state_snapshot(*ctx.services.recorder));
}

Answer meeting_consent(MeetingCommandContext& ctx, const Call&) {
  auto db = ctx.services.store.lock();
  // Two layers: the outer result tells whether the read worked, the inner optional whether there
  // is a consent. None yet is answered as null and not as an error, which is why the signature
  // below declares an optional.
  auto c = store::read_meeting_consent(*db);
  if (!c) return std::unexpected(c.error().message());
  if (!*c) return ipc::answer_null();
  return ipc::answer_value(consent_view(**c));
}

struct AcknowledgeMeetingConsentArgs {
  bool screen = false;
};
template <class F>
void describe(F& f, AcknowledgeMeetingConsentArgs& a) {
  f.record("AcknowledgeMeetingConsentArgs");
  f("screen", a.screen);
}

Answer acknowledge_meeting_consent(MeetingCommandContext& ctx, const Call&, const AcknowledgeMeetingConsentArgs& a) {
  auto screen = a.screen;
  auto db = ctx.services.store.lock();
  // The versions written are this build's own constants. The caller says only whether the screen
  // part was included, so it cannot claim to have acknowledged some other wording.
  auto c = store::upsert_meeting_consent(
      *db, kAppVersion, store::kConsentTextVersion,
      screen ? std::optional<std::int64_t>(store::kConsentScreenTextVersion) : std::nullopt);
  if (!c) return std::unexpected(c.error().message());
  return ipc::answer_value(consent_view(*c));
}

struct ListMeetingsArgs {
  std::optional<std::int64_t> before;
  std::optional<std::uint32_t> limit;
};
template <class F>
void describe(F& f, ListMeetingsArgs& a) {
  f.record("ListMeetingsArgs");
  f("before", a.before);
  f("limit", a.limit);
}

Answer list_meetings(MeetingCommandContext& ctx, const Call&, const ListMeetingsArgs& a) {
  auto before = a.before;
  auto limit = a.limit;
  // The lock covers the query alone. list_item looks for audio files on disk, and that happens in
  // the loop below, when other commands can already use the store.
  auto rows = [&] {
    auto db = ctx.services.store.lock();
    // A page holds 50 rows when no limit is sent; one that is sent goes to the store as it came.
    return store::list_meetings_page(*db, {before, limit.value_or(50)});
  }();
  if (!rows) return std::unexpected(rows.error().message());
  std::vector<MeetingListItem> items;
  for (const auto& row : *rows) items.push_back(list_item(row, ctx.services.data_dir));
  return ipc::answer_value(items);
}

struct MeetingId {
  std::int64_t id = 0;
};
template <class F>
void describe(F& f, MeetingId& a) {
  f.record("MeetingId");
  f("id", a.id);
}

Answer meeting_transcript(MeetingCommandContext& ctx, const Call&, const MeetingId& a) {
  auto id = a.id;
  auto segs = [&] {
    auto db = ctx.services.store.lock();
    return store::list_meeting_segments(*db, id);
  }();
  if (!segs) return std::unexpected(segs.error().message());
  std::vector<TranscriptSegment> lines;
  for (const auto& s : *segs)
    lines.push_back({s.id, s.speaker, s.start_ms, s.end_ms, s.text, s.clean_text, s.clean_kept});
  return ipc::answer_value(lines);
}

Answer meeting_gaps(MeetingCommandContext& ctx, const Call&, const MeetingId& a) {
  auto id = a.id;
  auto gaps = [&] {
    auto db = ctx.services.store.lock();
    return store::list_meeting_gaps(*db, id);
  }();
  if (!gaps) return std::unexpected(gaps.error().message());
  return ipc::answer_value(*gaps);
}

struct SearchMeetingsArgs {
  std::string query;
  std::optional<std::uint32_t> limit;
};
template <class F>
void describe(F& f, SearchMeetingsArgs& a) {
  f.record("SearchMeetingsArgs");
  f("query", a.query);
  f("limit", a.limit);
}

Answer search_meetings(MeetingCommandContext& ctx, const Call&, const SearchMeetingsArgs& a) {
  auto query = a.query;
  auto limit = a.limit;
  auto hits = [&] {
    auto db = ctx.services.store.lock();
    return store::search_meeting_transcripts(*db, query, limit.value_or(50));
  }();
  if (!hits) return std::unexpected(hits.error().message());
  std::vector<TranscriptSearchHit> out;
  // The hit is filled in without its readable form, so the two empty optionals at the end do not
  // tell whether one exists; meeting_transcript carries those fields.
  for (const auto& h : *hits)
    out.push_back({h.meeting_id,
                   h.meeting_title,
                   h.meeting_started_at,
                   {h.segment_id, h.speaker, h.start_ms, h.end_ms, h.text, std::nullopt, std::nullopt}});
  return ipc::answer_value(out);
}

// A title as long as a person writes one; the store trims it.
constexpr TextBound kMeetingTitleBound{"Title", 200};

struct SetMeetingTitleArgs {
  std::int64_t id = 0;
  std::string title;
};
template <class F>
void describe(F& f, SetMeetingTitleArgs& a) {
  f.record("SetMeetingTitleArgs");
  f("id", a.id);
  f("title", a.title);
}

Answer set_meeting_title(MeetingCommandContext& ctx, const Call&, const SetMeetingTitleArgs& a) {
  auto id = a.id;
  auto title = a.title;
  // The length is measured after trimming, so spaces around a title do not count against the
  // bound. The title itself is passed on untrimmed.
  if (auto e = too_long(kMeetingTitleBound, trim_ascii_space(title))) return std::unexpected(std::move(*e));
  auto db = ctx.services.store.lock();
  if (auto u = store::update_meeting_title(*db, id, title); !u) return std::unexpected(u.error().message());
  return ipc::answer_null();
}

Answer delete_meeting(MeetingCommandContext& ctx, const Call&, const MeetingId& a) {
  auto id = a.id;
  // Asked first, before any row is read or file moved, so that a recording in progress does not
  // lose the folder it writes to.
  if (ctx.services.recorder->live.with(
          [&](const std::optional<meeting::LiveMeeting>& live) { return live && live->live_meeting_id == id; }))
    return std::unexpected(std::string("the meeting is still being recorded; stop it first"));
  auto row = [&] {
    auto db = ctx.services.store.lock();
    return store::get_meeting(*db, id);
  }();
  if (!row) return std::unexpected(row.error().message());
  // An id without a row is answered like a finished delete, with the current totals, so deleting
  // the same meeting twice is no error.
  if (!*row) return storage_stats(ctx);
  // The files are set aside, the row goes, then the files: a refusal at either step keeps both.
  const auto done = meeting::delete_meeting_media(
      [&ctx](const std::function<void(const store::Connection&)>& step) {
        auto db = ctx.services.store.lock();
        step(*db);
      },
      ctx.services.data_dir, {id, (*row)->audio_dir, (*row)->video_dir}, true,
      [id](const store::Connection& db) -> store::StoreResult<void> {
        KIVO_TRY(store::delete_meeting_record(db, id));
        return {};
      });
  if (done.kept)
    return std::unexpected("the meeting's recordings could not be removed, so the meeting is kept (" + *done.kept +
                           ")");
  if (done.store_error) return std::unexpected(*done.store_error);
  return storage_stats(ctx);
}

struct PurgeMeetingsArgs {
  std::string scope;
};
template <class F>
void describe(F& f, PurgeMeetingsArgs& a) {
  f.record("PurgeMeetingsArgs");
  f("scope", a.scope);
}

Answer purge_meetings(MeetingCommandContext& ctx, const Call&, const PurgeMeetingsArgs& a) {
  auto scope = a.scope;
  // The initial value already stands for "all", so the last branch only has to turn away unknown
  // words. It does so before anything is released: a misspelt scope removes nothing.
  store::MediaScope which = store::MediaScope::all;
  if (scope == "video") {
    which = store::MediaScope::video;
  } else if (scope == "audio") {
    which = store::MediaScope::audio;
  } else if (scope != "all") {
    return std::unexpected("unknown purge scope " + scope);
  }
  // Only the id is copied out, as a plain number, because the reference to the live meeting must
  // not be used once with() has returned.
  const auto live = ctx.services.recorder->live.with([](const std::optional<meeting::LiveMeeting>& live) {
    return live ? std::optional<std::int64_t>(live->live_meeting_id) : std::nullopt;
  });
  const auto released = meeting::release_meeting_media(
      [&ctx](const std::function<void(const store::Connection&)>& step) {
        auto db = ctx.services.store.lock();
        step(*db);
      },
      ctx.services.data_dir, which, 0u, live);
  if (!released.ok()) return std::unexpected(released.sentence());
  // The consent goes with the last recording: a folder that stayed keeps its meeting, and so the
  // consent under which it was recorded.
  if (which == store::MediaScope::all) {
    // The braces end this hold before storage_stats takes one of its own. The audio and video
    // scopes skip the block and leave the consent in place.
    auto db = ctx.services.store.lock();
    if (auto c = store::clear_meeting_consent(*db); !c) return std::unexpected(c.error().message());
  }
  return storage_stats(ctx);
}

Answer meeting_stats(MeetingCommandContext& ctx, const Call&) { return storage_stats(ctx); }

struct MediaUrlArgs {
  std::string relative;
};
template <class F>
void describe(F& f, MediaUrlArgs& a) {
  f.record("MediaUrlArgs");
  f("relative", a.relative);
}

Answer media_url(MeetingCommandContext& ctx, const Call&, const MediaUrlArgs& a) {
  auto relative = a.relative;
  // The resolved path serves as a check only. The address is put together from the relative text
  // as it was sent, so the place of the data folder on disk is not part of the answer.
  auto checked = meeting::resolve_media_path(ctx.services.data_dir, relative);
  if (!checked) return std::unexpected(std::string(checked.error().message()));
  return ipc::answer_text(ctx.media_base + "/" + relative);
}

}  // namespace

std::int64_t unix_now_secs() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // A system clock set before 1970 gives a negative count, which is raised to 0.
  return std::max<std::int64_t>(secs.count(), 0);
}

void bind_meeting_commands(ipc::Registry& registry, std::shared_ptr<MeetingCommandContext> ctx) {
  // The fixed context is wrapped as a resolver that cannot fail, so both overloads share one set
  // of bindings. The lambda's copy of the pointer keeps the context alive for as long as a binding
  // exists.
  bind_meeting_commands(registry,
                        [ctx](const Call&) -> AppResult<std::shared_ptr<MeetingCommandContext>> { return ctx; });
}

void bind_meeting_commands(ipc::Registry& registry, MeetingContextResolver resolve) {
  using Body = Answer (*)(MeetingCommandContext&, const Call&);
  // The helper holds registry and resolve by reference, which is enough because it is used only
  // during this function. The lambda it binds runs much later and so captures resolve by value.
  const auto on = [&registry, &resolve](std::string_view name, ipc::Kind kind, Body body) {
    registry.bind(name, kind, [resolve, body](const Call& call) -> Answer {
      // Resolved anew on each call, not once at binding, so a context that is not available yet
      // fails that one call with its error text and a later call can succeed.
      auto ctx = resolve(call);
      if (!ctx) return std::unexpected(ctx.error().message());
      return body(**ctx, call);
    });
    return registry.signature(name);
  };
  // A body that takes its arguments as one record: declared from its fields, read before it runs.
  const auto on_args = [&registry, &resolve]<class A>(std::string_view name, ipc::Kind kind,
                                                      Answer (*body)(MeetingCommandContext&, const Call&, const A&)) {
    registry.bind(name, kind, [resolve, body](const Call& call) -> Answer {
      auto ctx = resolve(call);
      if (!ctx) return std::unexpected(ctx.error().message());
      // Read after the context, so when both are at fault the context's error is the one answered.
      // The body runs only with a record that was read in full.
      auto args = ipc::read_arguments<A>(call.command, call.args);
      if (!args) return std::unexpected(std::move(args).error());
      return body(**ctx, call, *args);
    });
    auto signature = registry.signature(name);
    signature.template takes_fields<A>();
    return signature;
  };
  using meeting::MeetingState;
  // The type in answers is a declaration: each body returns a plain Answer, so the compiler does
  // not compare the two. Whoever changes what a body answers has to change its line here as well.
  on_args("start_meeting", ipc::Kind::synchronous, start_meeting).answers<MeetingState>();
  on("stop_meeting", ipc::Kind::synchronous, stop_meeting).takes_nothing().answers<MeetingState>();
  on("pause_meeting", ipc::Kind::synchronous, pause_meeting).takes_nothing().answers<MeetingState>();
  on("resume_meeting", ipc::Kind::synchronous, resume_meeting).takes_nothing().answers<MeetingState>();
  on("meeting_state", ipc::Kind::synchronous, meeting_state).takes_nothing().answers<MeetingState>();
  on("meeting_consent", ipc::Kind::synchronous, meeting_consent).takes_nothing().answers<std::optional<ConsentView>>();
  on_args("acknowledge_meeting_consent", ipc::Kind::synchronous, acknowledge_meeting_consent).answers<ConsentView>();
  on_args("list_meetings", ipc::Kind::synchronous, list_meetings).answers<std::vector<MeetingListItem>>();
  on_args("meeting_transcript", ipc::Kind::synchronous, meeting_transcript).answers<std::vector<TranscriptSegment>>();
  on_args("meeting_gaps", ipc::Kind::synchronous, meeting_gaps).answers<std::vector<store::MeetingGap>>();
  on_args("search_meetings", ipc::Kind::synchronous, search_meetings).answers<std::vector<TranscriptSearchHit>>();
  on_args("set_meeting_title", ipc::Kind::synchronous, set_meeting_title).answers<void>();
  on_args("delete_meeting", ipc::Kind::synchronous, delete_meeting).answers<store::MeetingStorageTotals>();
  on_args("purge_meetings", ipc::Kind::synchronous, purge_meetings).answers<store::MeetingStorageTotals>();
  on("meeting_stats", ipc::Kind::synchronous, meeting_stats).takes_nothing().answers<store::MeetingStorageTotals>();
  on_args("set_meeting_options", ipc::Kind::asynchronous, set_meeting_options).answers<Settings>();
  // Bound by hand because the helpers pass their bodies a plain reference, while this one needs
  // the shared_ptr itself. It also reads its single argument on its own, so the signature below
  // names url directly.
  registry.bind("calendar_test_feed", ipc::Kind::asynchronous, [resolve](const Call& call) -> Answer {
    auto ctx = resolve(call);
    if (!ctx) return std::unexpected(ctx.error().message());
    return calendar_test_feed(*ctx, call);
  });
  registry.signature("calendar_test_feed").takes<std::string>("url").answers<FeedTrial>();
  on_args("media_url", ipc::Kind::synchronous, media_url).answers<std::string>();
}

}  // namespace kivo::desktop
