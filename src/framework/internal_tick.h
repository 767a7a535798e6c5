#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "framework/call_back_data.h"
#include "framework/thread_safe_queue.h"

namespace ravix {

// One list of timeouts and intervals, fired on the main thread by its
// per-frame pass. Timers may be set from any thread; everything else belongs
// on the main thread.
class InternalTick {
 public:
  InternalTick() = default;
  InternalTick(const InternalTick&) = delete;
  InternalTick& operator=(const InternalTick&) = delete;

  int SetTimeout(std::function<void()> action, float interval, bool ignoreTimeScale = true);
  int SetInterval(std::function<void()> action, float interval, bool ignoreTimeScale = true);
  bool ClearTimeout(int tid);
  bool ClearInterval(int tid) { return ClearTimeout(tid); }

  // The per-frame pass; only the timer manager calls it.
  void UpdataLogic();

  // Timers moved into the list and not yet fired or dropped.
  std::size_t ArmedCount() const { return cbdList.size(); }

 private:
  int Enqueue(std::function<void()> action, float interval, bool ignoreTimeScale, bool repeat);
  void MoveQueuedIn();
  void Sort();

  // Descending by target time, ties by descending id: the next timer is last.
  std::vector<std::shared_ptr<CallBackData>> cbdList;
  // Cancellations that arrived while the timer was still in the queue.
  std::vector<int32_t> removeList;
  ThreadSafeQueue<std::shared_ptr<CallBackData>> safeQueue;
};

}  // namespace ravix
