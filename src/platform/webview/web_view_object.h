#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/runtime/component.h"

namespace merolin::platform {

// What the page tells the host. Each receives the text the engine reported.
struct WebViewCallbacks {
  std::function<void(const std::string&)> message;
};

// The embedded web view, as a component of its scene object. The public
// operations hold the rules every backend shares; a backend (the desktop web
// engine, the headless console, the test recorder) implements only the
// protected hooks. Main thread only.
class WebViewObject : public Component {
 public:
  void Init(WebViewCallbacks callbacks);
  // Fire and forget: the script's result is not read back.
  void EvaluateJS(std::string_view script);

 protected:
  // Backends hand every message the page posted to this, on the main thread.
  void DeliverMessage(const std::string& message);

  virtual void EvaluateJsImpl(std::string_view script) = 0;

 private:
  WebViewCallbacks callbacks_;
};

}  // namespace merolin::platform
