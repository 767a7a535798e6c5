#include "framework/async/cancellation.h"

#include <utility>

#include "framework/async/task.h"
#include "platform/log/app_log.h"

namespace ravix {
namespace detail {

struct CancellationState {
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  std::uint64_t nextId = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
};

}  // namespace detail

CancellationTokenRegistration::CancellationTokenRegistration(
    CancellationTokenRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancellationTokenRegistration& CancellationTokenRegistration::operator=(
    CancellationTokenRegistration&& other) noexcept {
  if (this != &other) {
    Dispose();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void CancellationTokenRegistration::Dispose() {
  auto state = state_.lock();
  state_.reset();
  if (!state) return;
  std::function<void()> removed;  // destroyed outside the lock
  std::lock_guard lock(state->mutex);
  for (auto it = state->callbacks.begin(); it != state->callbacks.end(); ++it) {
    if (it->first == id_) {
      removed = std::move(it->second);
      state->callbacks.erase(it);
      break;
    }
  }
}

bool CancellationToken::IsCancellationRequested() const {
  return state_ && state_->cancelled.load(std::memory_order_acquire);
}

void CancellationToken::ThrowIfCancellationRequested() const {
  if (IsCancellationRequested()) throw OperationCanceledException();
}

CancellationTokenRegistration CancellationToken::Register(std::function<void()> callback) const {
  if (!state_) return {};
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled.load(std::memory_order_relaxed)) {
      auto id = state_->nextId++;
      state_->callbacks.emplace_back(id, std::move(callback));
      return CancellationTokenRegistration(state_, id);
    }
  }
  callback();
  return {};
}

CancellationTokenSource::CancellationTokenSource()
    : state_(std::make_shared<detail::CancellationState>()) {}

bool CancellationTokenSource::IsCancellationRequested() const {
  return state_->cancelled.load(std::memory_order_acquire);
}

void CancellationTokenSource::Cancel() {
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled.exchange(true, std::memory_order_acq_rel)) return;
    callbacks.swap(state_->callbacks);
  }
  for (auto& [id, callback] : callbacks) {
    try {
      callback();
    } catch (...) {
      merolin::platform::AppLog::Exception(std::current_exception());
    }
  }
}

}  // namespace ravix
