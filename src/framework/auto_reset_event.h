#pragma once

#include <semaphore>

namespace ravix {

// An event that lets exactly one waiter through each time it is set and then
// closes again by itself. Not re-entrant: a thread that waits twice without a
// set in between blocks for ever.
class AutoResetEvent {
 public:
  explicit AutoResetEvent(bool signalled) : state_(signalled ? 1 : 0) {}
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;

  void WaitOne() { state_.acquire(); }
  void Set() { state_.release(); }

 private:
  std::binary_semaphore state_;
};

}  // namespace ravix
