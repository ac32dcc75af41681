#pragma once
// The command interface: the registry of the bound commands with their kinds, the dispatcher that
// hands each call to its handler, and the fixed pool of worker threads that runs the asynchronous
// ones.
//
// A synchronous command runs on the thread that delivers the call and has answered when `dispatch`
// returns; an asynchronous one is moved, unread, onto a worker and answered from there. Every
// registered call is answered exactly once; an unknown name is released unanswered and the shell
// answers "Command {name} not found".
//
//   auto registry = std::make_shared<ipc::Registry>();
//   registry->bind("list_notes", ipc::Kind::asynchronous, [&](const ipc::Call& c) -> ipc::Answer { ... });
//   ipc::Dispatcher dispatcher(registry, std::make_shared<ipc::WorkerPool>(4));
//   dispatcher.dispatch(std::move(call));
#include <any>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kivo/core/event.hpp"
#include "kivo/core/guarded.hpp"
#include "kivo/ipc/args.hpp"
#include "kivo/ipc/type_check.hpp"
#include "kivo/ipc/types.hpp"
#include "kivo/ipc/writer.hpp"

namespace kivo::ipc {

enum class Kind : std::uint8_t { synchronous, asynchronous };
std::string_view kind_text(Kind k);  // "synchronous" or "asynchronous"

// A command's answer: the JSON text of its value, or its error text.
struct Json {
  std::string text;
  friend bool operator==(const Json&, const Json&) = default;
};
using Answer = std::expected<Json, std::string>;

inline Answer answer_null() { return Json{"null"}; }
inline Answer answer_bool(bool b) { return Json{b ? "true" : "false"}; }
inline Answer answer_int(std::int64_t n) { return Json{std::to_string(n)}; }
inline Answer answer_uint(std::uint64_t n) { return Json{std::to_string(n)}; }
Answer answer_text(std::string_view s);
// The writer's text, or its error text when the record could not be written.
Answer answer_from(JsonWriter&& w);
// Writes one value with `fn(JsonWriter&)` and answers it.
template <class F>
Answer write_answer(F&& fn) {
  JsonWriter w;
  fn(w);
  return answer_from(std::move(w));
}
// A value as its field lists write it: a described record, a list of them, an optional, a plain value.
template <class T>
Answer answer_value(const T& value) {
  return write_answer([&](JsonWriter& w) { write_field_value(w, value); });
}
// An answer through a record writer `write_json(JsonWriter&, const T&)`.
template <class T>
Answer answer_record(const T& record) {
  return write_answer([&](JsonWriter& w) { write_json(w, record); });
}

std::string not_found_text(std::string_view name);  // "Command {name} not found"

// The answer channel of one call: the first answer goes through, later ones are dropped.
class Responder {
 public:
  Responder() = default;
  explicit Responder(std::function<void(Answer)> deliver);
  bool answer(Answer a) const;  // whether this answer was the one delivered
  bool answered() const;
  // For a handler whose answer comes later from a thread of its own: a responder that carries the
  // one answer, while this one counts as answered (what the handler returns is then dropped). An
  // empty responder when this one had already answered.
  Responder take_over() const;

 private:
  struct State {
    std::atomic<bool> done{false};
    std::function<void(Answer)> deliver;
  };
  std::shared_ptr<State> s_;
};

struct Call {
  std::string command;
  Args args;
  std::string window;  // label of the calling window; empty when the backend calls itself
  Responder responder;
  std::any context;  // what the application hands its handlers with the call (its handle)
};

// Reads its arguments from the call and answers. A handler that must act after its answer is on its
// way (the quit) answers first through `call.responder`; what it returns is then dropped.
using Handler = std::function<Answer(const Call&)>;

// The commands of the program: what is bound is what there is.
class Registry {
 public:
  struct Entry {
    std::string name;
    Kind kind = Kind::synchronous;
    Handler handler;
    CommandTypes types;  // what the front end is told the command takes and gives
    // Where an answer is not of the declared answer type (type_check.hpp); empty when none is declared.
    std::function<std::optional<std::string>(const Value&)> answer_fault;
  };

  // Declares the types of a bound command's arguments and answer (types.hpp).
  class Signature {
   public:
    Signature(Entry& entry, TypeCatalog& catalog) : entry_(entry), catalog_(catalog) {}
    // An argument read as `T`; an optional `T` may also be left out of the call.
    template <class T>
    Signature& takes(std::string_view key) {
      if (!entry_.types.args) entry_.types.args.emplace();
      entry_.types.args->push_back(
          ArgType{std::string(key), type_text<T>(catalog_, TypeUse::argument), is_optional_type<T>});
      return *this;
    }
    // The command takes no arguments.
    Signature& takes_nothing() {
      if (!entry_.types.args) entry_.types.args.emplace();
      return *this;
    }
    // The command takes the fields of the record `A` as its arguments, each under its key, in the
    // record's order (read by `read_arguments<A>`, args.hpp).
    template <Described A>
    Signature& takes_fields() {
      takes_nothing();
      DeclareFields declare{*this, {}};
      A probe{};
      describe(declare, probe);
      return *this;
    }
    template <class T>
    Signature& answers() {
      entry_.types.answer = type_text<T>(catalog_);
      entry_.answer_fault = [](const Value& v) { return type_fault<T>(v); };
      return *this;
    }

