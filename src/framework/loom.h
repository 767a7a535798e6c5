#pragma once

#include <functional>
#include <thread>

namespace ravix {

// Runs work on the main thread: at once when the caller is already on it,
// otherwise through the main-thread context, during a later frame.
class Loom {
 public:
  // Called once on the main thread before the first scene loads.
  static void Install();

  static void Post(std::function<void()> call);

  static bool IsMainThread();
};

}  // namespace ravix
