#pragma once

#include <string>

#include "platform/system/device_facts.h"

namespace merolin::services {

// What the display reports: its size in pixels and its physical density.
struct DisplayMetrics {
  int widthPixels = 0;
  int heightPixels = 0;
  float xdpi = 0;
  float ydpi = 0;
};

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

}  // namespace merolin::services
