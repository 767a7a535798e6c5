#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "framework/action.h"

namespace ravix {

// One per-frame action of an update loop.
class ActionData {
 public:
  ActionData() : id(ID.fetch_add(1, std::memory_order_relaxed)) {}

  // The next id to hand out; separate from the timer ids.
  static inline std::atomic<int32_t> ID{0};

  int32_t id;
  Action Fun;

  void Execute() const { Fun(); }
};

// Actions run once every frame, newest first, for the life of the process.
// Main thread only.
class InternalPlayerLoop {
 public:
  InternalPlayerLoop() = default;
  InternalPlayerLoop(const InternalPlayerLoop&) = delete;
  InternalPlayerLoop& operator=(const InternalPlayerLoop&) = delete;

  // Adding an action that is already in the loop returns its id and adds nothing.
  int SetUpdate(Action action);

  // The per-frame pass; only the loop manager calls it.
  void UpdataLogic();

 private:
  std::vector<ActionData> updateList;
};

}  // namespace ravix
