#pragma once

#include "services/open_setting.h"

namespace merolin::platform::android {

// The app's settings pages and notification permission, through the app's
// permission utilities. A Java exception reaches the caller.
class PlatformAndroidOpenSettingImpl final : public services::IOpenSetting {
 public:
  void Open(services::SettingType type) override;
  bool HasPushPermission() override;
};

}  // namespace merolin::platform::android
