#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

namespace ravix {

// A callable that knows who it is: two actions are equal when they call the
// same method on the same object, or when one is a copy of the other. Update
// loops use this to refuse adding the same work twice.
class Action {
 public:
  Action() = default;

  // A free callable; equal only to copies of this action.
  template <class F>
  requires std::is_invocable_v<F&>
  explicit Action(F&& fn)
      : fn_(std::make_shared<std::function<void()>>(std::forward<F>(fn))), identity_(fn_.get()) {}

  // `Method` on `target`; equal to every other Action::Of<Method>(target).
  // Held raw: update loops never drop an action, so `target` must outlive the
  // loop it joins — the process, for the shared loops (leaked singletons do).
  template <auto Method, class T>
  static Action Of(T* target) {
    Action action;
    action.fn_ = std::make_shared<std::function<void()>>([target] { (target->*Method)(); });
    action.identity_ = target;
    action.method_ = &MethodTag<Method>;
    return action;
  }

  // An empty action fails like a throwing one, so whoever runs it can log
  // the failure and carry on.
  void operator()() const {
    if (!*this) throw std::logic_error("an empty action was called");
    (*fn_)();
  }
  explicit operator bool() const { return fn_ && *fn_; }

  friend bool operator==(const Action& a, const Action& b) {
    return a.identity_ == b.identity_ && a.method_ == b.method_;
  }

 private:
  template <auto Method>
  static constexpr char MethodTag = 0;

  std::shared_ptr<std::function<void()>> fn_;
  const void* identity_ = nullptr;
  const void* method_ = nullptr;
};

}  // namespace ravix
