#pragma once
// The running instance's channel: a later launch on the same data folder asks the running Kivo to
// bring its window forward instead of starting.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "app_error.hpp"

namespace kivo::desktop {

// The running Kivo's channel for later launches on the same data folder: a Unix socket of the
// abstract namespace named after the folder and the user. It listens from open() on (a launch that
// comes while this one starts waits in its queue); serve() answers on the thread "kivo-instance"
// until the channel is destroyed. A connection of another user is not answered.
class InstanceChannel {
 public:
  static AppResult<std::unique_ptr<InstanceChannel>> open(const std::filesystem::path& data_dir);
  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;
  // `show` brings the window forward; it runs on the channel's thread and is let go of by the destructor,
  // on the thread that destroys the channel.
  void serve(std::function<void()> show);

 private:
  InstanceChannel(int fd, int wake) : fd_(fd), wake_(wake) {}
  int fd_ = -1;
  int wake_ = -1;
  std::function<void()> show_;
  std::jthread thread_;
};

// How long a launch waits for the running Kivo's answer.
inline constexpr std::chrono::milliseconds kInstanceAnswerWait{30000};

// Asks the Kivo running on `data_dir` to bring its window forward: true once it answered that it did.
bool ask_running_instance_to_show(const std::filesystem::path& data_dir);

}  // namespace kivo::desktop