   private:
    struct DeclareFields {
      Signature& signature;
      std::string_view name;
      void record(std::string_view n) { name = n; }
      template <class M>
      void operator()(std::string_view key, M&, FieldOptions o = {}) {
        refuse_second_key(name, key, o);
        signature.takes<M>(key);
      }
    };
    Entry& entry_;
    TypeCatalog& catalog_;
  };

  // Binds a command: its name, the kind of call it is, and its handler. A name bound twice is a
  // programming error and panics.
  Registry& bind(std::string_view name, Kind kind, Handler handler);
  // Puts `wrapper(handler)` in place of the bound handler of a name: a rule every call of the
  // command passes before its handler. The name must be bound already.
  Registry& wrap(std::string_view name, const std::function<Handler(Handler)>& wrapper);
  const Entry* find(std::string_view name) const;  // exact, case-sensitive
  std::size_t size() const { return entries_.size(); }
  // Every bound command, sorted by name.
  std::vector<const Entry*> entries() const;
  // The types of a bound command; the name must be bound already.
  Signature signature(std::string_view name);
  // The records the declared types name.
  const TypeCatalog& records() const { return catalog_; }

  // An event the program sends the front end, with the type of its payload.
  struct EventEntry {
    std::string name;
    std::string payload;  // in TypeScript's notation, as the commands' types
    std::function<std::optional<std::string>(const Value&)> payload_fault;
  };
  // Declares an event; a name declared twice is a programming error and panics.
  template <class P>
  Registry& declare_event(const TypedEvent<P>& event) {
    add_event(
        EventEntry{std::string(event.name), type_text<P>(catalog_), [](const Value& v) { return type_fault<P>(v); }});
    return *this;
  }
  const EventEntry* find_event(std::string_view name) const;
  // Every declared event, sorted by name.
  std::vector<const EventEntry*> events() const;

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  void add_event(EventEntry entry);
  std::unordered_map<std::string, Entry, NameHash, std::equal_to<>> entries_;
  std::map<std::string, EventEntry, std::less<>> events_;
  TypeCatalog catalog_;
};

// A fixed number of named worker threads fed from one bounded queue.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads, std::string name_prefix = "kivo-ipc-worker", std::size_t capacity = 4096);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Stops taking work, lets the workers finish what is queued, and joins them.
  ~WorkerPool();
  // Queues a task (waits while the queue is full); false when no worker runs or the pool stopped.
  bool post(std::function<void()> task);
  std::size_t threads() const { return workers_.size(); }

 private:
  void run();
  struct Work {
    std::deque<std::function<void()>> queue;
    bool stopping = false;
  };
  Guarded<Work> work_;
  std::size_t capacity_;
  std::vector<std::jthread> workers_;
};

class Dispatcher {
 public:
  Dispatcher(std::shared_ptr<const Registry> registry, std::shared_ptr<WorkerPool> pool);
  // true: the name is registered and the call will be answered exactly once (a synchronous command
  // before this returns); false: the name is unknown and the call was released unanswered.
  bool dispatch(Call call) const;
  bool knows(std::string_view name) const { return registry_->find(name) != nullptr; }
  const Registry& registry() const { return *registry_; }

 private:
  std::shared_ptr<const Registry> registry_;
  std::shared_ptr<WorkerPool> pool_;
};

// While answer checking is on, an answer that is not of its command's declared type is refused: the
// call fails with the place where it is not, and the fault is logged. Off unless turned on (the
// tests turn it on for the whole process).
void set_answer_checking(bool on);
bool answer_checking();

// Runs one handler and answers its call; an exception escaping the handler is answered as a
// failure of the command and logged, never passed on.
void run_handler(const Registry::Entry& entry, Call& call);

// The delivering thread of the shell's calls: the event loop only matches the name and queues the
// call; synchronous bodies then run on this thread, in order, never on the loop.
class CallQueue {
 public:
  explicit CallQueue(std::shared_ptr<const Dispatcher> dispatcher, std::string thread_name = "kivo-ipc");
  ~CallQueue();
  // false for an unknown name (nothing queued); true once the call is queued.
  bool deliver(Call call);

 private:
  std::shared_ptr<const Dispatcher> dispatcher_;
  struct Pending {
    std::deque<Call> queue;
    bool stopping = false;
  };
  Guarded<Pending> pending_;
  std::jthread thread_;
};

}  // namespace kivo::ipc
