#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/component.h"

namespace merolin::platform {

// What the page and the engine tell the host. Each receives the text the
// engine reported: the message, the error, the status, or the address.
struct WebViewCallbacks {
  std::function<void(const std::string&)> message{};
  std::function<void(const std::string&)> error{};
  std::function<void(const std::string&)> httpError{};
  std::function<void(const std::string&)> loaded{};
  std::function<void(const std::string&)> started{};
  std::function<void(const std::string&)> hooked{};
  std::function<void(const std::string&)> cookies{};
};

enum class AndroidForceDarkMode { FollowSystem, Off, On };

struct WebViewOptions {
  bool transparent = false;
  bool zoom = true;
  // Empty: the engine's own.
  std::string userAgent{};
  int radius = 0;
  AndroidForceDarkMode androidForceDarkMode = AndroidForceDarkMode::FollowSystem;
  // iOS engine choices.
  bool enableWKWebView = true;
  int wkContentMode = 0;  // recommended
  bool wkAllowsLinkPreview = true;
  bool wkAllowsBackForwardNavigationGestures = false;
  bool separated = false;
  // Handed to the Android side with its initialisation.
  std::string androidEnvironment{};
  // Addresses under these origins ("http://host", "hybrid://host") are
  // answered from `contentDirectory` by the web view itself.
  std::vector<std::string> contentOrigins{};
  std::filesystem::path contentDirectory{};
};

// The embedded web view, as a component of its scene object. The public
// operations hold the rules every backend shares; a backend (the desktop web
// engine, the headless console, the test recorder) implements the protected
// hooks. Main thread only; every callback is delivered on the main thread.
class WebViewObject : public Component {
 public:
  // The call a page makes to post `expression`'s text to the shell.
  static std::string PostMessageScript(std::string_view expression);

  void Init(WebViewCallbacks callbacks, WebViewOptions options = {});
  // Fire and forget: the script's result is not read back.
  void EvaluateJS(std::string_view script);
  // An empty address loads a blank page.
  void LoadURL(std::string_view url);
  void SetMicrophoneAccess(bool allowed);
  void SetMargins(int left, int top, int right, int bottom);
  void SetTextZoom(int percent);
  void SetVisibility(bool visible);
  bool GetVisibility() const { return visible_; }
  bool CanGoBack();
  void GoBack();
  void SetInteractionEnabled(bool enabled);
  bool interactionEnabled() const { return interactionEnabled_; }
  const WebViewOptions& options() const { return options_; }
  // Whether `url` is the shell's own content: under one of the options'
  // content origins or the origin of an address the shell loaded. Only such
  // pages may talk to the bridge or hear its answers.
  bool IsContentAddress(std::string_view url) const;

 protected:
  // Backends report what happened through these, on the main thread.
  void DeliverMessage(const std::string& message);
  void DeliverError(const std::string& error);
  void DeliverHttpError(const std::string& status);
  void DeliverLoaded(const std::string& url);
  void DeliverStarted(const std::string& url);
  // The bridge's door: delivers `message` when `pageUrl` is content, else
  // drops it (a warning once per foreign origin).
  void DeliverMessageFrom(std::string_view pageUrl, const std::string& message);
  // For an origin the backend serves content on as well (a twin on its own
  // scheme).
  void AddContentOrigin(std::string origin);
  // Every origin IsContentAddress accepts.
  std::vector<std::string> ContentOrigins() const;

  virtual void EvaluateJsImpl(std::string_view script) = 0;
  virtual void LoadUrlImpl(const std::string& url) = 0;
  // What a backend without the feature does: nothing.
  virtual void InitImpl() {}
  virtual void SetMicrophoneAccessImpl(bool /*allowed*/) {}
  virtual void SetMarginsImpl(int /*left*/, int /*top*/, int /*right*/, int /*bottom*/) {}
  virtual void SetTextZoomImpl(int /*percent*/) {}
  virtual void SetVisibilityImpl(bool /*visible*/) {}
  virtual bool CanGoBackImpl() { return false; }
  virtual void GoBackImpl() {}
  virtual void SetInteractionEnabledImpl(bool /*enabled*/) {}
  // ContentOrigins() has grown.
  virtual void ContentOriginsChangedImpl() {}

 private:
  WebViewCallbacks callbacks_;
  WebViewOptions options_;
  std::vector<std::string> loadedOrigins_;
  std::set<std::string, std::less<>> refusedOrigins_;
  bool visible_ = false;
  bool interactionEnabled_ = true;
};

}  // namespace merolin::platform
