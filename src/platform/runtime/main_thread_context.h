#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace merolin::platform {

// The queue of work handed to the main thread. Anything may post; the runtime
// drains it once per frame, first posted first run.
class MainThreadContext {
 public:
  static MainThreadContext& Instance();

  // Safe from any thread; the action runs during a later frame.
  void Post(std::function<void()> action);

  // Safe from any thread: a frame has something new to look at (a posted
  // action, a finished transfer). The frame loop's driver may then bring
  // the next frame forward; without a handler it comes at its time.
  void Wake();
  // Called on the waking thread, so it must only schedule; empty to stop.
  void SetWakeHandler(std::function<void()> handler);

  // Runs, in order, every action posted before the call; actions they post run
  // in the next drain. An action that throws is logged and the rest still run.
  // Returns how many ran.
  std::size_t Drain();

  // Drops everything still waiting (a runtime that shuts down).
  void Clear();

 private:
  MainThreadContext() = default;

  std::mutex mutex_;
  std::vector<std::function<void()>> waiting_;
  std::vector<std::function<void()>> running_;  // main thread only
  std::mutex wakeMutex_;
  std::function<void()> wake_;
};

}  // namespace merolin::platform
