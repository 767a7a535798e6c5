#pragma once

#include <string>

#include "bridge/handler.h"
#include "platform/webview/web_view_object.h"

namespace merolin::bridge {

// Routes each message the page posts to the handler of its method. Nothing
// is answered here, and no message, however malformed, stops the next one.
class Dispatcher {
 public:
  explicit Dispatcher(const Handler& registry = Handler::Instance()) : registry_(registry) {}

  void Dispatch(platform::WebViewObject* object, const std::string& msg) const;

 private:
  const Handler& registry_;
};

}  // namespace merolin::bridge
