#pragma once

#include <string>

#include "platform/system/device_facts.h"
#include "webview/device_class.h"

namespace merolin::webview {

// Where the web view host learns about the device. The Android and iOS
// layers bind their own in the service registry; without one the desktop's
// is used.
class IDeviceSource {
 public:
  virtual ~IDeviceSource() = default;
  virtual platform::DeviceFacts Facts() = 0;
  // The display's own metrics; throws where the platform has none.
  virtual DisplayMetrics GetDisplayMetrics() = 0;
  // The platform web view's default user agent (Android).
  virtual std::string GetUserAgent() = 0;
  // The distribution channel id (Android); throws where there is none.
  virtual std::string ChannelId() = 0;
};

class DesktopDeviceSource final : public IDeviceSource {
 public:
  platform::DeviceFacts Facts() override;
  DisplayMetrics GetDisplayMetrics() override;
  std::string GetUserAgent() override { return {}; }
  std::string ChannelId() override;
};

}  // namespace merolin::webview
