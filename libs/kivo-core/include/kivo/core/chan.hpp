#pragma once
// Bounded multi-producer channels: try_send never waits, send waits for room, recv waits with an
// optional time-out, and select waits on several receivers at once, fairly.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kivo/core/clock.hpp"

namespace kivo::chan {

enum class SendError { full, disconnected };
enum class RecvError { empty, timeout, disconnected };

namespace detail {

// A select in progress: woken by any of the channels it watches.
struct Waker {
  std::mutex mu;  // the select's own wait, a building block of the channel as Guarded's lock is of Guarded
  std::condition_variable cv;
  bool fired = false;
  void wake() {
    std::lock_guard lk(mu);
    fired = true;
    cv.notify_all();
  }
};

class ChannelBase {
 public:
  virtual ~ChannelBase() = default;
  virtual bool ready() = 0;  // an item is waiting, or the channel is closed
  void add_waker(const std::shared_ptr<Waker>& w) {
    std::lock_guard lk(mu_);
    wakers_.push_back(w);
  }
  void remove_waker(const std::shared_ptr<Waker>& w) {
    std::lock_guard lk(mu_);
    std::erase(wakers_, w);
  }

 protected:
  void wake_selectors_locked() {
    for (auto& w : wakers_) w->wake();
  }
  std::mutex mu_;  // the channel's own lock (with its two conditions, a building block like Guarded's)
  std::vector<std::shared_ptr<Waker>> wakers_;
};

template <class T>
class Channel final : public ChannelBase {
 public:
  explicit Channel(std::size_t cap) : cap_(std::max<std::size_t>(cap, 1)) {}

  std::expected<void, SendError> try_send(T&& v) {
    std::unique_lock lk(mu_);
    if (closed_) return std::unexpected(SendError::disconnected);
    if (q_.size() >= cap_) return std::unexpected(SendError::full);
    push_locked(std::move(v));
    return {};
  }

  // As try_send, but fails as full unless `spare` slots stay free after this item.
  std::expected<void, SendError> try_send_leaving(T&& v, std::size_t spare) {
    std::unique_lock lk(mu_);
    if (closed_) return std::unexpected(SendError::disconnected);
    if (q_.size() >= cap_ || cap_ - q_.size() <= spare) return std::unexpected(SendError::full);
    push_locked(std::move(v));
    return {};
  }

  std::expected<void, SendError> send(T&& v) {
    std::unique_lock lk(mu_);
    not_full_.wait(lk, [&] { return closed_ || q_.size() < cap_; });
    if (closed_) return std::unexpected(SendError::disconnected);
    push_locked(std::move(v));
    return {};
  }

  std::expected<T, RecvError> try_recv() {
    std::unique_lock lk(mu_);
    return pop_locked();
  }

  std::expected<T, RecvError> recv_until(Clock::time_point deadline, const Clock& clock) {
    std::unique_lock lk(mu_);
    ++waiting_;
    clock.wait_until(not_empty_, lk, deadline, [&] { return closed_ || !q_.empty(); });
    --waiting_;
    auto r = pop_locked();
    if (!r && r.error() == RecvError::empty) return std::unexpected(RecvError::timeout);
    return r;
  }

  std::expected<T, RecvError> recv() {
    std::unique_lock lk(mu_);
    ++waiting_;
    not_empty_.wait(lk, [&] { return closed_ || !q_.empty(); });
    --waiting_;
    return pop_locked();
  }

  void close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
    wake_selectors_locked();
  }

  bool ready() override {
    std::lock_guard lk(mu_);
    return closed_ || !q_.empty();
  }

  std::size_t size() {
    std::lock_guard lk(mu_);
    return q_.size();
  }
  std::size_t capacity() const { return cap_; }
  // Receivers blocked in recv or recv_until on an empty, open channel (for tests: the thread under
  // test has taken everything sent and waits for more).
  std::size_t waiting_receivers() {
    std::lock_guard lk(mu_);
    return closed_ || !q_.empty() ? 0 : waiting_;
  }

  std::atomic<int> senders{0};

