#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/webview/web_view_object.h"

namespace merolin::testing {

// A web view that records every script evaluated in it and every address
// loaded; tests play the page and the engine.
class RecordingWebView final : public platform::WebViewObject {
 public:
  void PagePosts(const std::string& msg) { DeliverMessage(msg); }
  void EngineReportsError(const std::string& error) { DeliverError(error); }
  void EngineReportsHttpError(const std::string& status) { DeliverHttpError(status); }
  void PageLoaded(const std::string& url) { DeliverLoaded(url); }
  void PageStarted(const std::string& url) { DeliverStarted(url); }

  const std::vector<std::string>& scripts() const { return scripts_; }
  const std::vector<std::string>& loads() const { return loads_; }
  bool initialised() const { return initialised_; }
  bool microphoneAllowed() const { return microphone_; }
  int textZoom() const { return textZoom_; }
  void Clear() { scripts_.clear(); }
  void SetCanGoBack(bool canGoBack) { canGoBack_ = canGoBack; }
  int backs() const { return backs_; }

 protected:
  void EvaluateJsImpl(std::string_view script) override { scripts_.emplace_back(script); }
  void LoadUrlImpl(const std::string& url) override { loads_.push_back(url); }
  void InitImpl() override { initialised_ = true; }
  void SetMicrophoneAccessImpl(bool allowed) override { microphone_ = allowed; }
  void SetTextZoomImpl(int percent) override { textZoom_ = percent; }
  bool CanGoBackImpl() override { return canGoBack_; }
  void GoBackImpl() override { ++backs_; }

 private:
  std::vector<std::string> scripts_;
  std::vector<std::string> loads_;
  bool initialised_ = false;
  bool microphone_ = false;
  int textZoom_ = 0;
  bool canGoBack_ = false;
  int backs_ = 0;
};

}  // namespace merolin::testing
