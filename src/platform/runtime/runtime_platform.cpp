#include "platform/runtime/runtime_platform.h"

#include <atomic>

namespace merolin::platform {
namespace {

std::atomic<RuntimePlatform> current{RuntimePlatform::LinuxPlayer};

}  // namespace

std::string_view ToString(RuntimePlatform platform) {
  switch (platform) {
    case RuntimePlatform::Android:
      return "Android";
    case RuntimePlatform::IPhonePlayer:
      return "IPhonePlayer";
    case RuntimePlatform::OSXPlayer:
      return "OSXPlayer";
    case RuntimePlatform::OSXEditor:
      return "OSXEditor";
    case RuntimePlatform::WindowsPlayer:
      return "WindowsPlayer";
    case RuntimePlatform::WindowsEditor:
      return "WindowsEditor";
    case RuntimePlatform::LinuxPlayer:
      return "LinuxPlayer";
    case RuntimePlatform::LinuxEditor:
      return "LinuxEditor";
  }
  return "LinuxPlayer";
}

RuntimePlatform Application::platform() { return current.load(std::memory_order_relaxed); }

void Application::SetPlatform(RuntimePlatform platform) {
  current.store(platform, std::memory_order_relaxed);
}

}  // namespace merolin::platform
