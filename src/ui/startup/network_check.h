#pragma once

#include "framework/async/task.h"
#include "platform/runtime/scene_object.h"
#include "ui/startup/loading.h"

namespace merolin::ui {

// Makes sure the internet can be used before the start-up goes on.
class INetworkCheck {
 public:
  virtual ~INetworkCheck() = default;
  // True once the network is usable; it never ends with false. When it has
  // to ask the user, `loading` is hidden and a retry screen shown under
  // `rootCanvas`, which stays until Dispose.
  virtual ravix::Task<bool> Check(platform::SceneObject* rootCanvas, ILoading* loading) = 0;
  virtual void Dispose() = 0;
};

}  // namespace merolin::ui
