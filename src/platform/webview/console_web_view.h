#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/webview/web_view_object.h"

namespace merolin::platform {

class HttpTransfer;

// The web view of the headless player. Each evaluated script goes to
// `output` as one line, and each load as a line ":load URL", flushed at once
// so a driver sees it before anything else happens. A load checks the page
// the way a browser would meet it (the content directory for the content
// origins, a GET otherwise) and reports started, then loaded or an error.
// Whoever posts for the page holds its messages until pageLoaded(), as a real
// page cannot post before it exists.
class ConsoleWebView final : public WebViewObject {
 public:
  // The error text a crashed page reports.
  static constexpr const char* kCrashError = "DidTerminate: the page's content process ended";

  explicit ConsoleWebView(std::FILE* output = stdout);
  ~ConsoleWebView() override;

  void PostFromPage(const std::string& message);
  // The page's content process ended.
  void ReportCrash();
  // A page has loaded at least once.
  bool pageLoaded() const { return loadedOnce_; }

  // Counts the page function window.<function> as awaited until a script
  // calls it, plainly or behind an if(window.<function>) guard.
  void AwaitCall(const std::string& function);
  // Awaited calls that no script has made yet.
  std::size_t awaitedCalls() const { return awaitedCalls_; }

 protected:
  void Update() override;
  void EvaluateJsImpl(std::string_view script) override;
  void LoadUrlImpl(const std::string& url) override;

 private:
  void WriteLine(std::string_view line);
  void FinishLoad(long status);

  void SettleAwaitedCall(std::string_view script);

  std::FILE* output_;
  bool loadedOnce_ = false;
  std::unordered_map<std::string, std::size_t> awaited_;  // by function
  std::size_t awaitedCalls_ = 0;
  std::string loadingUrl_;
  std::shared_ptr<HttpTransfer> transfer_;
  bool loadPending_ = false;
  long pendingStatus_ = 0;  // 0: the load failed without an answer
  std::string pendingError_;
};

}  // namespace merolin::platform
