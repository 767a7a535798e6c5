#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/runtime_platform.h"
#include "webview/device_class.h"

namespace merolin::webview {

// Everything the user agent tells the front-end and its servers.
struct UserAgentInputs {
  platform::RuntimePlatform platform = platform::RuntimePlatform::LinuxPlayer;
  // The system's own user agent, which the composed text is appended to.
  std::string defaultUserAgent;
  std::string deviceModel;
  std::string deviceName;
  std::string operatingSystem;
  std::string processorType;
  float batteryLevel = -1;  // 0..1, or -1 when unknown
  // From the configuration in force; absent without one.
  std::optional<std::string> env;
  std::optional<int> buildNum;
  std::string channel;  // the distribution channel (Android)
  bool isInReview = false;
  std::string appUASign = "merolin";
  platform::NetworkReachability reachability = platform::NetworkReachability::NotReachable;
  // Android only.
  DisplayMetrics metrics;
  ENUMHERE deviceType = ENUMHERE::Phone;
  float aspectRatio = 0;  // longer side over shorter side
};

struct UserAgent {
  std::string text;       // empty: the web view keeps its own
  std::string logPrefix;  // empty when nothing is logged
};

// "NetType:none", "NetType:wifi", "NetType:4G".
std::string NetworkText(platform::NetworkReachability reachability);

// `text` as it may stand in a header comment: every character outside
// printable ASCII (control bytes, tab, DEL, each character of several bytes)
// and every parenthesis and backslash becomes one '_'.
std::string CommentText(std::string_view text);

// What leads the composed agent when the system gives no agent of its own.
inline constexpr const char* kLeadProduct = "Mozilla/5.0 ";

// The system's agent (or kLeadProduct) followed by the device text as one
// comment, "(...)", so the whole is a valid User-Agent value.
UserAgent ComposeUserAgent(const UserAgentInputs& in);

}  // namespace merolin::webview
