#include "platform/runtime/main_thread_context.h"

#include "platform/log/app_log.h"
#include "platform/runtime/main_thread.h"

namespace merolin::platform {

MainThreadContext& MainThreadContext::Instance() {
  static auto* context = new MainThreadContext();
  return *context;
}

void MainThreadContext::Post(std::function<void()> action) {
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(action));
  }
  Wake();
}

void MainThreadContext::Wake() {
  std::lock_guard lock(wakeMutex_);
  if (wake_) wake_();
}

void MainThreadContext::SetWakeHandler(std::function<void()> handler) {
  std::lock_guard lock(wakeMutex_);
  wake_ = std::move(handler);
}

std::size_t MainThreadContext::Drain() {
  MEROLIN_ASSERT_MAIN_THREAD();
  {
    std::lock_guard lock(mutex_);
    running_.swap(waiting_);
  }
  for (auto& action : running_) {
    try {
      action();
    } catch (...) {
      AppLog::Exception(std::current_exception());
    }
  }
  std::size_t ran = running_.size();
  running_.clear();
  return ran;
}

void MainThreadContext::Clear() {
  std::vector<std::function<void()>> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(waiting_);
}

}  // namespace merolin::platform
