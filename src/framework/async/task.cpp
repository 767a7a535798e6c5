#include "framework/async/task.h"

#include <unordered_set>

#include "framework/loom.h"
#include "platform/log/app_log.h"
#include "platform/runtime/main_thread.h"

namespace ravix::detail {
namespace {

// The states some routine waits for, so the end of the app can reach them.
// Taken after a state's own lock, never before it.
std::mutex waitingMutex;
std::unordered_set<TaskStateBase*> waitingStates;

void NoLongerWaited(TaskStateBase* state) {
  std::lock_guard lock(waitingMutex);
  waitingStates.erase(state);
}

}  // namespace

using merolin::platform::AppLog;
using merolin::platform::DescribeException;

void RunOnMainThread(std::function<void()> continuation) noexcept {
  try {
    Loom::Post(std::move(continuation));
  } catch (...) {
    AppLog::Exception(std::current_exception());
  }
}

void ReportUnobservedFailure(std::exception_ptr error) noexcept {
  try {
    AppLog::Error("a task failed and nobody awaited it: " + DescribeException(error));
  } catch (...) {
  }
}

void ReportDetachedFailure(const std::string& context, std::exception_ptr error) noexcept {
  try {
    AppLog::Error(context + " failed: " + DescribeException(error));
  } catch (...) {
  }
}

TaskStateBase::~TaskStateBase() {
  NoLongerWaited(this);
  if (exception_ && !canceled_ && !observed_.load(std::memory_order_relaxed)) {
    ReportUnobservedFailure(exception_);
  }
}

std::exception_ptr TaskStateBase::Exception() const {
  if (!IsCompleted()) return nullptr;
  Observe();
  return exception_;
}

bool TaskStateBase::Claim() {
  std::lock_guard lock(mutex_);
  if (claimed_) return false;
  claimed_ = true;
  return true;
}

bool TaskStateBase::StoreException(std::exception_ptr error) {
  if (!Claim()) return false;
  try {
    std::rethrow_exception(error);
  } catch (const OperationCanceledException&) {
    canceled_ = true;
  } catch (...) {
  }
  exception_ = std::move(error);
  return true;
}

bool TaskStateBase::StoreCanceled() {
  return StoreException(std::make_exception_ptr(OperationCanceledException()));
}

bool TaskStateBase::Await(std::coroutine_handle<> waiter) {
  std::lock_guard lock(mutex_);
  if (completed_.load(std::memory_order_relaxed)) return false;
  continuations_.push_back({waiter, nullptr});
  std::lock_guard waiting(waitingMutex);
  waitingStates.insert(this);
  return true;
}

void TaskStateBase::OnCompleted(std::function<void(TaskStateBase&)> callback) {
  {
    std::lock_guard lock(mutex_);
    if (!completed_.load(std::memory_order_relaxed)) {
      continuations_.push_back({nullptr, std::move(callback)});
      return;
    }
  }
  RunOnMainThread([self = shared_from_this(), callback = std::move(callback)] { callback(*self); });
}

void TaskStateBase::Abandon() noexcept {
  std::vector<Continuation> waiting;
  {
    std::lock_guard lock(mutex_);
    if (completed_.load(std::memory_order_relaxed)) return;
    waiting.swap(continuations_);
  }
  NoLongerWaited(this);
  for (auto& next : waiting) {
    if (next.waiter) next.waiter.destroy();
  }
}

void TaskStateBase::Publish() noexcept {
  std::vector<Continuation> waiting;
  {
    std::lock_guard lock(mutex_);
    completed_.store(true, std::memory_order_release);
    waiting.swap(continuations_);
  }
  NoLongerWaited(this);
  for (auto& next : waiting) {
    if (next.waiter) {
      RunOnMainThread([waiter = next.waiter] { waiter.resume(); });
    } else {
      RunOnMainThread(
          [self = shared_from_this(), callback = std::move(next.callback)] { callback(*self); });
    }
  }
}

}  // namespace ravix::detail

namespace ravix {

void AbandonPendingTasks() {
  MEROLIN_ASSERT_MAIN_THREAD();
  std::vector<std::weak_ptr<detail::TaskStateBase>> pending;
  {
    std::lock_guard lock(detail::waitingMutex);
    for (auto* state : detail::waitingStates) pending.push_back(state->weak_from_this());
  }
  for (auto& weak : pending) {
    if (auto state = weak.lock()) state->Abandon();
  }
}

}  // namespace ravix
