/*
 * Finds the handler bound to a command name, runs it and delivers one answer. A call passes from
 * CallQueue, whose single thread takes calls in arrival order, to Dispatcher, which runs
 * synchronous commands on the spot and posts asynchronous ones to WorkerPool; both ways end in
 * run_handler. Responder lets the first answer through and drops later ones. The registry is read
 * here without a lock, so commands must be bound before calls are dispatched.
 */
#include "kivo/ipc/dispatch.hpp"

#include <algorithm>
#include <exception>
#include <optional>

#include "kivo/core/log.hpp"
#include "kivo/core/thread.hpp"

namespace kivo::ipc {

std::string_view kind_text(Kind k) { return k == Kind::synchronous ? "synchronous" : "asynchronous"; }

Answer answer_text(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return Json{std::move(out)};
}

// Consumes the writer. If it cannot finish its text, that error becomes the command's failure
// answer.
Answer answer_from(JsonWriter&& w) {
  auto text = std::move(w).finish();
  if (!text) return std::unexpected(std::move(text).error());
  return Json{std::move(*text)};
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

Responder::Responder(std::function<void(Answer)> deliver) : s_(std::make_shared<State>()) {
  s_->deliver = std::move(deliver);
}

// The exchange tests and claims the flag in one step, so of two threads answering at once one
// delivers and the other gets false. An empty deliver function still counts as answered.
bool Responder::answer(Answer a) const {
  if (!s_ || s_->done.exchange(true)) return false;
  if (s_->deliver) s_->deliver(std::move(a));
  return true;
}

bool Responder::answered() const { return s_ && s_->done.load(); }

// Marks this responder as answered without delivering, and hands the deliver function to a new one
// with a fresh flag. A handler can thus answer later: the answer that run_handler sends when the
// handler returns finds the old flag set and is dropped.
Responder Responder::take_over() const {
  if (!s_ || s_->done.exchange(true)) return Responder();
  return Responder(s_->deliver);
}

// A second binding of the same name is a programming error and panics instead of replacing the
// first.
Registry& Registry::bind(std::string_view name, Kind kind, Handler handler) {
  auto [it, fresh] =
      entries_.try_emplace(std::string(name), Entry{std::string(name), kind, std::move(handler), {}, {}});
  if (!fresh) panic("the command " + std::string(name) + " is bound twice");
  return *this;
}

// Wrappers stack: the second one applied receives the handler that the first one made, not the one
// originally bound.
Registry& Registry::wrap(std::string_view name, const std::function<Handler(Handler)>& wrapper) {
  auto it = entries_.find(name);
  if (it == entries_.end()) panic("the command " + std::string(name) + " is not bound");
  it->second.handler = wrapper(std::move(it->second.handler));
  return *this;
}

const Registry::Entry* Registry::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

Registry::Signature Registry::signature(std::string_view name) {
  auto it = entries_.find(name);
  if (it == entries_.end()) panic("the command " + std::string(name) + " is not bound");
  return Signature(it->second, catalog_);
}

std::vector<const Registry::Entry*> Registry::entries() const {
  std::vector<const Entry*> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back(&entry);
  // Sorting makes the listing independent of the map's own order.
  std::sort(out.begin(), out.end(), [](const Entry* a, const Entry* b) { return a->name < b->name; });
  return out;
}

void Registry::add_event(EventEntry entry) {
  // The name is copied first because the entry is moved into the map, and the panic text still
  // needs it.
  auto name = entry.name;
  if (!events_.try_emplace(name, std::move(entry)).second) panic("the event " + name + " is declared twice");
}

const Registry::EventEntry* Registry::find_event(std::string_view name) const {
  auto it = events_.find(name);
  return it == events_.end() ? nullptr : &it->second;
}

std::vector<const Registry::EventEntry*> Registry::events() const {
  std::vector<const EventEntry*> out;
  for (const auto& [name, entry] : events_) out.push_back(&entry);
  return out;
}

// ---- worker pool ----

WorkerPool::WorkerPool(std::size_t threads, std::string name_prefix, std::size_t capacity)
    : capacity_(capacity ? capacity : 1) {
  // A thread that fails to start is skipped, so the pool can be smaller than asked, or empty.
  for (std::size_t i = 0; i < threads; ++i) {
    auto t = spawn(name_prefix + "-" + std::to_string(i), [this] { run(); });
    if (!t) {
      log::warn("a command worker could not be started", {{"error", t.error().message()}});
      continue;
    }
    workers_.push_back(std::move(*t));
  }
}

// The flag must be set before the join, or idle workers would wait forever. Tasks already queued
// are still run, as a worker leaves only when the queue is empty.
WorkerPool::~WorkerPool() {
  work_.with([](Work& w) { w.stopping = true; });
  workers_.clear();  // joins
}

// Blocks the caller while the queue is full. An empty pool refuses at once, since nobody would
// drain the queue, and a pool that is stopping refuses instead of queueing.
bool WorkerPool::post(std::function<void()> task) {
  if (workers_.empty()) return false;
  return work_.wait([&](const Work& w) { return w.stopping || w.queue.size() < capacity_; },
                    [&](Work& w) {
                      if (w.stopping) return false;
                      w.queue.push_back(std::move(task));
                      return true;
                    });
}

void WorkerPool::run() {
  for (;;) {
    auto task = work_.wait([](const Work& w) { return w.stopping || !w.queue.empty(); },
                           [](Work& w) -> std::optional<std::function<void()>> {
                             // Tested instead of `stopping`, so that a stopping pool first hands
                             // out what is left.
                             if (w.queue.empty()) return std::nullopt;
                             auto next = std::move(w.queue.front());
                             w.queue.pop_front();
                             return next;
                           });
    if (!task) return;
    (*task)();
  }
}

// ---- dispatcher ----

// Arguments every command can take: a bytes payload, or a map of arguments (none given reads as
// the empty map). Anything else (a text, a number, a list, true, null, or text that cannot be read)
// is refused before the command runs, where the field readers would read it as no arguments.
std::optional<std::string> arguments_fault(const Registry::Entry& entry, const Args& args) {
  if (args.is_bytes()) return std::nullopt;
  const auto& parsed = args.parsed();
  if (!parsed)
    return "invalid args for command `" + entry.name + "`: the arguments could not be read: " + parsed.error();
  if (!parsed->is_object())
    return "invalid args for command `" + entry.name + "`: " + invalid_type(*parsed, "a map of arguments");
  return std::nullopt;
}

namespace {
std::atomic<bool> g_answer_checking{false};

// The answer, or the failure that says where it is not of the declared type.
Answer checked_answer(const Registry::Entry& entry, Answer answer) {
  // Relaxed order is enough because the flag publishes no other data. Failures and commands
  // without an answer check pass through unread.
  if (!answer || !entry.answer_fault || !g_answer_checking.load(std::memory_order_relaxed)) return answer;
  // The byte limit is set one above the answer's own size, so length alone cannot make the check
  // fail.
  auto value = parse_json(answer->text,
                          ReadLimits{.max_bytes = answer->text.size() + 1, .max_depth = 1024, .max_values = SIZE_MAX});
  std::optional<std::string> fault =
      value ? entry.answer_fault(*value) : std::optional<std::string>("the answer is not JSON: " + value.error());
  if (!fault) return answer;
  log::error("a command answered another type than it declares",
             {{"command", entry.name}, {"answer", *entry.types.answer}, {"fault", *fault}});
  return std::unexpected("the command " + entry.name + " answered another type than " + *entry.types.answer + ": " +
                         *fault);
}
}  // namespace

void set_answer_checking(bool on) { g_answer_checking.store(on); }
bool answer_checking() { return g_answer_checking.load(); }

// Declares the argument list before anything reads the arguments, then refuses unreadable or
// non-map ones without running the handler. Whatever the handler throws becomes a failure answer,
// so the caller hears back and the exception does not leave the thread's function.
void run_handler(const Registry::Entry& entry, Call& call) {
  call.args.declare(entry.types.args ? &*entry.types.args : nullptr);
  if (auto fault = arguments_fault(entry, call.args)) {
    log::warn("a command was called with arguments that are not a map", {{"command", entry.name}});
    call.responder.answer(std::unexpected(std::move(*fault)));
    return;
  }
  Answer answer;
  try {
    answer = entry.handler(call);
  } catch (const std::exception& e) {
    log::error("a command failed unexpectedly", {{"command", entry.name}, {"error", e.what()}});
    answer = std::unexpected("the command " + entry.name + " failed: " + e.what());
  } catch (...) {
    log::error("a command failed unexpectedly", {{"command", entry.name}});
    answer = std::unexpected("the command " + entry.name + " failed");
  }
  call.responder.answer(checked_answer(entry, std::move(answer)));
}

Dispatcher::Dispatcher(std::shared_ptr<const Registry> registry, std::shared_ptr<WorkerPool> pool)
    : registry_(std::move(registry)), pool_(std::move(pool)) {}

// False means just that the name is unknown. A command that could not be started still gives true,
// because its failure has been answered through the responder.
bool Dispatcher::dispatch(Call call) const {
  const Registry::Entry* entry = registry_->find(call.command);
  if (!entry) return false;
  if (entry->kind == Kind::synchronous) {
    run_handler(*entry, call);
    return true;
  }
  // The task holds its own reference to the registry, so the entry outlives it.
  auto shared = std::make_shared<Call>(std::move(call));
  // The call is shared with the task so that the branch below can still answer after the task has
  // been moved away.
  auto task = [registry = registry_, entry, shared] { run_handler(*entry, *shared); };
  if (!pool_ || !pool_->post(std::move(task))) {
    log::warn("an asynchronous command could not be started", {{"command", entry->name}});
    shared->responder.answer(
        std::unexpected("the command " + entry->name + " could not be started: no command worker is running"));
  }
  return true;
}

// ---- the delivering thread ----

CallQueue::CallQueue(std::shared_ptr<const Dispatcher> dispatcher, std::string thread_name)
    : dispatcher_(std::move(dispatcher)) {
  // The dispatcher is set before this thread starts, as the loop uses it at once. The loop ends
  // when the queue is both stopping and drained.
  auto t = spawn(std::move(thread_name), [this] {
    for (;;) {
      auto call = pending_.wait([](const Pending& p) { return p.stopping || !p.queue.empty(); },
                                [](Pending& p) -> std::optional<Call> {
                                  if (p.queue.empty()) return std::nullopt;
                                  auto next = std::move(p.queue.front());
                                  p.queue.pop_front();
                                  return next;
                                });
      if (!call) return;
      dispatcher_->dispatch(std::move(*call));
    }
  });
  if (t)
    thread_ = std::move(*t);
  else
    log::warn("the command thread could not be started; commands run where they arrive",
              {{"error", t.error().message()}});
}

// Joining waits for the calls still queued, which are dispatched first.
CallQueue::~CallQueue() {
  pending_.with([](Pending& p) { p.stopping = true; });
  if (thread_.joinable()) thread_.join();
}

// Unknown names are refused here because the thread ignores the result of dispatch. Without a
// thread the call runs on the caller's own.
bool CallQueue::deliver(Call call) {
  if (!dispatcher_->knows(call.command)) return false;
  if (!thread_.joinable()) return dispatcher_->dispatch(std::move(call));
  pending_.with([&](Pending& p) { p.queue.push_back(std::move(call)); });
  return true;
}

}  // namespace kivo::ipc
