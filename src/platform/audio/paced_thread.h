#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace merolin::platform {

// A thread that calls `tick` once per `period`, to absolute deadlines so the
// rate does not drift with the time each tick takes: the clock of the devices
// that have no sound card behind them. After a stall of more than a few
// periods (a suspended process) it starts counting again from now rather
// than catching up in a burst.
class PacedThread {
 public:
  PacedThread(std::chrono::nanoseconds period, std::function<void()> tick);
  // Stops and joins without waiting out the period (a device closes from
  // the main thread); `tick` is not called after the destructor returns.
  ~PacedThread();
  PacedThread(const PacedThread&) = delete;
  PacedThread& operator=(const PacedThread&) = delete;

 private:
  void Run();

  std::chrono::nanoseconds period_;
  std::function<void()> tick_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace merolin::platform
