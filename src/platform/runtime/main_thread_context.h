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
};

}  // namespace merolin::platform
