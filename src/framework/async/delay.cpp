#include "framework/async/delay.h"

#include <memory>
#include <stdexcept>

#include "framework/loom.h"
#include "framework/player_main_loop.h"
#include "platform/runtime/runtime.h"

namespace ravix {
namespace {

struct PendingDelay {
  TaskCompletionSource<void> done;
  CancellationTokenRegistration registration;
  int timer = -1;
};

}  // namespace

Task<void> Delay(int milliseconds, CancellationToken token) {
  if (milliseconds < 0) throw std::invalid_argument("milliseconds");
  auto pending = std::make_shared<PendingDelay>();
  auto task = pending->done.GetTask();
  if (token.IsCancellationRequested()) {
    pending->done.TrySetCanceled();
    return task;
  }
  pending->timer = Tick::SetTimeout(
      [pending] {
        pending->registration.Dispose();
        pending->done.TrySetResult();
      },
      static_cast<float>(milliseconds) / 1000.0f, true);
  // Cancel may come from any thread; the timer list belongs to the main thread.
  pending->registration = token.Register([weak = std::weak_ptr<PendingDelay>(pending)] {
    Loom::Post([weak] {
      if (auto delay = weak.lock()) {
        Tick::ClearTimeout(delay->timer);
        delay->done.TrySetCanceled();
      }
    });
  });
  return task;
}

void NextFrame::await_suspend(std::coroutine_handle<> waiter) const {
  merolin::platform::Runtime::Current().RunNextFrame([waiter] { waiter.resume(); });
}

}  // namespace ravix
