#pragma once

#include <cstdint>
#include <string>

#include "bridge/answers.h"
#include "bridge/base_method.h"
#include "platform/runtime/weak_ref.h"
#include "platform/webview/web_view_object.h"

namespace merolin::bridge {

// The page and the call of one request, for answers and events that come
// after the handler has returned (from a service's event). The page is not
// kept alive: once it has gone, nothing is sent. Main thread only.
class PageReply {
 public:
  PageReply(platform::WebViewObject* object, const BaseMethod& request)
      : page_(object), method_(request.method), id_(request.id) {}

  template <class Response>
  void Answer(const Response& response) const {
    Evaluate(answers::Record(method_, id_, response));
  }

  void Evaluate(const std::string& script) const {
    if (auto* view = page_.Get()) view->EvaluateJS(script);
  }

 private:
  platform::WeakRef<platform::WebViewObject> page_;
  std::string method_;
  std::int32_t id_;
};

}  // namespace merolin::bridge
