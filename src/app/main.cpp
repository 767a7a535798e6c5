/*
 * Drives the app from launch to shutdown around one web page. Start launches a coroutine that asks
 * for privacy consent, checks the network, installs or skips the content package, picks the page's
 * address and creates the web view host. After that the class reacts to events: pauses and
 * resumes, page crashes, push callbacks and deep links, most of which end as a script sent to the
 * page. The current address is shared through domainURL, which reloads and the resume check read
 * and a server restart replaces. Whether the local server is in use decides how a resume is
 * handled.
 */
#include "app/main.h"

#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "bridge/answers.h"
#include "bridge/handlers/crash_report_tool.h"
#include "bridge/page_address.h"
#include "framework/async/delay.h"
#include "framework/dependency_resolver.h"
#include "framework/loom.h"
#include "framework/player_main_loop.h"
#include "net/form_encoding.h"
#include "net/web_request_manager.h"
#include "platform/log/app_log.h"
#include "platform/net/http_engine.h"
#include "platform/paths.h"
#include "platform/prefs/preferences.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/runtime_platform.h"
#include "platform/runtime/weak_ref.h"
#include "platform/settings/settings.h"
#include "platform/system/crash_reporter.h"
#include "platform/system/system_info.h"
#include "services/one_key_login.h"
#include "services/splash_screen.h"
#include "ui/startup/agree_privacy.h"
#include "ui/startup/loading.h"
#include "ui/startup/network_check.h"
#include "update/config_text.h"
#include "update/update_tools.h"
#include "webserver/platform_plugin.h"

