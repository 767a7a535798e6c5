#pragma once

#include <string>

#include "services/device_source.h"
#include "services/splash_screen.h"

namespace merolin::platform::android {

// The device as the app's Android classes describe it: the build's model and
// system, the current activity's display, the web view's own user agent and
// the build's channel. Every answer asks Java afresh, so a rotated display
// is measured as it stands; a failing call throws JavaException.
class AndroidDeviceSource final : public services::IDeviceSource {
 public:
  DeviceFacts Facts() override;
  // The current activity's window manager → default display → getMetrics.
  services::DisplayMetrics GetDisplayMetrics() override;
  // The web view class's getUserAgent(Context).
  std::string GetUserAgent() override;
  std::string ChannelId() override;
};

// The player's launch picture, hidden through its class's singleton.
class AndroidSplashScreen final : public services::ISplashScreen {
 public:
  // An app without the splash class has nothing to hide, and is told so in
  // the log; any other failure throws JavaException.
  void HideSplash() override;
};

}  // namespace merolin::platform::android
