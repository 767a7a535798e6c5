#pragma once

#include <cstdint>

#include "platform/runtime/weak_ref.h"

namespace merolin::platform {

class SceneObject;

// Behaviour attached to a scene object. The runtime calls Start in the first
// frame after the component was added, then Update every frame; all calls
// arrive on the main thread.
class Component : public Referable {
 public:
  Component() = default;
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;
  virtual ~Component() = default;

  SceneObject& sceneObject() const { return *owner_; }
  // Marked for destruction, itself or with its scene object: the runtime runs
  // it no more, and it goes at the end of the frame.
  bool destroying() const;

 protected:
  virtual void Start() {}
  virtual void Update() {}
  virtual void OnApplicationPause(bool /*paused*/) {}
  virtual void OnApplicationFocus(bool /*focused*/) {}
  virtual void OnDestroy() {}

 private:
  friend class SceneObject;
  friend class Runtime;

  SceneObject* owner_ = nullptr;
  std::uint64_t addedInFrame_ = 0;
  bool started_ = false;
  bool destroyPending_ = false;
};

}  // namespace merolin::platform
