#pragma once

#include "services/open_setting.h"

namespace merolin::platform {

// The desktop's settings pages. The app's permission page becomes the
// desktop's sound settings, where the microphone is chosen and allowed, when
// a program for them is installed; the desktop has no notification page nor
// push permission of the app's own.
class GtkOpenSetting final : public services::IOpenSetting {
 public:
  void Open(services::SettingType type) override;
  bool HasPushPermission() override { return false; }
};

}  // namespace merolin::platform
