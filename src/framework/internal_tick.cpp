/*
 * Keeps timers in two stages. Setting one only puts it into the thread-safe queue; the per-frame
 * pass then moves queued timers into the sorted list and fires the due ones from its back.
 * Callbacks that set or clear timers never resize that list, which keeps the pass's index valid
 * while they run.
 */
#include "framework/internal_tick.h"

#include <algorithm>

#include "platform/log/app_log.h"
#include "platform/runtime/main_thread.h"
#include "platform/runtime/time.h"

namespace ravix {
namespace {

using merolin::platform::AppLog;
using merolin::platform::Time;

float Now(bool ignoreTimeScale) {
  return ignoreTimeScale ? Time::RealtimeSinceStartup() : Time::GameTime();
}

}  // namespace

int InternalTick::Enqueue(std::function<void()> action, float interval, bool ignoreTimeScale,
                          bool repeat) {
  auto cbd = std::make_shared<CallBackData>();
  cbd->fun = std::move(action);
  cbd->interval = interval;
  cbd->ignoreTimeScale = ignoreTimeScale;
  if (repeat) cbd->timeout = interval;
  cbd->targetTime = Now(ignoreTimeScale) + interval;
  // Read before the hand-over: the move empties cbd, and the main thread may fire the timer before
  // this method returns.
  int id = cbd->id;
  safeQueue.Enqueue(std::move(cbd));
  return id;
}

int InternalTick::SetTimeout(std::function<void()> action, float interval, bool ignoreTimeScale) {
  return Enqueue(std::move(action), interval, ignoreTimeScale, false);
}

int InternalTick::SetInterval(std::function<void()> action, float interval, bool ignoreTimeScale) {
  return Enqueue(std::move(action), interval, ignoreTimeScale, true);
}

bool InternalTick::ClearTimeout(int tid) {
  MEROLIN_ASSERT_MAIN_THREAD();
  // Marks rather than erases, since a callback may call this during the pass; the pass erases the
  // entry when it reaches it.
  for (auto it = cbdList.rbegin(); it != cbdList.rend(); ++it) {
    if ((*it)->id == tid) {
      (*it)->id = -1;
      return true;
    }
  }
  if (tid >= CallBackData::ID.load(std::memory_order_relaxed) ||
      std::find(removeList.begin(), removeList.end(), tid) != removeList.end()) {
    return false;
  }
  // Still in the hand-over queue (or already fired): the move-in step drops it.
  removeList.push_back(tid);
  return false;
}

void InternalTick::MoveQueuedIn() {
  // Counted once, so a timer queued while this loop runs waits for the next pass.
  int32_t queued = safeQueue.Count();
  for (int32_t i = 0; i < queued; ++i) {
    auto cbd = safeQueue.Dequeue();
    auto removed = std::remove(removeList.begin(), removeList.end(), cbd->id);
    if (removed != removeList.end()) {
      removeList.erase(removed, removeList.end());
      continue;
    }
    cbdList.push_back(std::move(cbd));
  }
  if (queued > 0) Sort();
}

void InternalTick::Sort() {
  // Stable insertion sort: the list is nearly ordered after each pass.
  for (std::size_t i = 1; i < cbdList.size(); ++i) {
    auto current = std::move(cbdList[i]);
    std::size_t j = i;
    // Targets 5, 3, 8 become 8, 5, 3: the 8 shifts both others back one place. On equal targets
    // the lower id ends up nearer the back and fires first.
    while (j > 0 && (cbdList[j - 1]->targetTime < current->targetTime ||
                     (cbdList[j - 1]->targetTime == current->targetTime &&
                      cbdList[j - 1]->id < current->id))) {
      cbdList[j] = std::move(cbdList[j - 1]);
      --j;
    }
    cbdList[j] = std::move(current);
  }
}

void InternalTick::UpdataLogic() {
  MEROLIN_ASSERT_MAIN_THREAD();
  try {
    MoveQueuedIn();
  } catch (...) {
    AppLog::Error(merolin::platform::DescribeException(std::current_exception()));
  }

  bool rearmed = false;
  try {
    for (auto i = static_cast<std::ptrdiff_t>(cbdList.size()) - 1; i >= 0; --i) {
      // Holds the timer alive through Execute, after a one-shot has been erased from the list.
      auto cbd = cbdList[i];
      if (cbd->id == -1) {
        cbdList.erase(cbdList.begin() + i);
        continue;
      }
      // An interval of 0 is due whenever the walk reaches it.
      if (cbd->interval != 0 && Now(cbd->ignoreTimeScale) < cbd->targetTime) break;
      if (cbd->timeout == -1) {
        cbdList.erase(cbdList.begin() + i);
      } else {
        // The next period counts from now, so a late interval fires once, not
        // once per missed period.
        cbd->targetTime = Now(cbd->ignoreTimeScale) + cbd->interval;
        rearmed = true;
      }
      cbd->Execute();
    }
  } catch (...) {
    // The throwing callback may follow an interval's new target, so the order is restored here
    // too; timers not yet reached wait for the next pass.
    if (rearmed) Sort();
    AppLog::Error(merolin::platform::DescribeException(std::current_exception()));
    return;
  }
  if (rearmed) Sort();
}

}  // namespace ravix
