/*
 * Decides whether an address may serve as the live page, and reloads the page when a watched
 * content directory changes. The address check returns the reason for a refusal, worded to follow
 * the option's name, or nothing when the address will do.
 */
#include "player/live_content.h"

#include <algorithm>

#include "platform/log/app_log.h"
#include "platform/runtime/time.h"
#include "platform/text.h"

namespace merolin::player {

std::optional<std::string> RefuseContentUrl(std::string_view url) {
  constexpr std::string_view kHttps = "https://", kHttp = "http://";
  auto scheme = platform::text::ToLowerAscii(url.substr(0, std::min(url.size(), kHttps.size())));
  bool secure = scheme == kHttps;
  if (!secure && !scheme.starts_with(kHttp)) return "needs an http:// or https:// address";
  auto rest = url.substr(secure ? kHttps.size() : kHttp.size());
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return "needs an address with a host";
  // Credentials in front of the host would hide which host it is.
  if (authority.find('@') != std::string_view::npos) return "takes no user name in the address";
  if (secure) return std::nullopt;
  // For "localhost:8080" this is 9, leaving ":8080" as the port; for "[::1]:8080" it is 5. An
  // unclosed "[" makes npos + 1 wrap to 0, so the host is empty and refused.
  auto hostEnd = authority.starts_with('[') ? authority.find(']') + 1 : authority.find(':');
  auto host = platform::text::ToLowerAscii(authority.substr(0, hostEnd));
  auto port = hostEnd < authority.size() ? authority.substr(hostEnd) : std::string_view{};
  bool portOk = port.empty() || (port.size() > 1 && port[0] == ':' &&
                                 std::all_of(port.begin() + 1, port.end(),
                                             [](char c) { return c >= '0' && c <= '9'; }));
  if ((host == "127.0.0.1" || host == "[::1]" || host == "localhost") && portOk) {
    return std::nullopt;
  }
  return "takes plain http only on this machine (127.0.0.1, [::1] or localhost); use https";
}

void ContentDirectoryReload::Update() {
  // Polled each frame with the runtime's clock; most of the waiting for quiet is the watcher's.
  if (!watcher_.Poll(platform::Time::RealtimeSinceStartup())) return;
  platform::AppLog::Info("content changed: loading the page again");
  main_.ReloadPage();
}

}  // namespace merolin::player
