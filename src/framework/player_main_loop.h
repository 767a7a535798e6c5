#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "framework/internal_player_loop.h"
#include "framework/internal_tick.h"

namespace ravix {

// Every timer list ever created, in creation order; the default list first.
class InternalTickManager {
 public:
  InternalTickManager();
  InternalTick* CreateInternal();
  const std::vector<std::unique_ptr<InternalTick>>& ticks() const { return ticks_; }
  // Fixed at construction, so other threads may reach it while the main
  // thread adds lists.
  InternalTick& Default() const { return *default_; }

 private:
  std::vector<std::unique_ptr<InternalTick>> ticks_;
  InternalTick* default_;
};

// Every update loop ever created, in creation order; the default loop first.
class InternalPlayerLoopManager {
 public:
  InternalPlayerLoopManager();
  InternalPlayerLoop* CreateInternal();
  const std::vector<std::unique_ptr<InternalPlayerLoop>>& playerLoops() const {
    return playerLoops_;
  }
  InternalPlayerLoop& Default() const { return *default_; }

 private:
  std::vector<std::unique_ptr<InternalPlayerLoop>> playerLoops_;
  InternalPlayerLoop* default_;
};

// The one per-frame entry point of the framework: every timer list, then
// every update loop. Lists and loops are never removed.
class PlayerMainLoop {
 public:
  static InternalTickManager& TickManager();
  static InternalPlayerLoopManager& PlayerLoopManager();
  static void Update();
};

// The shared default timer list.
class Tick {
 public:
  static InternalTick& Instance();
  static int SetTimeout(std::function<void()> action, float interval, bool ignoreTimeScale = true);
  static int SetInterval(std::function<void()> action, float interval, bool ignoreTimeScale = true);
  static bool ClearTimeout(int tid);
  static bool ClearInterval(int tid);
};

// The shared default update loop.
class PlayerLoop {
 public:
  static InternalPlayerLoop& Instance();
};

}  // namespace ravix