namespace merolin::app {
namespace {

// Every awaited task below is first held in a named local: GCC 12 can destroy
// the temporaries of a co_await operand twice.

using platform::Application;
using platform::AppLog;
using platform::RuntimePlatform;
using ravix::DependencyResolver;

constexpr const char* kCachedTokenKey = "__cache_token__";
constexpr const char* kUserIdKey = "ACCESS_USER_ID";
constexpr long kHealthCheckTimeoutSeconds = 1;

bool InEditor() {
  auto platform = Application::platform();
  return platform == RuntimePlatform::OSXEditor || platform == RuntimePlatform::WindowsEditor ||
         platform == RuntimePlatform::LinuxEditor;
}

// For services the start-up can't do without: a missing one throws, and StartUp's handler turns
// that into a stopped start. Optional services are resolved directly and skipped when null.
template <class Service>
std::shared_ptr<Service> Require(const char* what) {
  auto service = DependencyResolver::Resolve<Service>();
  if (!service) throw std::runtime_error(std::string("no ") + what + " is registered");
  return service;
}

// Waits for a plain transfer of the engine, frame by frame.
ravix::Task<long> ResponseCode(std::shared_ptr<platform::HttpTransfer> transfer) {
  // Polling once per frame keeps the main thread free while the transfer runs, and the shared
  // pointer held by the coroutine keeps the transfer alive across the waits.
  while (!transfer->IsDone()) {
    ravix::NextFrame frame;
    co_await frame;
  }
  if (transfer->responseCode() == 0) AppLog::Debug("web request error:" + transfer->error());
  co_return transfer->responseCode();
}

// Content from elsewhere has no install to take the build's configuration
// from: the installed one when there is one (it keeps an environment switched
// to), else the built-in one.
void UseConfigurationAsInstalled() {
  // The first file that both opens and parses wins. An installed file that can't be parsed
  // therefore falls through to the built-in one, and if neither works the configuration in memory
  // is left as it was.
  for (const auto& file : {platform::Paths::PersistentDataPath() / "config.txt",
                           platform::Paths::StreamingAssetsPath() / "config.txt"}) {
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;
    std::string text(std::istreambuf_iterator<char>(in), {});
    if (auto config = update::ConfigText::Read(text)) {
      update::GlobalSettings::config() = std::move(config);
      return;
    }
  }
}

}  // namespace

bool Main::iSStartServer = false;

void Main::Start() {
  // Kept in a member so that startup() can hand the task to others, then detached because nothing
  // here awaits it.
  startup_ = StartUp();
  startup_.Detach("start-up");
}

void Main::Update() { ravix::PlayerMainLoop::Update(); }

void Main::OnDestroy() {
  // Zero means no subscription was made, as when the start-up stopped early. The handler captures
  // a bare this, so it has to be removed before the component goes.
  if (deepLinkSubscription_ != 0) Application::UnsubscribeDeepLink(deepLinkSubscription_);
  deepLinkSubscription_ = 0;
  // The app is ending: what its start-up and checks still wait for never comes.
  ravix::AbandonPendingTasks();
}

ravix::Task<void> Main::StartUp() {
  // Exceptions from every step end in the handler below and aren't rethrown, so the task completes
  // normally even when the start-up failed. Callers learn of a failure through onStartUpStopped or
  // systemReady staying false.
  try {
    auto& runtime = sceneObject().runtime();
    runtime.SetTargetFrameRate(30);
    runtime.SetRenderFrameInterval(3);
    runtime.SetSleepTimeout(platform::Runtime::kNeverSleep);
    // Each step waits for a transfer, another thread or a new component;
    // none of them should wait out a frame period on top.
    runtime.SetEagerFrames(true);

    // With no privacy service registered the question is skipped and the start goes on. In the
    // editor a refusal is ignored as well.
    if (auto privacy = DependencyResolver::Resolve<ui::IAgreePrivacy>()) {
      auto agree = privacy->Agree(uiCanvas);
      bool agreed = co_await agree;
      privacy->Dispose();
      if (!agreed && !InEditor()) {
        AppLog::Info("privacy refused; quitting");
        runtime.Quit(0);
        co_return;
      }
    }

    auto userId = platform::Preferences::Instance().GetString(kUserIdKey);
    if (!userId.empty()) bridge::CrashReportTool::SetUserIDTag(userId);

    auto appStart = AppStart();
    co_await appStart;
    // Opens the gate in OnApplicationPause: until this is set, a resume does nothing, so no health
    // check or page reload can run in the middle of the start-up.
    systemReady = true;
    runtime.SetEagerFrames(false);
    AppLog::Info("start-up finished");
    if (auto login = DependencyResolver::Resolve<services::IOneKeyLoginService>()) login->Warmup();
  } catch (...) {
    // The normal path turns eager frames off after AppStart, a line the exception skipped, so it
    // is repeated here.
    sceneObject().runtime().SetEagerFrames(false);
    auto reason = platform::DescribeException(std::current_exception());
    AppLog::Error("start-up stopped: " + reason);
    if (auto loading = DependencyResolver::Resolve<ui::ILoading>()) loading->ShowFailure(reason);
    if (onStartUpStopped) onStartUpStopped(reason);
  }
}

ravix::Task<void> Main::AppStart() {
  if (auto splash = DependencyResolver::Resolve<services::ISplashScreen>()) splash->HideSplash();

  auto loading = Require<ui::ILoading>("loading screen");
  loading->Init(uiCanvas);
  loading->Show();
  auto network = Require<ui::INetworkCheck>("network check");
  auto check = network->Check(uiCanvas, loading.get());
  co_await check;
  loading->Show();
  network->Dispose();

  // Either override bypasses the updater. The configuration must still be in memory before
  // OpenContentHost runs, because the review query and the host's fields read it.
  if (liveContentUrl.empty() && contentDirectory.empty()) {
    // The callback holds the loading screen by shared pointer, so it stays valid for as long as
    // the updater can report tasks.
    update::UpdateTools updater(webserver::PlatformPlugin::UnZip(),
                                [loading](std::shared_ptr<ui::TaskClip> task, bool complete) {
                                  loading->AddTask(std::move(task), complete);
                                });
    auto launch = updater.Launch();
    co_await launch;
  } else {
    UseConfigurationAsInstalled();
    // Nothing to install: the loading bar's whole job is done.
    auto nothing = std::make_shared<ui::TaskClip>();
    nothing->name = "no install";
    nothing->progress = 100;
    loading->AddTask(std::move(nothing), true);
  }
  auto open = OpenContentHost();
  co_await open;
  platform::CrashReporter::Instance().CaptureMessage("AppStart", platform::LogLevel::Info);

  auto hide = loading->Hide();
  co_await hide;
}

// Settles the address, then builds the host around it. A live address wins over everything,
// including a content directory. Without either, Android and iPhone use the addresses in the
// settings. The remaining cases run the local server: a desktop, or a phone with a content
// directory set.
ravix::Task<void> Main::OpenContentHost() {
  std::string address;
  auto runsOn = Application::platform();
  if (!liveContentUrl.empty()) {
    address = liveContentUrl;
  } else if (contentDirectory.empty() && runsOn == RuntimePlatform::Android) {
    address = platform::Settings::Current().androidContentAddress;
  } else if (contentDirectory.empty() && runsOn == RuntimePlatform::IPhonePlayer) {
    address = platform::Settings::Current().iosContentAddress;
  } else {
    // Switches ResumeCheck to probing the server on each resume. It is set before the start is
    // attempted, so it holds even when that start fails.
    iSStartServer = true;
    auto start = StartServer();
    address = co_await start;
  }
  AppLog::Debug("domain: " + address);
  bool inReview = false;
  // Asked on iPhone alone; elsewhere the flag stays false and no request is made.
  if (Application::platform() == RuntimePlatform::IPhonePlayer) {
    auto query = QueryReviewStatus();
    inReview = co_await query;
  }
  domainURL = address;
  bridge::PageAddress::SetContentAddress(address);
  auto& host = sceneObject().AddComponent<webview::SampleWebView>(webViewFactory_);
  // The host gets its address, flags and callbacks together, before sampleWebView publishes it to
  // the rest of the class.
  host.Url = address;
  host.isInReview = inReview;
  if (const auto& config = update::GlobalSettings::config()) {
    host.devType = config->devType;
    host.buildNum = config->buildNum;
  }
  host.onMessage = [this](platform::WebViewObject* object, const std::string& msg) {
    WebViewMessage(object, msg);
  };
  host.onError = [this](platform::WebViewObject* object, const std::string& error) {
    OnWebViewError(object, error);
  };
  host.onFirstComplete = [this](platform::WebViewObject* object) { OnWebViewComplete(object); };
  sampleWebView = &host;
  // Subscribed after the host exists, since DeepLinkActivated passes its script on to the page.
  deepLinkSubscription_ =
      Application::SubscribeDeepLink([this](const std::string& link) { DeepLinkActivated(link); });
}

ravix::Task<bool> Main::QueryReviewStatus() {
  // The query needs the base address from the configuration, so a missing configuration is an
  // error here, while OpenContentHost merely leaves the host's fields at their defaults.
  const auto& config = update::GlobalSettings::config();
  if (!config) throw std::runtime_error("no configuration for the review query");
  // For app version 1.2.0 the address ends in auditStatus?version=1.2.0.
  auto url = config->apiBaseURL +
             "/api/versions/auditStatus?version=" + platform::SystemInfo::AppVersion();
  // A failed query fails the step at once: no retries, no default.
  auto once = std::make_shared<ravix::WebRequestExParam>();
  once->retryTime = 0;
  auto option = ravix::WebRequestManager::instance().Load(url, ravix::WebRequestType::text, once);
  co_await *option;
  if (auto error = option->GetError()) throw std::runtime_error("review query failed: " + *error);
  const auto* text = std::get_if<std::string>(&option->GetResult());
  if (!text) throw std::runtime_error("review query answered nothing");
  co_return bridge::ParseRecord<ServerData>(*text).data;
}

ravix::Task<std::string> Main::StartServer() {
  // Bridges the server's callback to a task that can be awaited. The callback holds its own copy
  // of the source, and Loom::Post moves the completion off the server's thread, so the code after
  // the await doesn't resume there.
  ravix::TaskCompletionSource<std::string> opened;
  auto root = contentDirectory.empty() ? platform::Paths::PersistentDataPath() / "webserver"
                                       : contentDirectory;
  auto content = root.string() + "/";
  webserver::PlatformPlugin::WebServer().StartServer(
      content, &sceneObject(), [opened](const std::string& domain) {
        // The server answers on its own thread.
        ravix::Loom::Post([opened, domain]() mutable { opened.TrySetResult(domain); });
      });
  auto started = opened.GetTask();
  // The callback carries either an address or an error text in the same string, and the prefix
  // tells them apart. A text such as "port in use" is thrown with that reason appended; an empty
  // one becomes "no reason given".
  auto domain = co_await started;
  // Anything but an address is the server's reason for not starting.
  if (!domain.starts_with("http://")) {
    throw std::runtime_error("the local web server did not start: " +
                             (domain.empty() ? std::string("no reason given") : domain));
  }
  co_return domain;
}

ravix::Task<void> Main::RestartServer() {
  // The old server is stopped before the new one starts. If the new start throws, domainURL still
  // holds the old address, which gives the next resume something to probe.
  webserver::PlatformPlugin::WebServer().StopServer();
  auto start = StartServer();
  auto address = co_await start;
  AppLog::Debug("重新载入 domain: " + address + "/");
  // The new address may differ from the old one, so both records of it are updated before the page
  // loads and starts sending requests.
  domainURL = address;
  bridge::PageAddress::SetContentAddress(address);
  if (auto* view = WebView()) view->LoadURL(address + "/");
}

void Main::ReloadPage() {
  if (auto* view = WebView(); view && !domainURL.empty()) view->LoadURL(domainURL);
}

platform::WebViewObject* Main::WebView() const {
  // Null in two cases: no host yet, or a host that hasn't made its view. Callers test the result
  // each time instead of keeping it.
  return sampleWebView ? sampleWebView->webViewObject : nullptr;
}

void Main::SendEvent(const std::string& script) {
  // A script sent while there is no view is dropped, not queued.
  if (auto* view = WebView()) view->EvaluateJS(script);
}

void Main::WebViewMessage(platform::WebViewObject* object, const std::string& msg) {
  dispatcher_.Dispatch(object, msg);
}

void Main::OnWebViewComplete(platform::WebViewObject*) {
  AppLog::Debug(" OnWebViewComplete ");
  // Push registration waits for the first completed load, so that a token arriving afterwards has
  // a page to be reported to.
  HandlePush();
}

void Main::OnWebViewError(platform::WebViewObject* object, const std::string& error) {
  // Errors without this marker are ignored here; they don't cause a reload.
  if (error.find("DidTerminate") == std::string::npos) return;
  AppLog::Error("遇到页面的crash了.");
  // Without a local server, ResumeCheck reads this and loads the page once more on the next
  // resume, then clears it. That second load covers a reload made now that didn't bring the page
  // back.
  webviewIsCrash = true;
  if (!domainURL.empty() && object) object->LoadURL(domainURL);
}

void Main::OnApplicationPause(bool pause) {
  AppLog::Debug(pause ? "True" : "False");
  if (pause) {
    SendEvent(bridge::events::NativePause());
    return;
  }
  // The pause event above has no such gate, because SendEvent already copes with a missing view.
  if (!systemReady) return;
  auto check = ResumeCheck();
  check.Detach("resume check");
  HandlePush();
}

ravix::Task<void> Main::ResumeCheck() {
  // Without a local server there is nothing to probe, so the page is reloaded if it had crashed
  // and then told of the resume. Everything below this block is for the local server.
  if (!iSStartServer) {
    if (webviewIsCrash) {
      AppLog::Error("重新载入了，尝试修白屏问题.");
      if (auto* view = WebView(); view && !domainURL.empty()) view->LoadURL(domainURL);
      webviewIsCrash = false;
    }
    SendEvent(bridge::events::NativeResume());
    co_return;
  }
  if (domainURL.empty()) {
    AppLog::Debug("Try request url empty. " + domainURL);
    co_return;
  }
  auto* view = WebView();
  // Touches are blocked while the server's state is unknown. Each way out after this point has to
  // enable them again, or the page would stay frozen.
  if (view) view->SetInteractionEnabled(false);
  AppLog::Debug("Try request " + domainURL);
  platform::HttpRequestOptions request;
  request.url = domainURL;
  // A short limit, since the user is waiting with input disabled; a server that doesn't answer
  // within a second is treated as down.
  request.timeoutSeconds = kHealthCheckTimeoutSeconds;
  auto answer = ResponseCode(platform::HttpEngine::Instance().Start(std::move(request)));
  long code = co_await answer;
  AppLog::Debug("web request response " + std::to_string(code));
  // Anything but 200 triggers a restart: 0, when no response came at all, but also a 404 or 500
  // from a server that is still running.
  if (code != 200) {
    try {
      auto restart = RestartServer();
      co_await restart;
      AppLog::Debug("server ok,execute native resume");
    } catch (...) {
      // The page stays usable; the next resume tries again.
      AppLog::Error("the local web server did not restart: " +
                    platform::DescribeException(std::current_exception()));
    }
    // The view is looked up again because the coroutine was suspended in between, and the pointer
    // taken before the wait may no longer be the current one.
    if (auto* current = WebView()) current->SetInteractionEnabled(true);
    co_return;
  }
  AppLog::Debug("not need restart server");
  if (auto* current = WebView()) current->SetInteractionEnabled(true);
  SendEvent(bridge::events::NativeResume());
}

// Runs after the first page load and again on each resume, so a registration that failed is
// retried until a token has arrived.
void Main::HandlePush() {
  if (isAlreadyHasToken) {
    AppLog::Debug("用户已经获取过push token了.");
    return;
  }
  auto push = DependencyResolver::Resolve<services::IPush>();
  if (!push) return;
  AppLog::Debug("生成push秘钥.");
  // The push service lives for the process; this component may not.
  using Report = void (Main::*)(services::IPush&, const std::string&);
  // Builds a callback for a given member function. Each callback looks the component up when it
  // fires and does nothing if it has gone.
  auto to = [self = platform::WeakRef<Main>(this)](Report report) {
    return [self, report](services::IPush& p, const std::string& obj) {
      if (auto* main = self.Get()) (main->*report)(p, obj);
    };
  };
  // The callbacks are set before Register, so an answer that comes at once finds them in place. A
  // repeated call replaces them instead of adding more.
  push->OnReceived = to(&Main::OnPushReceived);
  push->OnTokenError = to(&Main::OnPushError);
  push->OnTokenComplete = to(&Main::OnPushToken);
  push->Register();
}

void Main::OnPushToken(services::IPush& push, const std::string& obj) {
  AppLog::Debug("Push Token:" + AppLog::Abbreviated(obj));
  auto& preferences = platform::Preferences::Instance();
  // Compared before the store overwrites the old value. With "a" cached and "b" received, changed
  // is true and "b" is saved; receiving "b" again gives false, yet the page is still sent the
  // token along with that flag.
  bool changed = preferences.GetString(kCachedTokenKey) != obj;
  if (changed) preferences.SetString(kCachedTokenKey, obj);
  if (!obj.empty() && WebView()) {
    SendEvent(bridge::events::NativePushTokenUpdate(obj, GetTokenType(push), GetSystemType(push),
                                                    changed));
  }
  isAlreadyHasToken = true;
}

void Main::OnPushError(services::IPush&, const std::string& obj) {
  AppLog::Error("push error: " + obj);
}

void Main::OnPushReceived(services::IPush&, const std::string& obj) {
  AppLog::Debug("收到push." + obj);
  // On Android the payload is form-escaped before it goes into the script; other platforms pass it
  // on as received.
  auto payload = Application::platform() == RuntimePlatform::Android
                     ? ravix::FormEscape(obj, ravix::FormEncoding::PlatformText)
                     : obj;
  if (!payload.empty() && sampleWebView) SendEvent(bridge::events::NativePushNavigator(payload));
}

std::int32_t Main::GetTokenType(services::IPush& push) {
  // Translates the push service's platform number into the token type the page receives. The order
  // isn't regular, so it can't be computed: 0 gives 4 while 4 gives 2. An unlisted number such as
  // 7 gives -1.
  switch (push.GetPlatform()) {
    case -1:
      return 1;
    case 0:
      return 4;
    case 1:
      return 3;
    case 2:
      return 5;
    case 3:
      return 6;
    case 4:
      return 2;
    default:
      return -1;
  }
}

// Platform 4 alone counts as system 2; every other number, including -1 and unlisted ones, gives
// 1.
std::int32_t Main::GetSystemType(services::IPush& push) { return push.GetPlatform() == 4 ? 2 : 1; }

void Main::DeepLinkActivated(const std::string& obj) {
  AppLog::Error("Push DeepLinkActivated: " + obj);
  SendEvent(bridge::events::DeepLinkActivated(obj));
}

}  // namespace merolin::app
