/*
 * Tests the component that hosts the web view: the user agent it composes, the addresses it agrees
 * to open, the engine callbacks it logs and passes on, and the back key. Host creates the
 * component with a recording web view, and the first frame starts it, so settings such as platform
 * and reachability must be in place before that frame. Device facts and the native popup come from
 * fakes found through the dependency resolver.
 */
#include "webview/sample_web_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/dependency_resolver.h"
#include "platform/log/app_log.h"
#include "platform/runtime/input.h"
#include "platform/ui/native_popup.h"
#include "support/secret_markers.h"
#include "support/startup_fixture.h"

namespace merolin::webview {
namespace {

namespace markers = merolin::testing::markers;

using merolin::testing::RecordingWebView;
using platform::Application;
using platform::LogLevel;
using platform::RuntimePlatform;
using ::testing::ElementsAre;

// The figures are chosen to give round results: 2048 by 1536 pixels at 256 per inch is 8 by 6
// inches, a diagonal of 10 and an aspect ratio of 1.333333.
class FakeDevice final : public IDeviceSource {
 public:
  platform::DeviceFacts Facts() override {
    return {.deviceModel = "Model X",
            .deviceName = "Kid's tablet",
            .operatingSystem = "OS 14",
            .processorType = "ARM64",
            .batteryLevel = 0.5f,
            .systemWidth = 2048,
            .systemHeight = 1536,
            .screenWidth = 2048,
            .screenHeight = 1536};
  }
  DisplayMetrics GetDisplayMetrics() override {
    // Stands for a platform call that fails, to show how the host copes with an exception while
    // composing the user agent.
    if (broken) throw std::runtime_error("no activity");
    return {2048, 1536, 256, 256};
  }
  std::string GetUserAgent() override { return "Mozilla/5.0 (Linux; Android 14)"; }
  std::string ChannelId() override { return "store7"; }
  bool broken = false;
};

class FakePopup final : public platform::INativePopup {
 public:
  void ShowConfirm(const std::string& title, const std::string& message, const std::string& yes,
                   const std::string& no,
                   std::function<void(platform::ComfirmResult)> onButtonClick) override {
    shown = title + "|" + message + "|" + yes + "|" + no;
    // The callback is kept and not called, so a test can press a button later, and can even give
    // two answers to one dialog.
    answer = std::move(onButtonClick);
  }
  std::string shown;
  std::function<void(platform::ComfirmResult)> answer;
};

class SampleWebViewTest : public merolin::testing::StartupTest {
 protected:
  // The device source is registered before any host exists, because the host needs it when it
  // starts.
  SampleWebViewTest() {
    ravix::DependencyResolver::Register<IDeviceSource>(device_);
    platform::Settings::Install({.androidContentAddress = "http://content.test/index.html",
                                 .iosContentAddress = "hybrid://content.test/index.html"});
  }

  // The app gives the host the installed build's facts, when there are any.
  SampleWebView& Host(const std::string& url, bool configured = true) {
    // The factory runs when the host makes its web view, so webView_ is set by the first frame and
    // points at the newest host's view.
    auto& host = runtime_.CreateSceneObject("Main").AddComponent<SampleWebView>(
        [this](platform::SceneObject& holder) -> platform::WebViewObject& {
          webView_ = &holder.AddComponent<RecordingWebView>();
          return *webView_;
        });
    host.Url = url;
    // When skipped, devType and buildNum keep the values the component starts with, which is the
    // case of a build without a configuration.
    if (configured) {
      host.devType = "QA";
      host.buildNum = 12;
    }
    return host;
  }

