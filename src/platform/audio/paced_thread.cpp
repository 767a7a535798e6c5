#include "platform/audio/paced_thread.h"

#include <utility>

namespace merolin::platform {

namespace {
constexpr int kMaxLatePeriods = 4;
}

PacedThread::PacedThread(std::chrono::nanoseconds period, std::function<void()> tick)
    : period_(period), tick_(std::move(tick)), thread_([this] { Run(); }) {}

PacedThread::~PacedThread() {
  stop_.store(true, std::memory_order_release);
  thread_.join();
}

void PacedThread::Run() {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now();
  while (!stop_.load(std::memory_order_acquire)) {
    tick_();
    deadline += period_;
    auto now = Clock::now();
    if (now - deadline > kMaxLatePeriods * period_) deadline = now;
    std::this_thread::sleep_until(deadline);
  }
}

}  // namespace merolin::platform
