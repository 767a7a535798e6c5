#pragma once

#include "framework/async/cancellation.h"
#include "framework/async/task.h"

namespace ravix {

// Completes `milliseconds` from now on the default timer list (real time), or
// ends with OperationCanceledException when `token` is cancelled first.
Task<void> Delay(int milliseconds, CancellationToken token = {});

// Resumes the awaiting routine at the start of the next frame.
struct NextFrame {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiter) const;
  void await_resume() const noexcept {}
};

}  // namespace ravix
