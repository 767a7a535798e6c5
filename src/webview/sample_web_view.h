#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/component.h"
#include "platform/webview/web_view_object.h"
#include "webview/device_source.h"

namespace merolin::webview {

// Owns the one web view the front-end runs in: creates it on start with the
// user agent that describes device, build and network, wires its callbacks
// to the app and opens the address; handles the back key every frame.
class SampleWebView final : public platform::Component {
 public:
  // Puts the web view component on the scene object made for it.
  using WebViewFactory = std::function<platform::WebViewObject&(platform::SceneObject&)>;
  using TextCallback = std::function<void(platform::WebViewObject*, const std::string&)>;

  explicit SampleWebView(WebViewFactory factory) : factory_(std::move(factory)) {}

  std::string Url;
  platform::WebViewObject* webViewObject = nullptr;
  TextCallback onMessage;
  TextCallback onError;
  std::function<void(platform::WebViewObject*)> onFirstComplete;
  bool isInReview = false;
  std::string appUASign = "merolin";
  // The installed build's environment and number, from its configuration;
  // none when the app has no configuration.
  std::optional<std::string> devType;
  std::optional<int> buildNum;

  ENUMHERE GetDeviceType();
  float DeviceDiagonalSizeInInches();
  std::string GetUserAgent();

 protected:
  void Start() override;
  void Update() override;

 private:
  IDeviceSource& Source();
  std::string ComposeAndLogUserAgent();
  platform::WebViewCallbacks Callbacks();
  platform::WebViewOptions Options(const std::string& userAgent, const std::string& env);
  void OnBackKey();

  WebViewFactory factory_;
  std::shared_ptr<IDeviceSource> source_;
};

// Blanks in an address as "%20", the only escaping the host does itself.
std::string EscapeBlanks(std::string_view url);

}  // namespace merolin::webview
