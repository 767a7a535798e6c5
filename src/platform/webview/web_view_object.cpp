/*
 * Forms the common front of the web view backends: host calls enter through public methods that
 * check the thread, keep the shared state and then call a backend hook. Events travel the other
 * way, from a backend through the Deliver methods and Call to the host's callbacks. LoadURL also
 * records the origin of what it loads, and DeliverMessageFrom uses these origins with the
 * configured ones to decide whether a page's message gets through. Init should come first, as
 * until then there are no callbacks and events go nowhere.
 */
#include "platform/webview/web_view_object.h"

#include <algorithm>

#include "platform/log/app_log.h"
#include "platform/runtime/main_thread.h"
#include "platform/webview/content_host.h"

namespace merolin::platform {
namespace {

// Every delivery to the host passes here: a backend reporting from its own
// thread stops at this line.
void Call(const std::function<void(const std::string&)>& callback, const std::string& text) {
  // Checked before the callback is looked at, so a report from the wrong thread is caught even
  // where the host set no callback.
  MEROLIN_ASSERT_MAIN_THREAD();
  if (callback) callback(text);
}

}  // namespace

std::string WebViewObject::PostMessageScript(std::string_view expression) {
  // The expression goes in unquoted and the page evaluates it: "msg" gives
  // "window.merolin.call(msg)", which posts the value of msg. Literal text must arrive already
  // quoted.
  return "window.merolin.call(" + std::string(expression) + ")";
}

void WebViewObject::Init(WebViewCallbacks callbacks, WebViewOptions options) {
  MEROLIN_ASSERT_MAIN_THREAD();
  callbacks_ = std::move(callbacks);
  options_ = std::move(options);
  // Runs last so that the backend can read options() while it sets itself up.
  InitImpl();
}

void WebViewObject::EvaluateJS(std::string_view script) {
  MEROLIN_ASSERT_MAIN_THREAD();
  EvaluateJsImpl(script);
}

void WebViewObject::LoadURL(std::string_view url) {
  MEROLIN_ASSERT_MAIN_THREAD();
  if (url.empty()) return LoadUrlImpl("about:blank");
  // Recorded before the load starts, so messages the page posts while loading are accepted.
  // Addresses without "://", such as "about:blank", add no origin.
  if (url.find("://") != std::string_view::npos) AddContentOrigin(std::string(OriginOf(url)));
  LoadUrlImpl(std::string(url));
}

bool WebViewObject::IsContentAddress(std::string_view url) const {
  MEROLIN_ASSERT_MAIN_THREAD();
  auto under = [url](const std::string& origin) { return IsUnderOrigin(url, origin); };
  return std::ranges::any_of(options_.contentOrigins, under) ||
         std::ranges::any_of(loadedOrigins_, under);
}

void WebViewObject::AddContentOrigin(std::string origin) {
  // Compares with loadedOrigins_ only; an origin that is also in the options is still added, and
  // ContentOrigins removes the double.
  if (std::ranges::find(loadedOrigins_, origin) != loadedOrigins_.end()) return;
  loadedOrigins_.push_back(std::move(origin));
  ContentOriginsChangedImpl();
}

std::vector<std::string> WebViewObject::ContentOrigins() const {
  std::vector<std::string> origins;
  for (const auto& address : options_.contentOrigins) origins.emplace_back(OriginOf(address));
  origins.insert(origins.end(), loadedOrigins_.begin(), loadedOrigins_.end());
  std::ranges::sort(origins);
  // The ranges form returns a subrange that clang 14 cannot instantiate with
  // this standard library, and the fuzz build uses clang.
  origins.erase(std::unique(origins.begin(), origins.end()), origins.end());
  return origins;
}

void WebViewObject::DeliverMessageFrom(std::string_view pageUrl, const std::string& message) {
  MEROLIN_ASSERT_MAIN_THREAD();
  if (IsContentAddress(pageUrl)) return DeliverMessage(message);
  auto origin = OriginOf(pageUrl);
  // The insertion succeeds only the first time, which limits the warning to one per origin. For a
  // "data:" page the origin is just "data:", so the page's text stays out of the set and the log.
  if (refusedOrigins_.emplace(origin).second) {
    AppLog::Warning("bridge message from a foreign page dropped: " + std::string(origin));
  }
}

void WebViewObject::SetMicrophoneAccess(bool allowed) {
  MEROLIN_ASSERT_MAIN_THREAD();
  SetMicrophoneAccessImpl(allowed);
}

void WebViewObject::SetMargins(int left, int top, int right, int bottom) {
  MEROLIN_ASSERT_MAIN_THREAD();
  SetMarginsImpl(left, top, right, bottom);
}

void WebViewObject::SetTextZoom(int percent) {
  MEROLIN_ASSERT_MAIN_THREAD();
  SetTextZoomImpl(percent);
}

void WebViewObject::SetVisibility(bool visible) {
  MEROLIN_ASSERT_MAIN_THREAD();
  // Stored before the hook runs, so a backend calling GetVisibility from it sees the new value.
  visible_ = visible;
  SetVisibilityImpl(visible);
}

bool WebViewObject::CanGoBack() {
  MEROLIN_ASSERT_MAIN_THREAD();
  return CanGoBackImpl();
}

void WebViewObject::GoBack() {
  MEROLIN_ASSERT_MAIN_THREAD();
  // Asks the backend again, so GoBackImpl runs only when there is a page to return to, and callers
  // may skip CanGoBack.
  if (CanGoBackImpl()) GoBackImpl();
}

void WebViewObject::SetInteractionEnabled(bool enabled) {
  MEROLIN_ASSERT_MAIN_THREAD();
  interactionEnabled_ = enabled;
  SetInteractionEnabledImpl(enabled);
}

void WebViewObject::DeliverMessage(const std::string& message) {
  // The Deliver methods do not check the origin; page messages that need the check come in through
  // DeliverMessageFrom.
  Call(callbacks_.message, message);
}
void WebViewObject::DeliverError(const std::string& error) { Call(callbacks_.error, error); }
void WebViewObject::DeliverHttpError(const std::string& status) {
  Call(callbacks_.httpError, status);
}
void WebViewObject::DeliverLoaded(const std::string& url) { Call(callbacks_.loaded, url); }
void WebViewObject::DeliverStarted(const std::string& url) { Call(callbacks_.started, url); }

}  // namespace merolin::platform
