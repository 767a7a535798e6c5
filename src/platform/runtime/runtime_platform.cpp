/*
 * Keeps the process-wide state behind the static Application calls: the platform, an optional
 * replacement for the network check, and the deep-link subscribers. The platform is an atomic and
 * the provider sits behind a mutex, so neither is tied to a thread; the subscribers have no lock
 * and rely on the main-thread assertion instead.
 */
#include "platform/runtime/runtime_platform.h"

#include <gio/gio.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "platform/log/app_log.h"
#include "platform/runtime/main_thread.h"

namespace merolin::platform {
namespace {

std::atomic<RuntimePlatform> current{RuntimePlatform::LinuxPlayer};

std::mutex providerMutex;
std::function<NetworkReachability()> reachabilityProvider;  // guarded by providerMutex

// Ids only grow and the map is ordered by them, so handlers run in the order they subscribed.
std::map<int, Application::DeepLinkHandler> deepLinkHandlers;  // main thread
int nextDeepLinkSubscription = 1;

NetworkReachability AskTheSystem() {
  // GIO owns the default monitor, so no reference is released here.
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

std::optional<RuntimePlatform> ParseRuntimePlatform(std::string_view name) {
  // Counts on the enumerators running from zero without gaps and ending with LinuxEditor; a value
  // added after it would not be found. The match is exact, so "android" gives nothing.
  for (int value = 0; value <= static_cast<int>(RuntimePlatform::LinuxEditor); ++value) {
    auto platform = static_cast<RuntimePlatform>(value);
    if (ToString(platform) == name) return platform;
  }
  return std::nullopt;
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
  // Called on a copy after the lock is released, so a provider may itself call
  // SetReachabilityProvider without a deadlock. An empty function brings back the system's answer.
  return provider ? provider() : AskTheSystem();
}

void Application::SetReachabilityProvider(std::function<NetworkReachability()> provider) {
  std::lock_guard lock(providerMutex);
  reachabilityProvider = std::move(provider);
}

}  // namespace merolin::platform

namespace merolin::platform {

int Application::SubscribeDeepLink(DeepLinkHandler handler) {
  MEROLIN_ASSERT_MAIN_THREAD();
  int id = nextDeepLinkSubscription++;
  deepLinkHandlers.emplace(id, std::move(handler));
  return id;
}

void Application::UnsubscribeDeepLink(int subscription) {
  MEROLIN_ASSERT_MAIN_THREAD();
  deepLinkHandlers.erase(subscription);
}

void Application::ActivateDeepLink(const std::string& link) {
  MEROLIN_ASSERT_MAIN_THREAD();
  if (deepLinkHandlers.empty()) {
    AppLog::Info("deep link with nobody to take it: " + link);
    return;
  }
  // Copied first: a handler may subscribe or unsubscribe.
  std::vector<DeepLinkHandler> handlers;
  for (const auto& [id, handler] : deepLinkHandlers) handlers.push_back(handler);
  // A handler removed by an earlier one still gets this link, and one added meanwhile waits for
  // the next.
  for (const auto& handler : handlers) handler(link);
}

}  // namespace merolin::platform