 private:
  void push_locked(T&& v) {
    q_.push_back(std::move(v));
    not_empty_.notify_one();
    wake_selectors_locked();
  }
  std::expected<T, RecvError> pop_locked() {
    if (q_.empty()) return std::unexpected(closed_ ? RecvError::disconnected : RecvError::empty);
    T v = std::move(q_.front());
    q_.pop_front();
    not_full_.notify_one();
    return v;
  }

  const std::size_t cap_;
  std::deque<T> q_;
  bool closed_ = false;
  std::size_t waiting_ = 0;
  std::condition_variable not_empty_, not_full_;
};

}  // namespace detail

// The sending side; copy it to add producers. The channel closes when the last sender goes away, or
// when the receiver goes away (then every send fails as disconnected).
template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::Channel<T>> ch) : ch_(std::move(ch)) { retain(); }
  Sender(const Sender& o) : ch_(o.ch_) { retain(); }
  Sender(Sender&& o) noexcept : ch_(std::move(o.ch_)) {}
  Sender& operator=(Sender o) {
    release();
    ch_ = std::move(o.ch_);
    return *this;
  }
  ~Sender() { release(); }

  std::expected<void, SendError> try_send(T v) const {
    if (!ch_) return std::unexpected(SendError::disconnected);
    return ch_->try_send(std::move(v));
  }
  // Sends only while `spare` slots stay free for other items: a routine reading that must never take
  // the room a rarer, more important item needs.
  std::expected<void, SendError> try_send_leaving(T v, std::size_t spare) const {
    if (!ch_) return std::unexpected(SendError::disconnected);
    return ch_->try_send_leaving(std::move(v), spare);
  }
  std::expected<void, SendError> send(T v) const {
    if (!ch_) return std::unexpected(SendError::disconnected);
    return ch_->send(std::move(v));
  }
  // The receiver has taken everything sent and is blocked waiting for more (1), or not (0).
  std::size_t waiting_receivers() const { return ch_ ? ch_->waiting_receivers() : 0; }
  explicit operator bool() const { return ch_ != nullptr; }

 private:
  void retain() {
    if (ch_) ch_->senders.fetch_add(1);
  }
  void release() {
    if (ch_ && ch_->senders.fetch_sub(1) == 1) ch_->close();
    ch_.reset();
  }
  std::shared_ptr<detail::Channel<T>> ch_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::Channel<T>> ch) : ch_(std::move(ch)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (ch_) ch_->close();
    ch_ = std::move(o.ch_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() {
    if (ch_) ch_->close();
  }

  std::expected<T, RecvError> try_recv() const { return ch_->try_recv(); }
  std::expected<T, RecvError> recv() const { return ch_->recv(); }
  std::expected<T, RecvError> recv_timeout(Clock::duration d, const Clock& clock = system_clock()) const {
    return ch_->recv_until(clock.now() + d, clock);
  }
  std::expected<T, RecvError> recv_until(Clock::time_point deadline, const Clock& clock = system_clock()) const {
    return ch_->recv_until(deadline, clock);
  }
  // Closes the channel from the receiving side: senders fail from now on, waiting ones wake.
  void close() const { ch_->close(); }
  std::size_t size() const { return ch_->size(); }
  detail::ChannelBase* base() const { return ch_.get(); }
  explicit operator bool() const { return ch_ != nullptr; }

 private:
  std::shared_ptr<detail::Channel<T>> ch_;
};

template <class T>
struct Pair {
  Sender<T> tx;
  Receiver<T> rx;
};

template <class T>
Pair<T> bounded(std::size_t capacity) {
  auto ch = std::make_shared<detail::Channel<T>>(capacity);
  return {Sender<T>(ch), Receiver<T>(ch)};
}

// Waits until one of `channels` has an item or is closed, and returns its index, or nullopt at the
// deadline. Ready channels are served in rotation, so one busy channel cannot starve the others.
// The caller then takes the item with that receiver's try_recv.
std::optional<std::size_t> select_until(const std::vector<detail::ChannelBase*>& channels, Clock::time_point deadline,
                                        const Clock& clock = system_clock());

template <class... R>
std::optional<std::size_t> select(Clock::duration timeout, const R&... receivers) {
  return select_until({receivers.base()...}, system_clock().now() + timeout, system_clock());
}

}  // namespace kivo::chan
