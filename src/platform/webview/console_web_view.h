#pragma once

#include <cstdio>
#include <string>

#include "platform/webview/web_view_object.h"

namespace merolin::platform {

// The web view of the headless player: each line read from `input` is a
// message the page posted, and each evaluated script is written to `output`
// as one line, flushed at once so a driver sees it before anything else
// happens. Lines are read without blocking, once per frame.
class ConsoleWebView final : public WebViewObject {
 public:
  explicit ConsoleWebView(int inputFd = 0, std::FILE* output = stdout);

 protected:
  void Update() override;
  void EvaluateJsImpl(std::string_view script) override;

 private:
  int inputFd_;
  std::FILE* output_;
  std::string pending_;  // bytes of a line not yet complete
  bool inputOpen_ = true;
};

}  // namespace merolin::platform
