#include "platform/webview/web_view_object.h"

namespace merolin::platform {

void WebViewObject::Init(WebViewCallbacks callbacks) { callbacks_ = std::move(callbacks); }

void WebViewObject::EvaluateJS(std::string_view script) { EvaluateJsImpl(script); }

void WebViewObject::DeliverMessage(const std::string& message) {
  if (callbacks_.message) callbacks_.message(message);
}

}  // namespace merolin::platform