  std::shared_ptr<FakeDevice> device_ = std::make_shared<FakeDevice>();
};

TEST_F(SampleWebViewTest, UserAgentIsComposedAndLoggedPerPlatform) {
  // With the network unreachable, each composed string ends in NetType:none.
  Application::SetReachabilityProvider([] { return platform::NetworkReachability::NotReachable; });
  struct Case {
    RuntimePlatform platform;
    const char* logged;  // null: nothing logged, the engine's own user agent
    const char* userAgent;
  };
  // Only the Android string carries the display metrics and the channel from the device source.
  // The iPhone one has the fixed channel appstore, and the desktop one names no channel.
  const Case cases[] = {
      {RuntimePlatform::Android, "Android Final UserAgent: ",
       "Mozilla/5.0 (Linux; Android 14)(width:2048 height:1536 xdpi 256 ydpi 256 deviceType: "
       "Tablet SizeInInches:10 aspectRatio:1.333333 pad Model X Kid's tablet OS 14 ARM64 "
       "battery:0.5 merolin env:QA channel:store7 buildID:12 NetType:none)"},
      {RuntimePlatform::IPhonePlayer, "iOS IPhonePlayer Final UserAgent: ",
       "Mozilla/5.0 (pad Model X Kid's tablet OS 14 ARM64 battery:0.5 merolin env:QA "
       "channel:appstore "
       "buildID:12  NetType:none)"},
      {RuntimePlatform::OSXPlayer, "iOS OSXPlayer Final UserAgent: ",
       "Mozilla/5.0 (Model X Kid's tablet OS 14 ARM64 battery:0.5 AppleWebKit/537.36 merolin "
       "env:QA "
       "buildID:12 NetType:none)"},
      {RuntimePlatform::LinuxPlayer, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToString(c.platform));
    Application::SetPlatform(c.platform);
    platform::LogCapture log;
    auto& host = Host("http://a.test/");
    Frames(1);
    EXPECT_EQ(webView_->options().userAgent, c.userAgent);
    if (c.logged) {
      EXPECT_TRUE(log.Contains(LogLevel::Debug, std::string(c.logged) + c.userAgent));
    }
    // The environment is passed in lower case, "QA" becoming "qa", and on every platform in the
    // table.
    EXPECT_EQ(webView_->options().androidEnvironment, "qa");
    // Each case builds its own host, so the old one is removed before the next platform is set.
    runtime_.Destroy(host.sceneObject());
  }
}

TEST_F(SampleWebViewTest, WithoutAConfigurationEnvAndBuildAreEmpty) {
  Application::SetPlatform(RuntimePlatform::OSXEditor);
  Application::SetReachabilityProvider(
      [] { return platform::NetworkReachability::ReachableViaCarrierDataNetwork; });
  Host("http://a.test/", false);
  Frames(1);
  // The labels env and buildID stay in place with nothing after them, and a carrier connection is
  // reported as 4G.
  EXPECT_EQ(webView_->options().userAgent,
            "Mozilla/5.0 (Model X Kid's tablet OS 14 ARM64 battery:0.5 AppleWebKit/537.36 merolin "
            "env: buildID: NetType:4G)");
}

TEST_F(SampleWebViewTest, OpensOnlyWebAndHybridAddressesWithBlanksEscaped) {
  // Blanks in the path become %20 while the rest of the address is left alone. A null second entry
  // means that nothing may be loaded.
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:8080/a b/c d.html", "http://127.0.0.1:8080/a%20b/c%20d.html"},
      {"hybrid://content.test/index.html", "hybrid://content.test/index.html"},
      {"file:///etc/passwd", nullptr},
      {"", nullptr},
  };
  for (const auto& [url, loaded] : cases) {
    SCOPED_TRACE(url);
    auto& host = Host(url);
    Frames(1);
    // These hold for refused addresses too: the web view is set up and visible, it just has no
    // page.
    EXPECT_TRUE(webView_->initialised());
    EXPECT_TRUE(webView_->GetVisibility());
    EXPECT_TRUE(webView_->microphoneAllowed());
    EXPECT_EQ(webView_->textZoom(), 100);
    if (loaded) {
      EXPECT_THAT(webView_->loads(), ElementsAre(loaded));
    } else {
      EXPECT_TRUE(webView_->loads().empty());
    }
    runtime_.Destroy(host.sceneObject());
  }
}

TEST_F(SampleWebViewTest, CallbacksLogAndOnlyTheFirstLoadCompletes) {
  auto& host = Host("http://a.test/");
  int completions = 0;
  std::vector<std::string> messages, errors;
  host.onFirstComplete = [&](platform::WebViewObject*) { ++completions; };
  host.onMessage = [&](platform::WebViewObject*, const std::string& m) { messages.push_back(m); };
  host.onError = [&](platform::WebViewObject*, const std::string& e) { errors.push_back(e); };
  Frames(1);
  platform::LogCapture log;
  webView_->PageStarted("http://a.test/");
  webView_->PageLoaded("http://a.test/");
  // A second load runs the user agent probe again but must not raise onFirstComplete again.
  webView_->PageLoaded("http://a.test/next");
  // An HTTP error is logged but not passed to onError, so the errors list below holds just the
  // engine error.
  webView_->EngineReportsHttpError("404");
  webView_->EngineReportsError("net::ERR_FAILED");
  // A configuration message with a secret inside. The handler must get it unchanged, while the log
  // may show that a message came but not the secret.
  const std::string config = R"({"method":"NativeSetConfig","id":1,"asr":{"secretKey":")" +
                             std::string(markers::kAsrSecretKey) + R"(","delayTime":3}})";
  webView_->PagePosts(config);

  EXPECT_EQ(completions, 1);
  const std::string probe = "window.merolin.call('ua=' + navigator.userAgent)";
  EXPECT_THAT(webView_->scripts(), ElementsAre(probe, probe));
  EXPECT_THAT(errors, ElementsAre("net::ERR_FAILED"));
  EXPECT_THAT(messages, ElementsAre(config));
  for (const char* line : {"CallOnStarted[http://a.test/]", "CallOnLoaded[http://a.test/next]",
                           "CallOnHttpError[404]", "CallOnError[net::ERR_FAILED]"}) {
    EXPECT_TRUE(log.Contains(LogLevel::Debug, line)) << line;
  }
  EXPECT_TRUE(log.Contains(LogLevel::Debug, "CallFromJS["));
  EXPECT_FALSE(log.Contains(LogLevel::Debug, markers::kAsrSecretKey));
}

