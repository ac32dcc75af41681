#pragma once
// The threads one object starts and keeps. start() starts a named thread through spawn() and keeps
// it; a thread that has ended is joined at the next start(). stop_and_join() asks every thread to stop
// (through its stop token) and waits until each has ended; the destructor does the same, so an owner
// whose ThreadGroup is its last member has its threads joined before its other members are destroyed.
// stop_and_join_until() gives up at a deadline: what has ended by then is joined, the rest is left
// running (an orderly quit that must not hang on a job that does not stop).
//
// A thread may start another thread of its own group, and may be the one that destroys the group's
// owner (by dropping the last shared hold on it): it is then kept to be joined by the next group that
// joins, or at the end of the process, since no thread can wait for itself.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "kivo/core/clock.hpp"
#include "kivo/core/error.hpp"
#include "kivo/core/guarded.hpp"

namespace kivo {

class ThreadGroup {
 public:
  ThreadGroup();
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  ~ThreadGroup() { stop_and_join(); }

  // Starts a named thread owned by this group. Fails with os-refused when the system cannot start it.
  // A thread started while the group is being stopped is asked to stop at once.
  CoreResult<void> start(std::string name, std::function<void(std::stop_token)> body);
  CoreResult<void> start(std::string name, std::function<void()> body);

  // Asks every thread of the group to stop; returns at once.
  void request_stop();
  // Asks every thread to stop and waits until each has ended, including threads they started meanwhile.
  void stop_and_join();
  // The same, giving up at `deadline` on `clock`: answers whether every thread had ended by then.
  bool stop_and_join_until(const Clock& clock, Clock::time_point deadline);
  // Waits until every thread has ended, without asking them to stop.
  void join();

  // How many threads of the group have not ended yet.
  std::size_t running() const;

 private:
  struct Member {
    std::uint64_t id = 0;
    std::stop_source stop;  // the token the body gets, made before the thread runs
    std::jthread thread;
    bool ended = false;
  };
  struct State {
    std::vector<Member> members;
    std::uint64_t next_id = 1;
    bool stopping = false;
  };
  // Shared with the threads, which mark their end in it even after the group is gone.
  std::shared_ptr<Guarded<State>> state_;

  void join_members(bool stop);
};

}  // namespace kivo
