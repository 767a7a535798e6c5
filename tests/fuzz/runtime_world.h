#pragma once

// A runtime on a manual clock for the targets whose code plays audio, starts
// timers or makes scene objects: built once per process on the fuzzer's
// thread, which becomes the main thread.

#include <memory>

#include "framework/loom.h"
#include "framework/main_loop_driver.h"
#include "platform/runtime/runtime.h"

namespace merolin::fuzz {

class RuntimeWorld {
 public:
  static RuntimeWorld& Instance() {
    // Kept for the process: the runtime cannot be made twice in one.
    static auto* world = new RuntimeWorld();
    return *world;
  }

  // Moves the clock on and runs one frame: due timers fire, destroyed
  // objects go.
  void FrameAfter(double seconds) {
    clock_->Advance(seconds);
    runtime_.Step();
  }

 private:
  static platform::RuntimeOptions Options(std::shared_ptr<platform::ClockSource> clock) {
    platform::RuntimeOptions options;
    options.clock = std::move(clock);
    return options;
  }

  RuntimeWorld() : clock_(std::make_shared<platform::ManualClock>()), runtime_(Options(clock_)) {
    ravix::Loom::Install();
    runtime_.CreateSceneObject("MainLoop").AddComponent<ravix::MainLoopDriver>();
  }

  std::shared_ptr<platform::ManualClock> clock_;
  platform::Runtime runtime_;
};

}  // namespace merolin::fuzz
