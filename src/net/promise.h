#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace ravix::promises {

enum class PromiseState : std::int32_t { Pending = 0, Rejected = 1, Resolved = 2 };

const char* ToString(PromiseState state);

class PromiseException : public std::runtime_error {
 public:
  explicit PromiseException(const std::string& message) : std::runtime_error(message) {}
  PromiseException(const std::string& message, std::int32_t code)
      : std::runtime_error(message), RejectValue(code) {}
  PromiseException(const std::string& message, std::exception_ptr inner)
      : std::runtime_error(message), inner_(std::move(inner)) {}

  std::int32_t RejectValue = 0;
  const std::exception_ptr& inner() const { return inner_; }

 private:
  std::exception_ptr inner_;
};

// A settled promise asked to settle again or to report progress.
class PromiseStateException : public PromiseException {
 public:
  using PromiseException::PromiseException;
};

class IRejectable {
 public:
  virtual ~IRejectable() = default;
  virtual void Reject(const PromiseException& ex) = 0;
};

class IPromiseInfo {
 public:
  virtual ~IPromiseInfo() = default;
};

template <class PromisedT>
class IPromise {
 public:
  virtual ~IPromise() = default;
};

namespace detail {

// One counter for every promise type; the first id is 1. Main thread only.
std::int32_t NextId();
// The set of pending promises, kept only while tracking is enabled.
void Track(const IPromiseInfo* promise);
void Untrack(const IPromiseInfo* promise);
[[noreturn]] void ThrowSettled(const char* attempt, const char* canOnly, PromiseState state);

}  // namespace detail

// Tracking of pending promises (a debugging aid; off by default).
struct PromiseTracking {
  static void Enable(bool enabled);
  static bool Enabled();
  static std::size_t PendingCount();
};

// The eventual outcome of one piece of work: settles once, with a value or a
// PromiseException, and may report progress while pending. Nothing in this
// program attaches handlers, so settling only records the outcome.
template <class PromisedT>
class Promise final : public IPromise<PromisedT>, public IRejectable, public IPromiseInfo {
 public:
  Promise() : id(detail::NextId()) { detail::Track(this); }
  ~Promise() override { detail::Untrack(this); }
  Promise(const Promise&) = delete;
  Promise& operator=(const Promise&) = delete;

  void Resolve(PromisedT value) {
    if (CurState != PromiseState::Pending) detail::ThrowSettled("resolve", "be resolved", CurState);
    resolveValue = std::move(value);
    CurState = PromiseState::Resolved;
    detail::Untrack(this);
  }

  void Reject(const PromiseException& ex) override {
    if (CurState != PromiseState::Pending) detail::ThrowSettled("reject", "be rejected", CurState);
    rejectionException = std::make_exception_ptr(ex);
    rejection_ = ex.what();
    rejectCode_ = ex.RejectValue;
    CurState = PromiseState::Rejected;
    detail::Untrack(this);
  }

  void ReportProgress(float progress) {
    if (CurState != PromiseState::Pending)
      detail::ThrowSettled("report progress on", "report progress", CurState);
    lastProgress_ = progress;
  }

  PromiseState state() const { return CurState; }
  const PromisedT& value() const { return resolveValue; }
  std::int32_t rejectCode() const { return rejectCode_; }
  const std::string& rejection() const { return rejection_; }
  float lastProgress() const { return lastProgress_; }

  const std::int32_t id;

 private:
  std::exception_ptr rejectionException;
  PromisedT resolveValue{};
  PromiseState CurState = PromiseState::Pending;
  std::string rejection_;
  std::int32_t rejectCode_ = 0;
  float lastProgress_ = 0;
};

}  // namespace ravix::promises
