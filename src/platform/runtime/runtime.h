#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/scene_object.h"
#include "platform/runtime/time.h"

namespace merolin::platform {

struct RuntimeOptions {
  int targetFrameRate = 30;
  // Quit with code 0 after this many frames (--frames).
  std::optional<std::uint64_t> maxFrames;
  // SIGINT and SIGTERM, from construction on, quit the loop in order (the
  // player; never in tests).
  bool handleSignals = false;
  // Drives both clocks; a steady clock when empty.
  std::shared_ptr<ClockSource> clock;
};

// The player's frame loop: one per process, on the thread that creates it,
// which becomes the main thread. A frame drains the main-thread context, runs
// next-frame work, starts new components, updates all of them and then
// destroys what was marked during the frame.
class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The live runtime; a logic error when there is none.
  static Runtime& Current();

  SceneObject& CreateSceneObject(std::string name);
  // Both take effect at the end of the current frame.
  void Destroy(SceneObject& object);
  void Destroy(Component& component);

  // Runs frames at the target rate until Quit, then tears the scene down.
  int Run();
  // One frame, without pacing.
  void Step();
  void Quit(int exitCode);
  bool quitRequested() const { return quitRequested_; }
  int exitCode() const { return exitCode_; }
  std::uint64_t frameCount() const { return frameCount_; }

  // Main thread: `action` runs at the start of the next frame.
  void RunNextFrame(std::function<void()> action);

  // Delivered to every live component when the state changes.
  void SetPaused(bool paused);
  void SetFocused(bool focused);

  // While set, a wake (MainThreadContext::Wake) may bring the next frame
  // forward, and so does a component added (it starts in the next frame):
  // steps that each wait for a transfer, another thread or a new component
  // then follow one another instead of waiting out a frame period each.
  // The desktop loop honours it; the console loop keeps its pace.
  void SetEagerFrames(bool eager) { eagerFrames_.store(eager, std::memory_order_relaxed); }
  // Safe from any thread.
  bool eagerFrames() const { return eagerFrames_.load(std::memory_order_relaxed); }

  int targetFrameRate() const { return targetFrameRate_; }
  void SetTargetFrameRate(int framesPerSecond) { targetFrameRate_ = framesPerSecond; }
  // Headless there is nothing to render or keep awake; the values are kept for
  // whoever asks.
  int renderFrameInterval() const { return renderFrameInterval_; }
  void SetRenderFrameInterval(int interval) { renderFrameInterval_ = interval; }
  // The screen never dims by itself.
  static constexpr int kNeverSleep = -1;
  int sleepTimeout() const { return sleepTimeout_; }
  void SetSleepTimeout(int timeout) { sleepTimeout_ = timeout; }

 private:
  template <class Call>
  void ForEachLiveComponent(Call&& call);
  void UpdateComponents();
  void DestroyPending();
  void CheckSignals();
  void Shutdown();
  void WaitForNextFrame(double& deadline);

  RuntimeOptions options_;
  std::vector<std::unique_ptr<SceneObject>> objects_;
  std::vector<std::function<void()>> nextFrame_;
  std::uint64_t frameCount_ = 0;
  bool quitRequested_ = false;
  bool shutDown_ = false;
  int exitCode_ = 0;
  bool paused_ = false;
  bool focused_ = true;
  int targetFrameRate_;
  std::atomic<bool> eagerFrames_{false};
  int renderFrameInterval_ = 1;
  int sleepTimeout_ = 0;
};

}  // namespace merolin::platform
