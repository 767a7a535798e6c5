#include "platform/audio/paced_thread.h"

#include <utility>

namespace merolin::platform {

namespace {
constexpr int kMaxLatePeriods = 4;
}

PacedThread::PacedThread(std::chrono::nanoseconds period, std::function<void()> tick)
    : period_(period), tick_(std::move(tick)), thread_([this] { Run(); }) {}

PacedThread::~PacedThread() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void PacedThread::Run() {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now();
  std::unique_lock lock(mutex_);
  while (!stop_) {
    lock.unlock();
    tick_();
    deadline += period_;
    auto now = Clock::now();
    if (now - deadline > kMaxLatePeriods * period_) deadline = now;
    lock.lock();
    wake_.wait_until(lock, deadline, [this] { return stop_; });
  }
}

}  // namespace merolin::platform
