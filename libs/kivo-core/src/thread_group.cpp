#include "kivo/core/thread_group.hpp"

#include <algorithm>
#include <utility>

#include "kivo/core/thread.hpp"

namespace kivo {
namespace {

using ThreadList = Guarded<std::vector<std::jthread>>;
void join_self_owned(ThreadList& list);

// Joins, as the process ends, the threads left on the list by then. It takes them under the list's
// lock like any other join, so what a thread did before it added itself is seen by the joiner.
struct JoinAtExit {
  ThreadList& list;
  ~JoinAtExit() { join_self_owned(list); }
};

// Threads that ended up owning their own group: joined by the next group that joins, or when the
// process ends. The list itself is never destroyed: such a thread may still be adding itself while
// the process ends, after the list's destructor would have run.
ThreadList& self_owned() {
  static auto* const threads = new ThreadList();
  static const JoinAtExit join_at_exit{*threads};
  return *threads;
}

// Joins every thread of `threads`; one that is the calling thread goes to the self-owned list.
void join_all(std::vector<std::jthread> threads) {
  const auto self = std::this_thread::get_id();
  for (auto& t : threads) {
    if (!t.joinable()) continue;
    if (t.get_id() == self) {
      self_owned().with([&](auto& list) { list.push_back(std::move(t)); });
      continue;
    }
    t.join();
  }
}

// Joins the threads of `list` other than the calling one.
void join_self_owned(ThreadList& list) {
  const auto self = std::this_thread::get_id();
  auto others = list.with([&](auto& threads) {
    std::vector<std::jthread> out;
    for (auto it = threads.begin(); it != threads.end();) {
      if (it->get_id() != self) {
        out.push_back(std::move(*it));
        it = threads.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  });
  for (auto& t : others)
    if (t.joinable()) t.join();
}

}  // namespace

ThreadGroup::ThreadGroup() : state_(std::make_shared<Guarded<State>>()) {}

CoreResult<void> ThreadGroup::start(std::string name, std::function<void(std::stop_token)> body) {
  // The member is listed before the thread runs, so its end always finds it.
  std::stop_source stop;
  const std::uint64_t id = state_->with([&](State& s) {
    if (s.stopping) stop.request_stop();
    s.members.push_back(Member{s.next_id, stop, {}, false});
    return s.next_id++;
  });
  auto thread = spawn(std::move(name), [body = std::move(body), state = state_, id, st = stop.get_token()] {
    struct MarkEnded {
      Guarded<State>& state;
      std::uint64_t id;
      ~MarkEnded() {
        state.with([&](State& s) {
          for (auto& m : s.members)
            if (m.id == id) m.ended = true;
        });
      }
    } mark{*state, id};
    body(st);
  });
  auto finished = state_->with([&](State& s) {
    std::vector<std::jthread> done;
    for (auto it = s.members.begin(); it != s.members.end();) {
      if (it->id == id) {
        if (!thread) {
          it = s.members.erase(it);
          continue;
        }
        it->thread = std::move(*thread);
      }
      // Threads that have ended are taken out here and joined outside the lock.
      if (it->ended && it->thread.joinable()) {
        done.push_back(std::move(it->thread));
        it = s.members.erase(it);
        continue;
      }
      ++it;
    }
    return done;
  });
  join_all(std::move(finished));
  if (!thread) return std::unexpected(thread.error());
  return {};
}

CoreResult<void> ThreadGroup::start(std::string name, std::function<void()> body) {
  return start(std::move(name), [body = std::move(body)](std::stop_token) { body(); });
}

void ThreadGroup::request_stop() {
  state_->with([](State& s) {
    for (auto& m : s.members) m.stop.request_stop();
  });
}

void ThreadGroup::join_members(bool stop) {
  for (;;) {
    auto threads = state_->with([&](State& s) {
      if (stop) s.stopping = true;
      std::vector<std::jthread> out;
      for (auto& m : s.members) {
        if (stop) m.stop.request_stop();
        out.push_back(std::move(m.thread));
      }
      s.members.clear();
      return out;
    });
    if (threads.empty()) break;
    join_all(std::move(threads));
  }
  if (stop) state_->with([](State& s) { s.stopping = false; });
  join_self_owned(self_owned());
}

void ThreadGroup::stop_and_join() { join_members(true); }

void ThreadGroup::join() { join_members(false); }

bool ThreadGroup::stop_and_join_until(const Clock& clock, Clock::time_point deadline) {
  request_stop();
  const bool all = state_->wait_until(clock, deadline, [](const State& s) {
    return std::all_of(s.members.begin(), s.members.end(), [](const Member& m) { return m.ended; });
  });
  if (all) {
    stop_and_join();
    return true;
  }
  // Only what has ended is joined; the rest keeps running, still owned by the group.
  auto ended = state_->with([](State& s) {
    std::vector<std::jthread> out;
    for (auto it = s.members.begin(); it != s.members.end();) {
      if (it->ended) {
        out.push_back(std::move(it->thread));
        it = s.members.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  });
  join_all(std::move(ended));
  return false;
}

std::size_t ThreadGroup::running() const {
  return state_->with([](const State& s) {
    return static_cast<std::size_t>(
        std::count_if(s.members.begin(), s.members.end(), [](const Member& m) { return !m.ended; }));
  });
}

}  // namespace kivo
