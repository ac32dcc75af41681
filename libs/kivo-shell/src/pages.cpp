// What every transport shares: the envelope between pages and the backend, the page policy, the
// permission grants of the built-in operations, and the packaged file types.
#include <charconv>
#include <deque>

#include <fnmatch.h>

#include "kivo/core/json_read.hpp"
#include "kivo/core/log.hpp"
#include "kivo/core/thread.hpp"

#include "core.hpp"

namespace kivo::shell {

namespace {

using json = nlohmann::ordered_json;

// A page has to look at "ok" first, since it decides which other key is there. For id 3, a value
// of 7 gives {"id":3,"ok":true,"value":7}. The error is a text in either case: a failure whose
// value is no string is sent as the JSON text of that value.
std::string reply_envelope(const json& id, const CommandReply& reply) {
  json out;
  out["id"] = id;
  out["ok"] = reply.ok;
  if (reply.ok)
    out["value"] = reply.value;
  else
    out["error"] = reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
  // With its default handler dump() throws on a string that is not valid UTF-8, so text that may
  // be broken has to be cleaned before it gets here, as AppHandle::invoke does with a command's
  // reply.
  return out.dump();
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// One number of a version core. "0" is accepted and "01" is not. from_chars takes no sign for an
// unsigned type and stops at the first other character, so "1x" leaves p short of the end; a
// number above 64 bits comes back as an error in ec.
std::optional<std::uint64_t> number_part(std::string_view t) {
  if (t.empty() || (t.size() > 1 && t[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

// Checks dot-separated identifiers. "rc.1" passes; "rc..1" and "rc." fail, because the part after
// the last dot is still looked at and is found empty.
bool identifiers_ok(std::string_view t) {
  if (t.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = t.find('.', start);
    const std::string_view part = t.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    // The cast matters: std::isalnum is undefined for a negative value other than EOF, which a
    // plain char above 127 can be.
    for (char c : part)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

// The text is cut from the back. The build part goes first because it may hold a dash itself:
// "1.2.3-rc.1+a-b" gives build "a-b", then pre "rc.1", then the core "1.2.3". Looking for the dash
// first would split "1.2.3+a-b" inside its build part.
std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (!identifiers_ok(v.build)) return std::nullopt;
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    if (!identifiers_ok(v.pre)) return std::nullopt;
    rest = rest.substr(0, dash);
  }
  const std::size_t a = rest.find('.');
  if (a == std::string_view::npos) return std::nullopt;
  const std::size_t b = rest.find('.', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  auto major = number_part(rest.substr(0, a));
  auto minor = number_part(rest.substr(a + 1, b - a - 1));
  auto patch = number_part(rest.substr(b + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// The map moves into one shared constant object that the find function holds, so copies of the
// AssetSource share the files instead of copying them. find returns its own copy of the content,
// and nullopt for an unknown key. No script hashes are given, which makes page_policy leave the
// policy as configured.
AssetSource AssetSource::from_map(std::map<std::string, std::string> files) {
  auto shared = std::make_shared<const std::map<std::string, std::string>>(std::move(files));
  AssetSource s;
  s.find = [shared](std::string_view key) -> std::optional<std::string> {
    auto it = shared->find(std::string(key));
    if (it == shared->end()) return std::nullopt;
    return it->second;
  };
  s.script_hashes = [](std::string_view) { return std::vector<std::string>{}; };
  return s;
}

// Adds the page's script hashes to the end of the script-src directive: "script-src 'self';
// img-src *" with the hash 'sha256-x' becomes "script-src 'self' 'sha256-x'; img-src *". A policy
// without that directive is returned unchanged.
std::string page_policy(const Context& context, std::string_view page_key, bool dev) {
  std::string policy = dev ? context.security.dev_csp : context.security.csp;
  if (!context.security.append_script_hashes || !context.assets.script_hashes) return policy;
  const auto hashes = context.assets.script_hashes(page_key);
  if (hashes.empty()) return policy;
  std::string extra;
  for (const auto& h : hashes) extra += " " + h;
  // The script-src directive runs to the next "; " or the end of the policy.
  std::size_t at = 0;
  // Goes from directive to directive, so the name is matched at the start of one and not inside a
  // value. The space in the compared text keeps "script-src-elem " from matching. at is never past
  // the end of the policy, which compare() would answer with an exception.
  for (;;) {
    if (policy.compare(at, 11, "script-src ") == 0) {
      const std::size_t end = policy.find("; ", at);
      policy.insert(end == std::string::npos ? policy.size() : end, extra);
      return policy;
    }
    const std::size_t next = policy.find("; ", at);
    if (next == std::string::npos) break;
    at = next + 2;
  }
  return policy;
}

// Refuses unless a grant says otherwise. Group and operation must be equal, while the window is
// matched as a shell pattern: "main*" covers "main" and "main-2". A grant whose patterns do not
// fit does not end the search, since a later grant may name the same operation for other windows.
bool operation_allowed(const Context& context, std::string_view group, std::string_view operation,
                       std::string_view label) {
  // fnmatch needs a text that ends in a null character, which a string_view does not promise.
  const std::string l(label);
  for (const auto& g : context.security.grants) {
    if (g.group != group || g.operation != operation) continue;
    for (const auto& pattern : g.windows)
      if (::fnmatch(pattern.c_str(), l.c_str(), 0) == 0) return true;
  }
  return false;
}

// Points into the context, so the result is good only while the list of pages stays as it is. The
// first entry with the label counts; null means the window is not known.
const PageAccess* page_access(const Context& context, std::string_view label) {
  for (const auto& p : context.security.pages)
    if (p.label == label) return &p;
  return nullptr;
}

namespace {
// No list and an empty list are opposites: without a list every name is allowed, with an empty one
// none is.
bool listed(const std::optional<std::vector<std::string>>& list, std::string_view name) {
  if (!list) return true;
  for (const auto& n : *list)
    if (n == name) return true;
  return false;
}
}  // namespace

// The window needs an entry before its list is looked at. Without that test, an unknown window
// would be taken for one with no list, which allows everything.
bool command_allowed(const Context& context, std::string_view label, std::string_view command) {
  const PageAccess* access = page_access(context, label);
  return access && listed(access->commands, command);
}

bool event_allowed(const Context& context, std::string_view label, std::string_view event) {
  const PageAccess* access = page_access(context, label);
  return access && listed(access->events, event);
}

// The comparison is by exact bytes, so "A.HTML" is served as application/octet-stream, like any
// ending not named here.
std::string_view mime_type_for(std::string_view key) {
  if (ends_with(key, ".html")) return "text/html";
  if (ends_with(key, ".js") || ends_with(key, ".mjs")) return "text/javascript";
  if (ends_with(key, ".css")) return "text/css";
  if (ends_with(key, ".woff2")) return "font/woff2";
  if (ends_with(key, ".json")) return "application/json";
  if (ends_with(key, ".svg")) return "image/svg+xml";
  if (ends_with(key, ".png")) return "image/png";
  if (ends_with(key, ".ico")) return "image/x-icon";
  if (ends_with(key, ".txt")) return "text/plain";
  if (ends_with(key, ".md")) return "text/markdown";
  return "application/octet-stream";
}

// There is no id in it, which sets an event apart from a reply. Nothing in the text depends on the
// page, so emit can send one text to all its listeners.
std::string event_envelope(std::string_view event, const nlohmann::ordered_json& payload) {
  json out;
  out["event"] = event;
  out["payload"] = payload;
  return out.dump();
}

// The list holds weak pointers and so does not keep a page alive; whoever made the sink has to
// hold it. emit clears out the entries of pages that are gone.
void attach_page(Core& core, const std::shared_ptr<PageSink>& page) {
  core.pages.with([&](std::vector<std::weak_ptr<PageSink>>& pages) { pages.push_back(page); });
}

namespace {

// The id of an envelope that is not read, when its text begins with a plain one ({"id": 12, ...}),
// so the page still hears why its call failed.
json leading_id(std::string_view text) {
  // A byte order mark the reader refuses still leaves the id to answer.
  std::size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  auto ws = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  };
  ws();
  // substr at the very end of the text gives an empty view, so a text that breaks off at any point
  // fails the comparison and needs no bounds check.
  if (text.substr(i, 1) != "{") return nullptr;
  ++i;
  ws();
  // The id has to be the first key. An envelope that starts with "cmd" gives null and goes
  // unanswered if it cannot be read.
  if (text.substr(i, 4) != "\"id\"") return nullptr;
  i += 4;
  ws();
  if (text.substr(i, 1) != ":") return nullptr;
  ++i;
  ws();
  // At most 15 digits count as an id: {"id": 12, ...} gives 12, while 16 digits or more give null.
  // The bound keeps std::stoll far from overflow, and a number of 15 digits is still exact in a
  // page's double.
  const std::size_t start = i;
  while (i < text.size() && i - start < 16 && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == start || i - start >= 16) return nullptr;
  return std::stoll(std::string(text.substr(start, i - start)));
}

}  // namespace

namespace {

// One envelope as read, ready to be served: the id to answer, and the request or why it was refused.
struct ReadMessage {
  json id = nullptr;  // null: the message cannot be answered
  // When this is set, only the id has a meaning; message and args stay null. serve_message
  // therefore looks here first.
  std::optional<std::string> refused;
  json message;           // the envelope without its arguments
  json args;              // the arguments: {} when the envelope gives none
  std::string args_text;  // the same as the dispatcher reads them
};

// Works on its parameters alone, so it can run on the loop's thread or on the reader's. Text that
// cannot be read may still get an id from leading_id; text that is valid JSON but no object with
// an id gets none, so it is logged and not answered.
ReadMessage read_message(std::string_view text, const JsonLimits& limits, bool for_dispatcher) {
  ReadMessage out;
  auto read = read_json(text, limits);
  if (!read) {
    out.id = leading_id(text);
    out.refused = "the message was refused: " + read.error();
    return out;
  }
  if (!read->is_object() || !read->contains("id")) {
    out.refused = "the message is not a request";
    return out;
  }
  // The id may be of any JSON type; it comes back in the reply as the page wrote it.
  out.id = (*read)["id"];
  if (auto args = read->find("args"); args != read->end()) {
    // Given, whatever it is: the dispatcher refuses arguments that are not a map.
    out.args = std::move(*args);
    read->erase(args);
  } else {
    out.args = json::object();
  }
  // Done here and not when the message is served, so that for a long message this work too falls
  // on the reader's thread.
  if (for_dispatcher) out.args_text = out.args.dump();
  out.message = std::move(*read);
  return out;
}

// Answers a refused message, or sends a request to a command or a built-in operation. A message
// with both "cmd" and "op" counts as a command. A command's reply usually comes later through
// on_reply; the other answers are sent before this returns.
void serve_message(const AppHandle& app, const std::shared_ptr<PageSink>& page, ReadMessage read,
                   const WindowOpHandler& window_op) {
  // A reference into read, good for as long as this call runs. on_reply outlives the call and so
  // takes its own copy of the id.
  const json& id = read.id;
  auto answer = [&](CommandReply r) { page->send(reply_envelope(id, r)); };
  if (read.refused) {
    log::warn("a page sent a message that was refused", {{"window", page->label}, {"error", *read.refused}},
              "kivo_shell");
    if (!id.is_null()) answer(CommandReply::failure(*read.refused));
    return;
  }
  const Context& context = app.config();
  const json& msg = read.message;
  json& args = read.args;

  if (msg.contains("cmd") && msg["cmd"].is_string()) {
    const std::string cmd = msg["cmd"].get<std::string>();
    if (!command_allowed(context, page->label, cmd)) {
      log::warn("a page called a command its window may not call", {{"window", page->label}, {"command", cmd}},
                "kivo_shell");
      answer(CommandReply::failure("the command " + cmd + " is not allowed in the window " + page->label));
      return;
    }
    // The reply may come after the page has gone. Held weakly, the page can go away in the
    // meantime and its reply is dropped.
    std::weak_ptr<PageSink> weak = page;
    auto on_reply = [weak, id](const CommandReply& reply) {
      if (auto p = weak.lock()) p->send(reply_envelope(id, reply));
    };
    // The same test decided in handle_page_message whether args_text was filled, so each branch
    // gets the form of the arguments that was made for it.
    auto r = app.core()->call ? app.invoke_text(cmd, std::move(read.args_text), page->label, std::move(on_reply))
                              : app.invoke(cmd, std::move(args), std::move(on_reply), page->label);
    // An error here means the loop did not take the command, so on_reply will not be called and
    // the page is told now.
    if (!r) answer(CommandReply::failure(r.error().text));
    return;
  }

  if (msg.contains("op") && msg["op"].is_string()) {
    const std::string op = msg["op"].get<std::string>();
    const auto dot = op.find('.');
    // "event.listen" gives the group "event" and the name "listen". An op without a dot is a group
    // with an empty name and needs a grant whose operation is empty as well.
    const std::string group = dot == std::string::npos ? op : op.substr(0, dot);
    const std::string name = dot == std::string::npos ? std::string() : op.substr(dot + 1);
    if (!operation_allowed(context, group, name, page->label)) {
      answer(CommandReply::failure(group + "." + name + " not allowed on window " + page->label));
      return;
    }
    if (group == "event") {
      if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) {
        answer(CommandReply::failure("invalid args `event` for command `" + op + "`: expected a text"));
        return;
      }
      const std::string event = args["event"].get<std::string>();
      // The list of events is checked for listen only; giving up an event needs no entry in it.
      if (name == "listen" && !event_allowed(context, page->label, event)) {
        log::warn("a page asked for an event its window may not hear", {{"window", page->label}, {"event", event}},
                  "kivo_shell");
        answer(CommandReply::failure("the event " + event + " is not allowed in the window " + page->label));
        return;
      }
      // Guarded because emit reads the same set. Since it is a set, an event asked for twice is
      // still delivered once, and one removal ends it.
      page->events.with([&](std::set<std::string>& events) {
        if (name == "listen")
          events.insert(event);
        else
          events.erase(event);
      });
      answer(CommandReply::success(nullptr));
      return;
    }
    // Without a handler, window operations fall through to the answer that the operation is not
    // available here.
    if (group == "window" && window_op) {
      auto r = window_op(name);
      answer(r ? CommandReply::success(*r) : CommandReply::failure(r.error()));
      return;
    }
    answer(CommandReply::failure(op + " is not available here"));
    return;
  }
  answer(CommandReply::failure("the message names neither a command nor an operation"));
}

// The thread that reads the long messages of every page, one at a time in the order they came.
// Never released: it serves until the process ends, and nothing runs at exit.
class MessageReader {
 public:
  // The thread starts in the body, when tasks_ already exists, because run() uses the queue at
  // once. If it cannot start, thread_ stays empty and post returns false, which tells the caller
  // to read the message itself.
  MessageReader() {
    auto t = spawn("kivo-page-reader", [this] { run(); });
    if (t)
      thread_ = std::move(*t);
    else
      log::warn("the page message reader could not be started; long messages are read on the loop",
                {{"error", t.error().message()}}, "kivo_shell");
  }
  bool post(std::function<void()> task) {
    if (!thread_.joinable()) return false;
    tasks_.with([&](std::deque<std::function<void()>>& q) { q.push_back(std::move(task)); });
    return true;
  }

 private:
  // Does not return and heeds no stop request, so destroying thread_, which joins, would wait
  // forever.
  void run() {
    for (;;) {
      // The task is taken out here and run after wait has returned, so a long read does not keep
      // others from adding to the queue.
      auto task = tasks_.wait([](const std::deque<std::function<void()>>& q) { return !q.empty(); },
                              [](std::deque<std::function<void()>>& q) {
                                auto next = std::move(q.front());
                                q.pop_front();
                                return next;
                              });
      task();
    }
  }
  Guarded<std::deque<std::function<void()>>> tasks_;
  std::jthread thread_;
};

// The first call starts the thread, and a local static is set up once even if two threads come at
// the same time. It is a pointer so that no destructor runs at exit.
MessageReader& message_reader() {
  static MessageReader* reader = new MessageReader();
  return *reader;
}

}  // namespace

// nullopt means that the window has no entry, not that its messages have no bound.
std::optional<std::size_t> page_message_bound(const AppHandle& app, std::string_view label) {
  const PageAccess* access = page_access(app.config(), label);
  if (!access) return std::nullopt;
  return access->message_limits.max_bytes;
}

// For a message that is given up before its whole text is handed over: the opening is enough to
// find the id, so the page's call still fails with a reason. An unknown window goes to
// handle_page_message, which deals with it before it reads anything.
void refuse_page_message(const AppHandle& app, const std::shared_ptr<PageSink>& page, std::string_view opening,
                         UnreadMessage why) {
  const PageAccess* access = page_access(app.config(), page->label);
  if (!access) return handle_page_message(app, page, opening, {});
  ReadMessage read;
  read.id = leading_id(opening);
  read.refused = why == UnreadMessage::too_long ? "the message was refused: the JSON text is larger than " +
                                                      std::to_string(access->message_limits.max_bytes) + " bytes"
                                                : "the message was refused: the text holds a lone surrogate";
  serve_message(app, page, std::move(read), {});
}

void handle_page_message(const AppHandle& app, const std::shared_ptr<PageSink>& page, std::string_view text,
                         WindowOpHandler window_op) {
  // The window's entry first: a page of a window the configuration does not know is not read.
  const PageAccess* access = page_access(app.config(), page->label);
  if (!access) {
    log::warn("a page of an unknown window sent a message", {{"window", page->label}}, "kivo_shell");
    const json id = leading_id(text);
    if (!id.is_null())
      page->send(reply_envelope(id, CommandReply::failure("the window " + page->label + " is not known")));
    return;
  }
  const JsonLimits limits = access->message_limits;
  if (text.size() > limits.max_bytes) {
    // Not copied, not read: the size alone refuses it.
    serve_message(app, page, read_message(text, limits, false), window_op);
    return;
  }
  const bool for_dispatcher = bool(app.core()->call);
  // A short message also takes the way through the reader while an earlier one of the same page is
  // still there. Served directly, it would overtake that one, and the page's calls would run out
  // of order.
  if (text.size() > kReadOnLoopBytes || page->read_off_loop.load() > 0) {
    // Read and made ready for the dispatcher on the reader's thread; served on the loop's.
    ++page->read_off_loop;
    const bool posted = message_reader().post(
        [app, page, text = std::string(text), limits, for_dispatcher, window_op = std::move(window_op)]() mutable {
          // Shared because the closure may have to be copyable, and a copy of a large parsed
          // message would be costly.
          auto read = std::make_shared<ReadMessage>(read_message(text, limits, for_dispatcher));
          // Frees the memory of the text now; clear() could keep it until the closure is gone.
          std::string().swap(text);
          // The count goes down on the loop's thread just before the message is served. If the
          // loop has ended, that closure will not run, so the count is taken back here and the
          // message is dropped.
          const bool served = app.core()->post([app, page, read, window_op = std::move(window_op)] {
            --page->read_off_loop;
            serve_message(app, page, std::move(*read), window_op);
          });
          if (!served) --page->read_off_loop;
        });
    if (posted) return;
    --page->read_off_loop;
    // No reader thread: read here, as a last resort.
    serve_message(app, page, read_message(text, limits, for_dispatcher), window_op);
    return;
  }
  serve_message(app, page, read_message(text, limits, for_dispatcher), window_op);
}

}  // namespace kivo::shell
