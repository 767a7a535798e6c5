#pragma once

#include <atomic>
#include <memory>

namespace merolin::platform {

// A monotonic source of seconds. Tests install a ManualClock and advance it
// instead of sleeping.
class ClockSource {
 public:
  virtual ~ClockSource() = default;
  // Safe from any thread.
  virtual double Seconds() const = 0;
};

class SteadyClock final : public ClockSource {
 public:
  double Seconds() const override;
};

class ManualClock final : public ClockSource {
 public:
  double Seconds() const override { return now_.load(std::memory_order_acquire); }
  void Advance(double seconds);

 private:
  std::atomic<double> now_{0.0};
};

// The two clocks of the player: real time since start, and game time that
// follows the time scale and only moves at the start of a frame.
class Time {
 public:
  // Makes `source` drive both clocks and restarts them at zero.
  static void Install(std::shared_ptr<ClockSource> source);

  // Safe from any thread.
  static float RealtimeSinceStartup();
  // Scaled time at the start of the current frame; safe from any thread.
  static float GameTime();
  // Scaled seconds between the start of the previous frame and this one.
  static float DeltaTime();
  static float TimeScale();
  static void SetTimeScale(float scale);

  // The runtime calls this on the main thread as each frame begins.
  static void BeginFrame();
};

}  // namespace merolin::platform
