#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace merolin::platform {

// Which player the shell runs as. The desktop build defaults to its host;
// tests and --platform choose another, so every platform branch runs here.
enum class RuntimePlatform {
  Android,
  IPhonePlayer,
  OSXPlayer,
  OSXEditor,
  WindowsPlayer,
  WindowsEditor,
  LinuxPlayer,
  LinuxEditor,
};

std::string_view ToString(RuntimePlatform platform);
// The value of that name ("Android", "LinuxPlayer", ...), if any.
std::optional<RuntimePlatform> ParseRuntimePlatform(std::string_view name);

enum class NetworkReachability {
  NotReachable,
  ReachableViaCarrierDataNetwork,
  ReachableViaLocalAreaNetwork,
};

class Application {
 public:
  static RuntimePlatform platform();
  static void SetPlatform(RuntimePlatform platform);

  // Whether the internet can be reached, as the system's network monitor
  // sees it (any available network counts as the local-area kind on the
  // desktop). Tests substitute their own answer.
  static NetworkReachability internetReachability();
  static void SetReachabilityProvider(std::function<NetworkReachability()> provider);

  // The deep-link event: a link that opens the app while it runs reaches
  // every subscriber as it is. Main thread only.
  using DeepLinkHandler = std::function<void(const std::string& link)>;
  static int SubscribeDeepLink(DeepLinkHandler handler);
  static void UnsubscribeDeepLink(int subscription);
  static void ActivateDeepLink(const std::string& link);
};

}  // namespace merolin::platform