TEST_F(SampleWebViewTest, FailingDeviceMetricsLeaveTheWebViewUninitialised) {
  Application::SetPlatform(RuntimePlatform::Android);
  // Set before the first frame, since the metrics are read while the web view is being prepared.
  device_->broken = true;
  platform::LogCapture log;
  Host("http://a.test/");
  Frames(1);
  // The exception is logged and ends the setup there, so no page is loaded into a half-prepared
  // view.
  EXPECT_FALSE(webView_->initialised());
  EXPECT_TRUE(webView_->loads().empty());
  EXPECT_TRUE(log.Contains(LogLevel::Exception, "no activity"));
}

TEST_F(SampleWebViewTest, BackKeyGoesBackOrOnAndroidAsksBeforeQuitting) {
  auto popup = std::make_shared<FakePopup>();
  ravix::DependencyResolver::Register<platform::INativePopup>(popup);
  Application::SetPlatform(RuntimePlatform::Android);
  Host("http://a.test/");
  Frames(1);
  // Releasing the key only records it, and the frame gives the host the chance to react.
  auto back = [&] {
    platform::Input::ReleaseKey(platform::KeyCode::Escape);
    Frames(1);
  };

  webView_->SetCanGoBack(true);
  back();
  // With history to go back to, the key moves the page back and no dialog appears.
  EXPECT_EQ(webView_->backs(), 1);
  EXPECT_TRUE(popup->shown.empty());

  webView_->SetCanGoBack(false);
  back();
  EXPECT_EQ(popup->shown, "提示|亲，确认要离开这个 APP 了吗？|确认|再用用");
  // Declining leaves the app running. The same callback is then answered with a yes, which
  // requests the quit.
  popup->answer(platform::ComfirmResult::Negative);
  EXPECT_FALSE(runtime_.quitRequested());
  popup->answer(platform::ComfirmResult::Positive);
  EXPECT_TRUE(runtime_.quitRequested());
}

TEST_F(SampleWebViewTest, BackKeyOnTheDesktopWithNoHistoryDoesNothing) {
  auto popup = std::make_shared<FakePopup>();
  ravix::DependencyResolver::Register<platform::INativePopup>(popup);
  Host("http://a.test/");
  Frames(1);
  platform::Input::ReleaseKey(platform::KeyCode::Escape);
  Frames(2);
  // The popup is registered, so its silence shows that the host chose not to ask and not that it
  // had nobody to ask.
  EXPECT_TRUE(popup->shown.empty());
  EXPECT_FALSE(runtime_.quitRequested());
}

}  // namespace
}  // namespace merolin::webview
