#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "framework/internal_player_loop.h"
#include "framework/internal_tick.h"
#include "platform/runtime/main_thread.h"

namespace ravix {

// Every list of one kind ever created, in creation order; the shared default
// list is created with the manager and always comes first. Main thread only,
// except Default, which is fixed at construction and so may be reached from
// other threads while the main thread adds lists.
template <class List>
class InternalListManager {
 public:
  // The default list may be made on whichever thread first sets a timer.
  InternalListManager() : default_(Add()) {}
  InternalListManager(const InternalListManager&) = delete;
  InternalListManager& operator=(const InternalListManager&) = delete;

  List* CreateInternal() {
    MEROLIN_ASSERT_MAIN_THREAD();
    return Add();
  }
  List& Default() const { return *default_; }

 protected:
  const std::vector<std::unique_ptr<List>>& lists() const { return lists_; }

 private:
  List* Add() {
    lists_.push_back(std::make_unique<List>());
    return lists_.back().get();
  }

  std::vector<std::unique_ptr<List>> lists_;
  List* default_;
};

class InternalTickManager : public InternalListManager<InternalTick> {
 public:
  const std::vector<std::unique_ptr<InternalTick>>& ticks() const { return lists(); }
};

class InternalPlayerLoopManager : public InternalListManager<InternalPlayerLoop> {
 public:
  const std::vector<std::unique_ptr<InternalPlayerLoop>>& playerLoops() const { return lists(); }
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
