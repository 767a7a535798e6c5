#pragma once

#include <string>

#include "platform/webview/web_view_object.h"

namespace merolin::bridge {

// One bridge method. A handler keeps no per-call state; an answer that comes
// later is evaluated when the work completes.
class BaseHandler {
 public:
  virtual ~BaseHandler() = default;

  // `object` is the web view the message came from (null: do the work, send
  // nothing); `msg` the message text exactly as the page posted it.
  virtual void HandleAsync(platform::WebViewObject* object, const std::string& msg) = 0;

 protected:
  static void Answer(platform::WebViewObject* object, const std::string& script) {
    if (object) object->EvaluateJS(script);
  }
};

}  // namespace merolin::bridge
