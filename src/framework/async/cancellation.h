#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ravix {

namespace detail {
struct CancellationState;
}

// Ends a callback's registration with a token. Disposing (or destroying) it
// after Cancel has started does not wait for the callback to finish.
class [[nodiscard]] CancellationTokenRegistration {
 public:
  CancellationTokenRegistration() = default;
  CancellationTokenRegistration(CancellationTokenRegistration&& other) noexcept;
  CancellationTokenRegistration& operator=(CancellationTokenRegistration&& other) noexcept;
  ~CancellationTokenRegistration() { Dispose(); }

  void Dispose();

 private:
  friend class CancellationToken;
  CancellationTokenRegistration(std::weak_ptr<detail::CancellationState> state, std::uint64_t id)
      : state_(std::move(state)), id_(id) {}

  std::weak_ptr<detail::CancellationState> state_;
  std::uint64_t id_ = 0;
};

// Observes a CancellationTokenSource. A default token is never cancelled.
class CancellationToken {
 public:
  CancellationToken() = default;

  bool IsCancellationRequested() const;
  bool CanBeCanceled() const { return state_ != nullptr; }
  // Throws OperationCanceledException once cancelled.
  void ThrowIfCancellationRequested() const;

  // `callback` runs on the thread that calls Cancel, or at once when the token
  // is already cancelled.
  CancellationTokenRegistration Register(std::function<void()> callback) const;

 private:
  friend class CancellationTokenSource;
  explicit CancellationToken(std::shared_ptr<detail::CancellationState> state)
      : state_(std::move(state)) {}

  std::shared_ptr<detail::CancellationState> state_;
};

class CancellationTokenSource {
 public:
  CancellationTokenSource();

  CancellationToken Token() const { return CancellationToken(state_); }
  bool IsCancellationRequested() const;
  // Runs every registered callback, in registration order, once; safe from any
  // thread. A callback that throws is logged and the others still run.
  void Cancel();

 private:
  std::shared_ptr<detail::CancellationState> state_;
};

}  // namespace ravix
