#pragma once

#include <string>

namespace merolin::platform {

// What the system says about the device it runs on.
struct DeviceFacts {
  std::string deviceModel{};
  std::string deviceName{};
  std::string operatingSystem{};
  std::string processorType{};
  float batteryLevel = -1;  // 0..1, or -1 when unknown
  // The main display's native resolution and the app's screen; 0 headless.
  int systemWidth = 0;
  int systemHeight = 0;
  int screenWidth = 0;
  int screenHeight = 0;
};

// This machine: the DMI product name, the host name, the kernel and
// distribution, the processor's model name and the first battery's charge.
DeviceFacts ReadDesktopDeviceFacts();

}  // namespace merolin::platform
