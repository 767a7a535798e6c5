#pragma once

#include <string>

#include "platform/webview/web_view_object.h"

// The toolkit's own declarations, so that including this header does not pull
// the whole toolkit in.
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace merolin::platform {

// The web view of the desktop player: a WebKitGTK view inside `container` (a
// GtkWindow or a GtkOverlay). GTK main thread only; the engine's signals
// arrive on it, so every callback does too. The view is added hidden, as
// GetVisibility() starts false.
class GtkWebView final : public WebViewObject {
 public:
  // The name the page posts to (window.webkit.messageHandlers.NAME).
  static constexpr const char* kMessageHandler = "merolin";
  // The script world the shell listens in, apart from the page's own.
  static constexpr const char* kShellWorld = "merolin-shell";
  // The scheme the view answers content addresses on; content origins on
  // another scheme are served there too, under the same host and path.
  static constexpr const char* kContentScheme = "hybrid";

  // Makes the engine's view (and with it the engine's processes) ahead of
  // the component, which takes it when it comes: the processes start while
  // the app is still starting up.
  static void Prewarm();

  explicit GtkWebView(GtkWidget* container);
  ~GtkWebView() override;

  GtkWidget* widget() const;
  WebKitWebView* webView() const { return view_; }

 protected:
  void InitImpl() override;
  void EvaluateJsImpl(std::string_view script) override;
  void LoadUrlImpl(const std::string& url) override;
  void SetMicrophoneAccessImpl(bool allowed) override;
  void SetMarginsImpl(int left, int top, int right, int bottom) override;
  void SetTextZoomImpl(int percent) override;
  void SetVisibilityImpl(bool visible) override;
  bool CanGoBackImpl() override;
  void GoBackImpl() override;
  void SetInteractionEnabledImpl(bool enabled) override;
  void ContentOriginsChangedImpl() override;

 private:
  struct Signals;

  // `url`, or where the view answers it when it is a content address the
  // engine cannot serve on its own scheme.
  std::string ServedAddress(const std::string& url) const;
  std::string CurrentUrl() const;
  void InstallPageScripts();

  WebKitWebView* view_;
  // The options' content origins with the ones the view serves itself.
  WebViewOptions served_{};
  bool microphoneAllowed_ = false;
  // Set between a failed load and the start of the next one, so its
  // finish is not reported as loaded.
  bool loadFailed_ = false;
};

}  // namespace merolin::platform
