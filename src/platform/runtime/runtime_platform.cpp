#include "platform/runtime/runtime_platform.h"

#include <gio/gio.h>

#include <atomic>
#include <mutex>

namespace merolin::platform {
namespace {

std::atomic<RuntimePlatform> current{RuntimePlatform::LinuxPlayer};

std::mutex providerMutex;
std::function<NetworkReachability()> reachabilityProvider;  // guarded by providerMutex

NetworkReachability AskTheSystem() {
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  return monitor && g_network_monitor_get_network_available(monitor)
             ? NetworkReachability::ReachableViaLocalAreaNetwork
             : NetworkReachability::NotReachable;
}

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

namespace merolin::platform {

NetworkReachability Application::internetReachability() {
  std::function<NetworkReachability()> provider;
  {
    std::lock_guard lock(providerMutex);
    provider = reachabilityProvider;
  }
  return provider ? provider() : AskTheSystem();
}

void Application::SetReachabilityProvider(std::function<NetworkReachability()> provider) {
  std::lock_guard lock(providerMutex);
  reachabilityProvider = std::move(provider);
}

}  // namespace merolin::platform
