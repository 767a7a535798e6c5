#include "platform/webview/web_view_object.h"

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
  LoadUrlImpl(url.empty() ? std::string("about:blank") : std::string(url));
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
