#pragma once

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ravix {

// How a cancelled wait ends.
class OperationCanceledException : public std::runtime_error {
 public:
  OperationCanceledException() : std::runtime_error("The operation was canceled.") {}
};

template <class T = void>
class Task;
template <class T = void>
class TaskCompletionSource;

namespace detail {

// Runs on the main thread: at once when already there, posted otherwise.
void RunOnMainThread(std::function<void()> continuation) noexcept;
void ReportUnobservedFailure(std::exception_ptr error) noexcept;
void ReportDetachedFailure(const std::string& context, std::exception_ptr error) noexcept;

// The outcome of a task and who waits for it. The outcome is stored once
// (claimed under the lock), then published: only publishing wakes the
// waiters, so a coroutine can store its result before its frame is gone.
class TaskStateBase : public std::enable_shared_from_this<TaskStateBase> {
 public:
  TaskStateBase() = default;
  TaskStateBase(const TaskStateBase&) = delete;
  TaskStateBase& operator=(const TaskStateBase&) = delete;
  ~TaskStateBase();

  bool IsCompleted() const { return completed_.load(std::memory_order_acquire); }
  bool IsFaulted() const { return IsCompleted() && exception_ && !canceled_; }
  bool IsCanceled() const { return IsCompleted() && canceled_; }
  std::exception_ptr Exception() const;

  // False when the task is already complete and the caller should go on.
  bool Await(std::coroutine_handle<> waiter);
  // `callback` runs on the main thread once the task is complete.
  void OnCompleted(std::function<void(TaskStateBase&)> callback);

  bool StoreException(std::exception_ptr error);
  bool StoreCanceled();
  void Publish() noexcept;
  // Nothing can complete this task any more (its routine was destroyed, or
  // every completion source of it is gone): the routines waiting for it would
  // never resume, so they are destroyed, and the callbacks dropped.
  void Abandon() noexcept;

 protected:
  bool Claim();
  void Observe() const { observed_.store(true, std::memory_order_relaxed); }
  void RethrowIfFailed() const {
    if (exception_) std::rethrow_exception(exception_);
  }

 private:
  struct Continuation {
    std::coroutine_handle<> waiter;
    std::function<void(TaskStateBase&)> callback;
  };

  std::mutex mutex_;
  bool claimed_ = false;
  std::atomic<bool> completed_{false};
  std::exception_ptr exception_;
  bool canceled_ = false;
  mutable std::atomic<bool> observed_{false};
  std::vector<Continuation> continuations_;
};

template <class T>
class TaskState final : public TaskStateBase {
 public:
  bool StoreValue(T value) {
    if (!Claim()) return false;
    value_.emplace(std::move(value));
    return true;
  }
  T Get() const {
    Observe();
    RethrowIfFailed();
    return *value_;
  }

 private:
  std::optional<T> value_;
};

template <>
class TaskState<void> final : public TaskStateBase {
 public:
  bool StoreValue() { return Claim(); }
  void Get() const {
    Observe();
    RethrowIfFailed();
  }
};

struct FinalAwaiter {
  bool await_ready() noexcept { return false; }
  template <class Promise>
  void await_suspend(std::coroutine_handle<Promise> frame) noexcept {
    // The frame goes first, so whoever resumes next never sees it half gone.
    auto state = std::move(frame.promise().state);
    frame.destroy();
    state->Publish();
  }
  void await_resume() noexcept {}
};

template <class T>
struct PromiseBase {
  std::shared_ptr<TaskState<T>> state = std::make_shared<TaskState<T>>();

  PromiseBase() = default;
  PromiseBase(const PromiseBase&) = delete;
  PromiseBase& operator=(const PromiseBase&) = delete;
  // A frame that ends normally has handed its state on by now; one destroyed
  // while suspended leaves its waiters nothing to wait for.
  ~PromiseBase() {
    if (state) state->Abandon();
  }

  // Tasks start running at the call, up to their first real suspension.
  std::suspend_never initial_suspend() noexcept { return {}; }
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() { state->StoreException(std::current_exception()); }
};

template <class T>
struct Promise : PromiseBase<T> {
  Task<T> get_return_object();
  template <class V>
  void return_value(V&& value) {
    this->state->StoreValue(T(std::forward<V>(value)));
  }
};

template <>
struct Promise<void> : PromiseBase<void> {
  Task<void> get_return_object();
  void return_void() { state->StoreValue(); }
};

}  // namespace detail

// The handle of asynchronous work that carries a result or an exception. Any
// number of routines may await it; each gets the result (a copy) or the
// exception. Every continuation runs on the main thread.
template <class T>
class Task {
 public:
  using promise_type = detail::Promise<T>;

  Task() = default;

  bool IsCompleted() const { return state_->IsCompleted(); }
  bool IsFaulted() const { return state_->IsFaulted(); }
  bool IsCanceled() const { return state_->IsCanceled(); }
  std::exception_ptr Exception() const { return state_->Exception(); }

  // The result of a completed task, or its exception thrown again.
  T Result() const {
    if (!IsCompleted()) throw std::logic_error("the task has not completed");
    return state_->Get();
  }

  // Nobody will await this task: a failure is logged under `context`.
  void Detach(std::string context) const {
    state_->OnCompleted([context = std::move(context)](detail::TaskStateBase& done) {
      if (auto error = done.Exception()) detail::ReportDetachedFailure(context, error);
    });
  }

  auto operator co_await() const noexcept {
    struct Awaiter {
      std::shared_ptr<detail::TaskState<T>> state;
      bool await_ready() const noexcept { return state->IsCompleted(); }
      bool await_suspend(std::coroutine_handle<> waiter) { return state->Await(waiter); }
      T await_resume() const { return state->Get(); }
    };
    return Awaiter{state_};
  }

 private:
  friend struct detail::Promise<T>;
  friend class TaskCompletionSource<T>;

  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::TaskState<T>> state_;
};

namespace detail {

template <class T>
Task<T> Promise<T>::get_return_object() {
  return Task<T>(this->state);
}

inline Task<void> Promise<void>::get_return_object() { return Task<void>(state); }

}  // namespace detail

namespace detail {

// Shared by the copies of one completion source: when the last goes, the
// task can no longer complete.
class Producer {
 public:
  explicit Producer(std::weak_ptr<TaskStateBase> state) : state_(std::move(state)) {}
  Producer(const Producer&) = delete;
  Producer& operator=(const Producer&) = delete;
  ~Producer() {
    if (auto state = state_.lock()) state->Abandon();
  }

 private:
  std::weak_ptr<TaskStateBase> state_;
};

}  // namespace detail

// Tears down every routine still waiting for a task: for the end of the app,
// when nothing will ever resume them. Main thread only.
void AbandonPendingTasks();

// The producer side of a task that is completed by hand, from any thread.
// Dropping every copy without completing it abandons the task.
template <class T>
class TaskCompletionSource {
 public:
  TaskCompletionSource()
      : state_(std::make_shared<detail::TaskState<T>>()),
        producer_(std::make_shared<detail::Producer>(state_)) {}

  Task<T> GetTask() const { return Task<T>(state_); }

  template <class... V>
  bool TrySetResult(V&&... value) {
    return Finish(state_->StoreValue(std::forward<V>(value)...));
  }
  bool TrySetException(std::exception_ptr error) {
    return Finish(state_->StoreException(std::move(error)));
  }
  bool TrySetCanceled() { return Finish(state_->StoreCanceled()); }

  template <class... V>
  void SetResult(V&&... value) {
    Require(TrySetResult(std::forward<V>(value)...));
  }
  void SetException(std::exception_ptr error) { Require(TrySetException(std::move(error))); }
  void SetCanceled() { Require(TrySetCanceled()); }

 private:
  bool Finish(bool stored) {
    if (stored) state_->Publish();
    return stored;
  }
  static void Require(bool stored) {
    if (!stored) throw std::logic_error("the task has already completed");
  }

  std::shared_ptr<detail::TaskState<T>> state_;
  std::shared_ptr<detail::Producer> producer_;
};

}  // namespace ravix
