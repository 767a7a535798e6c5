#pragma once

#include <condition_variable>
#include <mutex>

namespace ravix {

// An event that lets exactly one waiter through each time it is set and then
// closes again by itself. Not re-entrant: a thread that waits twice without a
// set in between blocks for ever.
//
// A mutex and a condition variable rather than std::binary_semaphore: this
// library's semaphore makes a futex call on every release, which put a system
// call into every timer hand-over and every timer pass.
class AutoResetEvent {
 public:
  explicit AutoResetEvent(bool signalled) : signalled_(signalled) {}
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;

  void WaitOne() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return signalled_; });
    signalled_ = false;
  }

  void Set() {
    {
      std::lock_guard lock(mutex_);
      signalled_ = true;
    }
    changed_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_;
};

}  // namespace ravix
