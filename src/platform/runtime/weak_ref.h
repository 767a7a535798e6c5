#pragma once

#include <memory>

#include "platform/runtime/main_thread.h"

namespace merolin::platform {

template <class T>
class WeakRef;

// What a scene object or component shares with the weak references to it:
// the token expires with the object.
class Referable {
 protected:
  Referable() = default;
  Referable(const Referable&) = delete;
  Referable& operator=(const Referable&) = delete;
  ~Referable() = default;

 private:
  template <class>
  friend class WeakRef;

  std::shared_ptr<const char> alive_ = std::make_shared<const char>();
};

// A scene object or component, not kept alive: Get() gives it while the
// runtime still runs it, null from the moment it is marked for destruction
// (itself or, for a component, its scene object) and after it is gone. For
// whatever holds one across a co_await or in a callback that may outlive it.
// Main thread only.
template <class T>
class WeakRef {
 public:
  WeakRef() = default;
  // Null gives a reference that is always null.
  explicit WeakRef(T* target) : target_(target) {
    if (target) alive_ = target->alive_;
  }

  T* Get() const {
    MEROLIN_ASSERT_MAIN_THREAD();
    if (alive_.expired() || target_->destroying()) return nullptr;
    return target_;
  }

 private:
  T* target_ = nullptr;
  std::weak_ptr<const char> alive_;
};

}  // namespace merolin::platform
