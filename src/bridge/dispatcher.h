#pragma once

#include <optional>
#include <string>

#include "bridge/base_method.h"
#include "bridge/handler.h"
#include "platform/webview/web_view_object.h"

namespace merolin::bridge {

// Routes each message the page posts to the handler of its method. Nothing
// is answered here, and no message, however malformed, stops the next one.
class Dispatcher {
 public:
  explicit Dispatcher(const Handler& registry = Handler::Instance()) : registry_(registry) {}

  void Dispatch(platform::WebViewObject* object, const std::string& msg) const;

  // The request a handler would be given for `msg`; nothing when Dispatch
  // would refuse it. Logs nothing.
  std::optional<BaseMethod> Accepted(const std::string& msg) const;

 private:
  // Throws the reason a message is refused.
  BaseHandler& Route(const std::string& msg, BaseMethod& request) const;

  const Handler& registry_;
};

}  // namespace merolin::bridge
