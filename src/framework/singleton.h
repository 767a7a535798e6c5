#pragma once

#include <stdexcept>

#include "platform/type_name.h"

namespace ravix {

// A lazily created process-wide instance of T (which derives from
// Singleton<T>). The first T ever constructed becomes the instance;
// constructing a second one while it lives fails.
template <class T>
class Singleton {
 public:
  static T& instance() {
    if (!_instance) new T();  // registers itself in the constructor below
    return *static_cast<T*>(_instance);
  }

  Singleton(const Singleton&) = delete;
  Singleton& operator=(const Singleton&) = delete;

 protected:
  Singleton() {
    if (_instance) throw std::runtime_error(merolin::platform::TypeName<T>() + "单例！");
    _instance = this;
  }
  // An instance that goes away must not stay behind as a dangling pointer.
  ~Singleton() {
    if (_instance == this) _instance = nullptr;
  }

 private:
  // Kept as the base: T is not yet (or no longer) whole while this is set or cleared.
  static inline Singleton* _instance = nullptr;
};

}  // namespace ravix
