#pragma once

#include "framework/async/task.h"
#include "platform/runtime/scene_object.h"

namespace merolin::ui {

// The privacy agreement of the start-up; false means the user refused.
class IAgreePrivacy {
 public:
  virtual ~IAgreePrivacy() = default;
  virtual ravix::Task<bool> Agree(platform::SceneObject* rootCanvas) = 0;
  virtual void Dispose() = 0;
};

// Agrees at once and shows nothing: the shell has no privacy screen of its own.
class PlatformAndroidAgreePrivacy final : public IAgreePrivacy {
 public:
  ravix::Task<bool> Agree(platform::SceneObject* rootCanvas) override;
  void Dispose() override {}
};

// Binds the start-up screens: privacy, loading and network check.
class AgreePrivacyService {
 public:
  static void Init();
};

}  // namespace merolin::ui
