#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace ravix {

// One timer of a timer list.
class CallBackData {
 public:
  CallBackData() : id(ID.fetch_add(1, std::memory_order_relaxed)) {}
  virtual ~CallBackData() = default;

  // The next id to hand out, shared by every timer list; ids are never reused.
  static inline std::atomic<int32_t> ID{0};

  // -1 once cancelled: the next pass drops the timer.
  int32_t id;
  std::function<void()> fun;
  float interval = 0;
  // -1 for a one-shot; the period for an interval.
  float timeout = -1;
  bool ignoreTimeScale = true;
  float targetTime = 0;

  virtual void Execute() { fun(); }
};

}  // namespace ravix
