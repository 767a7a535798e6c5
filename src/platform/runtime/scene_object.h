#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/component.h"
#include "platform/runtime/main_thread.h"
#include "platform/runtime/weak_ref.h"

namespace merolin::platform {

class Runtime;

// A named holder of components. Created and owned by the runtime.
class SceneObject : public Referable {
 public:
  SceneObject(const SceneObject&) = delete;
  SceneObject& operator=(const SceneObject&) = delete;

  const std::string& name() const { return name_; }
  Runtime& runtime() const { return runtime_; }
  // Marked for destruction; it goes at the end of the frame.
  bool destroying() const { return destroyPending_; }

  template <class T, class... Args>
  T& AddComponent(Args&&... args) {
    MEROLIN_ASSERT_MAIN_THREAD();
    auto component = std::make_unique<T>(std::forward<Args>(args)...);
    T& added = *component;
    Attach(std::move(component));
    return added;
  }

  // The first live component of type T, or null.
  template <class T>
  T* GetComponent() const {
    MEROLIN_ASSERT_MAIN_THREAD();
    for (const auto& component : components_) {
      if (auto* match = dynamic_cast<T*>(component.get()); match && !component->destroyPending_) {
        return match;
      }
    }
    return nullptr;
  }

 private:
  friend class Runtime;

  SceneObject(Runtime& runtime, std::string name) : runtime_(runtime), name_(std::move(name)) {}
  void Attach(std::unique_ptr<Component> component);

  Runtime& runtime_;
  std::string name_;
  std::vector<std::unique_ptr<Component>> components_;
  bool destroyPending_ = false;
};

}  // namespace merolin::platform
