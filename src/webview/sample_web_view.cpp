/*
 * Starts the web view and steers it from then on. Start creates the view, composes a user agent
 * from the device source's facts, initialises the view with callbacks and options, and then loads
 * the address. Device data goes through Source(), which settles on one source at first use and
 * keeps it. Afterwards the view's callbacks log what happens and pass messages, errors and the
 * first completed load to the handlers set on the component, while Update turns a released Escape
 * key into back navigation or an exit prompt.
 */
#include "webview/sample_web_view.h"

#include <algorithm>
#include <stdexcept>

#include "bridge/redaction.h"
#include "framework/dependency_resolver.h"
#include "platform/log/app_log.h"
#include "platform/paths.h"
#include "platform/runtime/input.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/runtime_platform.h"
#include "platform/runtime/scene_object.h"
#include "platform/settings/settings.h"
#include "platform/text.h"
#include "platform/ui/native_popup.h"
#include "webview/user_agent.h"

namespace merolin::webview {
namespace {

using platform::Application;
using platform::AppLog;
using platform::RuntimePlatform;

bool OnPhoneOrTablet() {
  auto platform = Application::platform();
  return platform == RuntimePlatform::Android || platform == RuntimePlatform::IPhonePlayer;
}

}  // namespace

platform::DeviceFacts DesktopDeviceSource::Facts() { return platform::ReadDesktopDeviceFacts(); }

DisplayMetrics DesktopDeviceSource::GetDisplayMetrics() {
  // Throws instead of returning zeros, so callers must check the platform first, as
  // ComposeAndLogUserAgent does before it asks for a device type or metrics.
  throw std::runtime_error("this platform reports no display metrics");
}

std::string DesktopDeviceSource::ChannelId() {
  throw std::runtime_error("this platform has no distribution channel");
}

// Percent signs pass through untouched, so an address that is already escaped is not escaped
// twice: "a%20b c" becomes "a%20b%20c".
std::string EscapeBlanks(std::string_view url) {
  std::string out;
  for (char c : url) {
    if (c == ' ') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

// A source registered with the resolver wins over the desktop one. The choice is made once, so a
// source registered after the first call is not picked up. The reference stays valid while this
// component holds source_.
IDeviceSource& SampleWebView::Source() {
  if (!source_) source_ = ravix::DependencyResolver::Resolve<IDeviceSource>();
  if (!source_) source_ = std::make_shared<DesktopDeviceSource>();
  return *source_;
}

float SampleWebView::DeviceDiagonalSizeInInches() {
  // The namespace is spelled out because the member of the same name hides the free function and
  // takes no arguments.
  return webview::DeviceDiagonalSizeInInches(Source().GetDisplayMetrics());
}

ENUMHERE SampleWebView::GetDeviceType() {
  auto facts = Source().Facts();
  return webview::GetDeviceType(Source().GetDisplayMetrics(), facts.systemWidth,
                                facts.systemHeight);
}

std::string SampleWebView::GetUserAgent() {
  auto userAgent = Source().GetUserAgent();
  AppLog::Debug("Android UserAgent: " + userAgent);
  return userAgent;
}

std::string SampleWebView::ComposeAndLogUserAgent() {
  auto facts = Source().Facts();
  UserAgentInputs in;
  in.platform = Application::platform();
  in.deviceModel = facts.deviceModel;
  in.deviceName = facts.deviceName;
  in.operatingSystem = facts.operatingSystem;
  in.processorType = facts.processorType;
  in.batteryLevel = facts.batteryLevel;
  in.env = devType;
  in.buildNum = buildNum;
  in.isInReview = isInReview;
  in.appUASign = appUASign;
  in.reachability = Application::internetReachability();
  // The device type is worked out from display metrics, which the desktop source refuses to give;
  // elsewhere the default in the inputs stands.
  if (OnPhoneOrTablet()) in.deviceType = GetDeviceType();
  if (in.platform == RuntimePlatform::Android) {
    in.metrics = Source().GetDisplayMetrics();
    in.channel = Source().ChannelId();
    in.defaultUserAgent = GetUserAgent();
    // Sorting the sides makes the ratio independent of rotation: 1080x2400 and 2400x1080 both give
    // about 2.22. A screen reported as zero gives 0 instead of a division by zero.
    auto longer = std::max(facts.screenWidth, facts.screenHeight);
    auto shorter = std::min(facts.screenWidth, facts.screenHeight);
    in.aspectRatio = shorter > 0 ? static_cast<float>(longer) / static_cast<float>(shorter) : 0;
  }
  auto userAgent = ComposeUserAgent(in);
  if (!userAgent.logPrefix.empty()) AppLog::Debug(userAgent.logPrefix + userAgent.text);
  return userAgent.text;
}

void SampleWebView::Start() {
  // A throw from the factory, the device source or Init is logged and ends Start, so no setting or
  // address is applied to a view that was not initialised.
  try {
    auto& holder = sceneObject().runtime().CreateSceneObject("WebViewObject");
    // Must be assigned before Callbacks() runs, which copies this pointer into its handlers.
    webViewObject = &factory_(holder);
    auto userAgent = ComposeAndLogUserAgent();
    webViewObject->Init(Callbacks(), Options(userAgent, devType.value_or("")));
  } catch (...) {
    AppLog::Exception(std::current_exception());
    return;
  }
  webViewObject->SetMicrophoneAccess(true);
  webViewObject->SetMargins(0, 0, 0, 0);
  webViewObject->SetTextZoom(100);
  webViewObject->SetVisibility(true);
  // "http" also matches "https". With an empty address or another scheme the view is shown but
  // nothing is loaded.
  if (Url.starts_with("http") || Url.starts_with("hybrid")) {
    webViewObject->LoadURL(EscapeBlanks(Url));
  }
}

platform::WebViewCallbacks SampleWebView::Callbacks() {
  // The handlers copy this pointer, so they keep naming the same view even if webViewObject
  // changes. Those that also capture the component need it to outlive their last call.
  auto* view = webViewObject;
  return {
      .message =
          [this, view](const std::string& msg) {
            // Only the log line is redacted; onMessage receives the message as the page sent it.
            AppLog::Debug("CallFromJS[" + bridge::RedactCredentials(msg) + "]");
            if (onMessage) onMessage(view, msg);
          },
      .error =
          [this, view](const std::string& error) {
            AppLog::Debug("CallOnError[" + error + "]");
            if (onError) onError(view, error);
          },
      .httpError =
          [](const std::string& status) { AppLog::Debug("CallOnHttpError[" + status + "]"); },
      .loaded =
          [this, view](const std::string& url) {
            // The handler is cleared before it is called, so it runs for one load only, and a new
            // one that it installs while running is kept for the next load.
            if (auto first = std::exchange(onFirstComplete, nullptr)) first(view);
            AppLog::Debug("CallOnLoaded[" + url + "]");
            // Runs on every load, not just the first, so the log can show the agent the page
            // really sees.
            view->EvaluateJS(
                platform::WebViewObject::PostMessageScript("'ua=' + navigator.userAgent"));
          },
      .started = [](const std::string& url) { AppLog::Debug("CallOnStarted[" + url + "]"); },
      .hooked = [](const std::string& url) { AppLog::Debug("CallOnHooked[" + url + "]"); },
      .cookies = [](const std::string& text) { AppLog::Debug("CallOnCookies[" + text + "]"); },
  };
}

platform::WebViewOptions SampleWebView::Options(const std::string& userAgent,
                                                const std::string& env) {
  platform::WebViewOptions options;
  options.userAgent = userAgent;
  // Lower-cased here only: "QA" becomes "qa" in the options, while the user agent carries devType
  // as configured.
  options.androidEnvironment = platform::text::ToLowerAscii(env);
  switch (Application::platform()) {
    case RuntimePlatform::Android:
      options.contentOrigins = {platform::Settings::Current().androidContentAddress};
      break;
    case RuntimePlatform::IPhonePlayer:
      options.contentOrigins = {platform::Settings::Current().iosContentAddress};
      break;
    default:
      break;
  }
  options.contentDirectory = platform::Paths::PersistentDataPath() / "webserver";
  return options;
}

void SampleWebView::Update() {
  // OnBackKey uses the view without checking it, so this test covers the frames when none exists.
  if (webViewObject && platform::Input::GetKeyUp(platform::KeyCode::Escape)) OnBackKey();
}

void SampleWebView::OnBackKey() {
  if (webViewObject->CanGoBack()) {
    webViewObject->GoBack();
    return;
  }
  // With no page to go back to, only Android offers to quit; other platforms ignore the key.
  if (Application::platform() != RuntimePlatform::Android) return;
  auto popup = ravix::DependencyResolver::Resolve<platform::INativePopup>();
  if (!popup) return;
  auto& runtime = sceneObject().runtime();
  // The handler captures the runtime and not this component, so an answer may arrive after the
  // component is gone, but not after the runtime is.
  popup->ShowConfirm("提示", "亲，确认要离开这个 APP 了吗？", "确认", "再用用",
                     [&runtime](platform::ComfirmResult result) {
                       if (result == platform::ComfirmResult::Positive) runtime.Quit(0);
                     });
}

}  // namespace merolin::webview
