#include "platform/webview/web_view_object.h"

#include <algorithm>

#include "platform/log/app_log.h"
#include "platform/webview/content_host.h"

namespace merolin::platform {
namespace {

void Call(const std::function<void(const std::string&)>& callback, const std::string& text) {
  if (callback) callback(text);
}

}  // namespace

std::string WebViewObject::PostMessageScript(std::string_view expression) {
  return "window.merolin.call(" + std::string(expression) + ")";
}

void WebViewObject::Init(WebViewCallbacks callbacks, WebViewOptions options) {
  callbacks_ = std::move(callbacks);
  options_ = std::move(options);
  InitImpl();
}

void WebViewObject::EvaluateJS(std::string_view script) { EvaluateJsImpl(script); }

void WebViewObject::LoadURL(std::string_view url) {
  if (url.empty()) return LoadUrlImpl("about:blank");
  if (url.find("://") != std::string_view::npos) AddContentOrigin(std::string(OriginOf(url)));
  LoadUrlImpl(std::string(url));
}

bool WebViewObject::IsContentAddress(std::string_view url) const {
  auto under = [url](const std::string& origin) { return IsUnderOrigin(url, origin); };
  return std::ranges::any_of(options_.contentOrigins, under) ||
         std::ranges::any_of(loadedOrigins_, under);
}

void WebViewObject::AddContentOrigin(std::string origin) {
  if (std::ranges::find(loadedOrigins_, origin) != loadedOrigins_.end()) return;
  loadedOrigins_.push_back(std::move(origin));
  ContentOriginsChangedImpl();
}

std::vector<std::string> WebViewObject::ContentOrigins() const {
  std::vector<std::string> origins;
  for (const auto& address : options_.contentOrigins) origins.emplace_back(OriginOf(address));
  origins.insert(origins.end(), loadedOrigins_.begin(), loadedOrigins_.end());
  std::ranges::sort(origins);
  origins.erase(std::ranges::unique(origins).begin(), origins.end());
  return origins;
}

void WebViewObject::DeliverMessageFrom(std::string_view pageUrl, const std::string& message) {
  if (IsContentAddress(pageUrl)) return DeliverMessage(message);
  auto origin = OriginOf(pageUrl);
  if (refusedOrigins_.emplace(origin).second) {
    AppLog::Warning("bridge message from a foreign page dropped: " + std::string(origin));
  }
}

void WebViewObject::SetMicrophoneAccess(bool allowed) { SetMicrophoneAccessImpl(allowed); }

void WebViewObject::SetMargins(int left, int top, int right, int bottom) {
  SetMarginsImpl(left, top, right, bottom);
}

void WebViewObject::SetTextZoom(int percent) { SetTextZoomImpl(percent); }

void WebViewObject::SetVisibility(bool visible) {
  visible_ = visible;
  SetVisibilityImpl(visible);
}

bool WebViewObject::CanGoBack() { return CanGoBackImpl(); }

void WebViewObject::GoBack() {
  if (CanGoBackImpl()) GoBackImpl();
}

void WebViewObject::SetInteractionEnabled(bool enabled) {
  interactionEnabled_ = enabled;
  SetInteractionEnabledImpl(enabled);
}

void WebViewObject::DeliverMessage(const std::string& message) {
  Call(callbacks_.message, message);
}
void WebViewObject::DeliverError(const std::string& error) { Call(callbacks_.error, error); }
void WebViewObject::DeliverHttpError(const std::string& status) {
  Call(callbacks_.httpError, status);
}
void WebViewObject::DeliverLoaded(const std::string& url) { Call(callbacks_.loaded, url); }
void WebViewObject::DeliverStarted(const std::string& url) { Call(callbacks_.started, url); }

}  // namespace merolin::platform
