#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/webview/web_view_object.h"

namespace merolin::testing {

// A web view that records every script evaluated in it; tests post messages
// as the page would.
class RecordingWebView final : public platform::WebViewObject {
 public:
  void PagePosts(const std::string& msg) { DeliverMessage(msg); }
  const std::vector<std::string>& scripts() const { return scripts_; }
  void Clear() { scripts_.clear(); }

 protected:
  void EvaluateJsImpl(std::string_view script) override { scripts_.emplace_back(script); }

 private:
  std::vector<std::string> scripts_;
};

}  // namespace merolin::testing
