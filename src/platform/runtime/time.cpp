/*
 * Derives the player's two clocks from one replaceable source. Real time is computed from the
 * source at each call, while game time and the frame delta are stored values that BeginFrame moves
 * on and installing a source resets. Readers use atomics and take no lock.
 */
#include "platform/runtime/time.h"

#include <chrono>
#include <mutex>
#include <vector>

#include "platform/runtime/main_thread.h"

namespace merolin::platform {
namespace {

struct ClockState {
  ClockState() { Use(std::make_shared<SteadyClock>()); }

  void Use(std::shared_ptr<ClockSource> next) {
    std::lock_guard lock(mutex);
    // Sources stay alive for the process: another thread may still be reading
    // the previous one while it is swapped out.
    retired.push_back(next);
    // Real() subtracts this reading, which is what makes real time restart at zero.
    start.store(next->Seconds(), std::memory_order_relaxed);
    lastFrameReal = 0.0;
    gameTime.store(0.0, std::memory_order_relaxed);
    deltaTime.store(0.0, std::memory_order_relaxed);
    // Published last, with release order: a thread that sees the new source also sees its start.
    source.store(next.get(), std::memory_order_release);
  }

  double Real() const {
    return source.load(std::memory_order_acquire)->Seconds() -
           start.load(std::memory_order_relaxed);
  }

  std::mutex mutex;
  std::vector<std::shared_ptr<ClockSource>> retired;
  std::atomic<ClockSource*> source{nullptr};
  std::atomic<double> start{0.0};
  std::atomic<double> gameTime{0.0};
  std::atomic<double> deltaTime{0.0};
  std::atomic<float> timeScale{1.0f};
  double lastFrameReal = 0.0;  // main thread only
};

ClockState& State() {
  // Never deleted, so code that reads the time during process exit still finds it.
  static auto* state = new ClockState();
  return *state;
}

}  // namespace

double SteadyClock::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void ManualClock::Advance(double seconds) {
  double now = now_.load(std::memory_order_relaxed);
  // A failed exchange reloads `now`, so the sum is redone from the fresh value and concurrent
  // advances all count.
  while (!now_.compare_exchange_weak(now, now + seconds, std::memory_order_acq_rel)) {
  }
}

void Time::Install(std::shared_ptr<ClockSource> source) { State().Use(std::move(source)); }

float Time::RealtimeSinceStartup() { return static_cast<float>(State().Real()); }

float Time::GameTime() {
  return static_cast<float>(State().gameTime.load(std::memory_order_acquire));
}

float Time::DeltaTime() {
  return static_cast<float>(State().deltaTime.load(std::memory_order_acquire));
}

float Time::TimeScale() { return State().timeScale.load(std::memory_order_relaxed); }

void Time::SetTimeScale(float scale) { State().timeScale.store(scale, std::memory_order_relaxed); }

void Time::BeginFrame() {
  MEROLIN_ASSERT_MAIN_THREAD();
  auto& state = State();
  double real = state.Real();
  // With the last frame at 2.0, real time 2.5 and a scale of 0.5, the delta is 0.25. A scale of 0
  // freezes game time, but lastFrameReal still moves on, so no jump follows when the scale is
  // raised again.
  double delta = (real - state.lastFrameReal) * state.timeScale.load(std::memory_order_relaxed);
  state.lastFrameReal = real;
  state.deltaTime.store(delta, std::memory_order_release);
  state.gameTime.store(state.gameTime.load(std::memory_order_relaxed) + delta,
                       std::memory_order_release);
}

}  // namespace merolin::platform
