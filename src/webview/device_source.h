/*
 * Gives desktop builds a device source of last resort: facts are readable, the user agent is
 * empty, metrics and channel throw.
 */
#pragma once

#include <string>

#include "services/device_source.h"
#include "webview/device_class.h"

namespace merolin::webview {

using services::IDeviceSource;

class DesktopDeviceSource final : public IDeviceSource {
 public:
  platform::DeviceFacts Facts() override;
  DisplayMetrics GetDisplayMetrics() override;
  std::string GetUserAgent() override { return {}; }
  std::string ChannelId() override;
};

}  // namespace merolin::webview
