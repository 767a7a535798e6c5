#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "framework/loom.h"
#include "framework/main_loop_driver.h"
#include "platform/runtime/runtime.h"

namespace merolin::testing {

inline platform::RuntimeOptions ManualOptions(std::shared_ptr<platform::ClockSource> clock) {
  platform::RuntimeOptions options;
  options.clock = std::move(clock);
  return options;
}

// A runtime on a manual clock, with the test's thread as the main thread and
// the framework's main loop driven every frame. Time only moves when a test
// advances it.
class RuntimeTest : public ::testing::Test {
 protected:
  RuntimeTest()
      : clock_(std::make_shared<platform::ManualClock>()), runtime_(ManualOptions(clock_)) {
    ravix::Loom::Install();
    runtime_.CreateSceneObject("MainLoop").AddComponent<ravix::MainLoopDriver>();
  }

  void Advance(double seconds) { clock_->Advance(seconds); }
  void Frame() { runtime_.Step(); }
  // Advances by `seconds`, then runs one frame.
  void FrameAfter(double seconds) {
    Advance(seconds);
    Frame();
  }

  std::shared_ptr<platform::ManualClock> clock_;
  platform::Runtime runtime_;
};

}  // namespace merolin::testing
