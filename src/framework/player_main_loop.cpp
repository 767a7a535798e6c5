#include "framework/player_main_loop.h"

#include "platform/runtime/main_thread.h"

namespace ravix {

// Both managers outlive every static that might still hold a timer id.
InternalTickManager& PlayerMainLoop::TickManager() {
  static auto* manager = new InternalTickManager();
  return *manager;
}

InternalPlayerLoopManager& PlayerMainLoop::PlayerLoopManager() {
  static auto* manager = new InternalPlayerLoopManager();
  return *manager;
}

void PlayerMainLoop::Update() {
  MEROLIN_ASSERT_MAIN_THREAD();
  // The length is read on every step, so a list created by a callback runs
  // in this same frame.
  const auto& ticks = TickManager().ticks();
  for (std::size_t i = 0; i < ticks.size(); ++i) ticks[i]->UpdataLogic();
  const auto& loops = PlayerLoopManager().playerLoops();
  for (std::size_t i = 0; i < loops.size(); ++i) loops[i]->UpdataLogic();
}

InternalTick& Tick::Instance() { return PlayerMainLoop::TickManager().Default(); }

int Tick::SetTimeout(std::function<void()> action, float interval, bool ignoreTimeScale) {
  return Instance().SetTimeout(std::move(action), interval, ignoreTimeScale);
}

int Tick::SetInterval(std::function<void()> action, float interval, bool ignoreTimeScale) {
  return Instance().SetInterval(std::move(action), interval, ignoreTimeScale);
}

bool Tick::ClearTimeout(int tid) { return Instance().ClearTimeout(tid); }

bool Tick::ClearInterval(int tid) { return Instance().ClearInterval(tid); }

InternalPlayerLoop& PlayerLoop::Instance() { return PlayerMainLoop::PlayerLoopManager().Default(); }

}  // namespace ravix
