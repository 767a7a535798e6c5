#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "bridge/dispatcher.h"
#include "bridge/json_record.h"
#include "framework/async/task.h"
#include "platform/runtime/component.h"
#include "services/push.h"
#include "webview/sample_web_view.h"

namespace merolin::ui {
class ILoading;
}

namespace merolin::app {

// The answer of the store-review query.
struct ServerData {
  bool data = false;
  MEROLIN_RECORD(ServerData, data)
};

// The root behaviour of the app: runs the start-up sequence once, drives the
// framework's main loop every frame, keeps the front-end alive across pauses
// and routes push messages and deep links to it. Main thread only.
class Main final : public platform::Component {
 public:
  explicit Main(webview::SampleWebView::WebViewFactory webViewFactory)
      : webViewFactory_(std::move(webViewFactory)) {}

  platform::SceneObject* uiCanvas = nullptr;
  bool systemReady = false;
  webview::SampleWebView* sampleWebView = nullptr;
  std::string domainURL;
  bool isAlreadyHasToken = false;
  bool webviewIsCrash = false;
  // Where the page comes from instead of the installed package, when set:
  // an address loaded as it is, or a directory the local server serves.
  // Either leaves the package's install and update out.
  std::string liveContentUrl;
  std::filesystem::path contentDirectory;
  // The shell runs the local web server itself (desktop); never cleared.
  static bool iSStartServer;

  // Completes when the start-up sequence has ended, whether it got through
  // or stopped at a failed step (then logged, the loading screen still up).
  const ravix::Task<void>& startup() const { return startup_; }
  // Called with the reason when a step failed and the start-up stopped.
  std::function<void(const std::string& reason)> onStartUpStopped;

  ravix::Task<std::string> StartServer();
  ravix::Task<void> RestartServer();
  // Loads the page's address again, once there is a page.
  void ReloadPage();

  void WebViewMessage(platform::WebViewObject* object, const std::string& msg);
  void OnWebViewComplete(platform::WebViewObject* object);
  void OnWebViewError(platform::WebViewObject* object, const std::string& error);

  void HandlePush();
  void OnPushToken(services::IPush& push, const std::string& obj);
  void OnPushError(services::IPush& push, const std::string& obj);
  void OnPushReceived(services::IPush& push, const std::string& obj);
  static std::int32_t GetTokenType(services::IPush& push);
  static std::int32_t GetSystemType(services::IPush& push);
  void DeepLinkActivated(const std::string& obj);

 protected:
  void Start() override;
  void Update() override;
  void OnApplicationPause(bool pause) override;
  void OnDestroy() override;

 private:
  ravix::Task<void> StartUp();
  ravix::Task<void> AppStart();
  ravix::Task<void> OpenContentHost();
  ravix::Task<bool> QueryReviewStatus();
  ravix::Task<void> ResumeCheck();
  // The page's web view, or null before the host has made it.
  platform::WebViewObject* WebView() const;
  void SendEvent(const std::string& script);

  webview::SampleWebView::WebViewFactory webViewFactory_;
  bridge::Dispatcher dispatcher_;
  ravix::Task<void> startup_;
  int deepLinkSubscription_ = 0;
};

}  // namespace merolin::app
