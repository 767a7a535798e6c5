#pragma once

#include <cstdio>
#include <deque>
#include <memory>
#include <string>

#include "platform/webview/web_view_object.h"

namespace merolin::platform {

class HttpTransfer;

// The web view of the headless player. Each evaluated script goes to
// `output` as one line, and each load as a line ":load URL", flushed at once
// so a driver sees it before anything else happens. A load checks the page
// the way a browser would meet it (the content directory for the content
// origins, a GET otherwise) and reports started, then loaded or an error.
// Messages the page posts are held until the first page has loaded, as a
// real page cannot post before it exists.
class ConsoleWebView final : public WebViewObject {
 public:
  // The error text a crashed page reports.
  static constexpr const char* kCrashError = "DidTerminate: the page's content process ended";

  explicit ConsoleWebView(std::FILE* output = stdout);
  ~ConsoleWebView() override;

  void PostFromPage(std::string message);
  // The page's content process ended.
  void ReportCrash();

 protected:
  void Update() override;
  void EvaluateJsImpl(std::string_view script) override;
  void LoadUrlImpl(const std::string& url) override;

 private:
  void WriteLine(std::string_view line);
  void FinishLoad(long status);

  std::FILE* output_;
  std::deque<std::string> held_;
  bool loadedOnce_ = false;
  std::string loadingUrl_;
  std::shared_ptr<HttpTransfer> transfer_;
  bool loadPending_ = false;
  long pendingStatus_ = 0;  // 0: the load failed without an answer
  std::string pendingError_;
};

}  // namespace merolin::platform
