/*
 * Tests the app's main component from the privacy question at start-up to pausing, push messages,
 * deep links and page crashes. Fakes registered with the dependency resolver replace the services
 * that start-up asks for. A test either lets start-up run by answering the privacy question, or
 * uses OpenPage to hold it there and supply a web view by hand. What the app tells the page is
 * read from the scripts recorded by RecordingWebView.
 */
#include "app/main.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/answers.h"
#include "platform/log/app_log.h"
#include "platform/prefs/preferences.h"
#include "platform/system/crash_reporter.h"
#include "support/secret_markers.h"
#include "support/startup_fixture.h"
#include "ui/startup/agree_privacy.h"
#include "ui/startup/loading.h"
#include "ui/startup/network_check.h"
#include "webview/sample_web_view.h"

namespace merolin::app {
namespace {

namespace markers = merolin::testing::markers;

using merolin::testing::RecordingWebView;
using platform::Application;
using platform::LogLevel;
using platform::RuntimePlatform;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The answer comes from a completion source, so start-up stays suspended at the question until a
// test sets a result. Tests that never set one keep it there for their whole run.
class FakePrivacy final : public ui::IAgreePrivacy {
 public:
  ravix::Task<bool> Agree(platform::SceneObject*) override { return answer.GetTask(); }
  void Dispose() override { ++disposed; }
  ravix::TaskCompletionSource<bool> answer;
  int disposed = 0;
};

// Init counts as the sign that start-up got past the privacy question. The other methods do just
// enough for start-up to go on without a real loading screen.
class FakeLoading final : public ui::ILoading {
 public:
  void AddTask(std::shared_ptr<ui::TaskClip>, bool) override {}
  void Show() override { ++shown; }
  ravix::Task<void> Hide() override { co_return; }
  void QHide() override {}
  void Init(platform::SceneObject*) override { ++initialised; }
  void ShowFailure(const std::string& reason) override { failure = reason; }
  std::string failure;
  int shown = 0;
  int initialised = 0;
};

// Succeeds without suspending, so the network check never holds start-up back.
class FakeNetworkCheck final : public ui::INetworkCheck {
 public:
  ravix::Task<bool> Check(platform::SceneObject*, ui::ILoading*) override { co_return true; }
  void Dispose() override {}
};

// Register only counts calls. Tests raise the service's events themselves, which lets them choose
// when a token or an error arrives.
class FakePush final : public services::IPush {
 public:
  void Register() override { ++registrations; }
  std::string GetData() override { return {}; }
  std::int32_t GetPlatform() override { return platform; }
  int registrations = 0;
  std::int32_t platform = 0;
};

class MainTest : public merolin::testing::StartupTest {
 protected:
  MainTest() {
    ravix::DependencyResolver::Register<ui::ILoading>(loading_);
    ravix::DependencyResolver::Register<ui::INetworkCheck>(std::make_shared<FakeNetworkCheck>());
    // Preferences belong to the process, so a token or user id stored by an earlier test would
    // change what this one sees.
    platform::Preferences::Instance().DeleteAll();
  }

  // Holds the start-up at the privacy question, then opens a page the way the
  // start-up would, so the lifecycle can be driven by hand.
  void OpenPage(RuntimePlatform platform) {
    // Must be registered before AddMain, since start-up would otherwise find no question to wait
    // at and go on by itself.
    ravix::DependencyResolver::Register<ui::IAgreePrivacy>(privacy_);
    auto& main = AddMain();
    // The web view sits on its own scene object, so it outlives the main component when a test
    // destroys that one.
    auto& host = runtime_.CreateSceneObject("Host").AddComponent<webview::SampleWebView>(
        [this](platform::SceneObject& holder) -> platform::WebViewObject& {
          webView_ = &holder.AddComponent<RecordingWebView>();
          return *webView_;
        });
    host.Url = "http://page.test/index.html";
    host.onError = [this](platform::WebViewObject* object, const std::string& error) {
      main_->OnWebViewError(object, error);
    };
    Frames(2);
    // Set after the frames that bring up the host, so the requested platform governs the lifecycle
    // under test and not the opening of the page.
    Application::SetPlatform(platform);
    main.sampleWebView = &host;
    main.domainURL = host.Url;
    // Start-up is still waiting at the privacy question and has not set this itself.
    main.systemReady = true;
    // Forgets the scripts and loads of the opening, so tests can compare exact lists from here on.
    webView_->Clear();
  }

  std::shared_ptr<FakeLoading> loading_ = std::make_shared<FakeLoading>();
  std::shared_ptr<FakePrivacy> privacy_ = std::make_shared<FakePrivacy>();
  std::shared_ptr<FakePush> push_ = std::make_shared<FakePush>();
};

struct PrivacyCase {
  const char* what;
  bool registered;
  bool agreed;
  RuntimePlatform platform;
  bool goesOn;
};

class PrivacyTest : public MainTest, public ::testing::WithParamInterface<PrivacyCase> {};

// A missing privacy service counts as consent. A refusal quits the app, except in the editor,
// where start-up goes on.
TEST_P(PrivacyTest, DecidesWhetherTheStartUpGoesOn) {
  const auto& c = GetParam();
  Application::SetPlatform(c.platform);
  if (c.registered) ravix::DependencyResolver::Register<ui::IAgreePrivacy>(privacy_);
  AddMain();
  Frames(2);
  privacy_->answer.TrySetResult(c.agreed);
  Frames(1);
  // A registered service is disposed once, whether the answer was yes or no.
  EXPECT_EQ(privacy_->disposed, c.registered ? 1 : 0);
  EXPECT_EQ(loading_->initialised, c.goesOn ? 1 : 0);
  EXPECT_EQ(runtime_.quitRequested(), !c.goesOn);
  // Checked for refusals too, so the frame rate, render interval and sleep setting do not depend
  // on the answer.
  EXPECT_EQ(runtime_.targetFrameRate(), 30);
  EXPECT_EQ(runtime_.renderFrameInterval(), 3);
  EXPECT_EQ(runtime_.sleepTimeout(), platform::Runtime::kNeverSleep);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PrivacyTest,
    ::testing::Values(PrivacyCase{"absent", false, false, RuntimePlatform::LinuxPlayer, true},
                      PrivacyCase{"agreed", true, true, RuntimePlatform::LinuxPlayer, true},
                      PrivacyCase{"refused", true, false, RuntimePlatform::LinuxPlayer, false},
                      PrivacyCase{"refusedInEditor", true, false, RuntimePlatform::LinuxEditor,
                                  true}),
    [](const auto& info) { return std::string(info.param.what); });

class UserIdTest : public MainTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UserIdTest, StoredUserIdTagsTheCrashReportsUnlessEmpty) {
  auto& reporter = platform::CrashReporter::Instance();
  // A known earlier value tells an untouched tag from one overwritten with nothing: "" leaves
  // "before" in place, while "42" replaces it.
  reporter.SetTag("user_id", "before");
  platform::Preferences::Instance().SetString("ACCESS_USER_ID", GetParam());
  AddMain();
  Frames(2);
  EXPECT_EQ(reporter.Tag("user_id"), std::string(*GetParam() ? GetParam() : "before"));
}

INSTANTIATE_TEST_SUITE_P(Stored, UserIdTest, ::testing::Values("", "42"));

TEST_F(MainTest, BeforeTheWebViewPauseOnlyLogsAndResumeDoesNothing) {
  ravix::DependencyResolver::Register<ui::IAgreePrivacy>(privacy_);
  ravix::DependencyResolver::Register<services::IPush>(push_);
  auto& main = AddMain();
  Frames(2);
  platform::LogCapture log;
  // The privacy question is unanswered, so there is no web view yet. The pause flag is logged both
  // times, but resuming must not register for push.
  runtime_.SetPaused(true);
  runtime_.SetPaused(false);
  Frames(3);
  EXPECT_TRUE(log.Contains(LogLevel::Debug, "True"));
  EXPECT_TRUE(log.Contains(LogLevel::Debug, "False"));
  EXPECT_EQ(push_->registrations, 0);
  EXPECT_FALSE(main.systemReady);
  EXPECT_EQ(webView_, nullptr);
}

TEST_F(MainTest, TokenTypesFollowThePushPlatform) {
  // Each row is the push platform, then the token type and the system type. Platform 4 gives 2 and
  // 2, while an unlisted number such as 7 gives token type -1 and system type 1.
  const std::pair<int, std::pair<int, int>> table[] = {
      {-1, {1, 1}}, {0, {4, 1}}, {1, {3, 1}},  {2, {5, 1}},
      {3, {6, 1}},  {4, {2, 2}}, {7, {-1, 1}}, {-2, {-1, 1}},
  };
  for (const auto& [platformNumber, types] : table) {
    push_->platform = platformNumber;
    EXPECT_EQ(Main::GetTokenType(*push_), types.first) << platformNumber;
    EXPECT_EQ(Main::GetSystemType(*push_), types.second) << platformNumber;
  }
}

// The push service outlives the app's component: what it reports after the
// component is gone reaches nobody.
TEST_F(MainTest, PushReportsAfterTheAppIsGoneReachNobody) {
  ravix::DependencyResolver::Register<services::IPush>(push_);
  OpenPage(RuntimePlatform::Android);
  main_->OnWebViewComplete(webView_);
  // Without a registration here the empty script list at the end would prove nothing, as the
  // reports would have had no listener to lose.
  ASSERT_EQ(push_->registrations, 1);
  runtime_.Destroy(main_->sceneObject());
  Frames(1);
  push_->OnReceived(*push_, "late");
  push_->OnTokenError(*push_, "late");
  push_->OnTokenComplete(*push_, "late");
  EXPECT_TRUE(webView_->scripts().empty());
}

TEST_F(MainTest, TokenIsReportedOncePerProcessWithWhetherItChanged) {
  ravix::DependencyResolver::Register<services::IPush>(push_);
  OpenPage(RuntimePlatform::Android);
  push_->platform = 4;

  // The first page load registers; an error leaves it to the next resume.
  main_->OnWebViewComplete(webView_);
  EXPECT_EQ(push_->registrations, 1);
  push_->OnTokenError(*push_, "no channel");
  // An error does not count as having a token, so the resume below registers a second time.
  EXPECT_FALSE(main_->isAlreadyHasToken);
  runtime_.SetPaused(true);
  runtime_.SetPaused(false);
  EXPECT_EQ(push_->registrations, 2);

  platform::LogCapture tokenLog;
  const std::string token = markers::kPushToken;
  push_->OnTokenComplete(*push_, token);
  // The log carries a shortened token with its length, while the page and the preferences receive
  // it whole.
  EXPECT_TRUE(tokenLog.Contains(LogLevel::Debug, "Push Token:MRKP…(18 chars)"));
  // The two numbers are the token and system types for platform 4. The final true means changed,
  // since the preferences held no token before.
  EXPECT_EQ(webView_->scripts().back(), bridge::events::NativePushTokenUpdate(token, 2, 2, true));
  EXPECT_EQ(platform::Preferences::Instance().GetString("__cache_token__"), token);
  platform::LogCapture log;
  runtime_.SetPaused(true);
  runtime_.SetPaused(false);
  // With a token in hand, resuming logs that fact and leaves the count at two.
  EXPECT_EQ(push_->registrations, 2);
  EXPECT_TRUE(log.Contains(LogLevel::Debug, "用户已经获取过push token了."));

  // The next start of the app reports the same token as unchanged.
  Main second([](platform::SceneObject& holder) -> platform::WebViewObject& {
    return holder.AddComponent<RecordingWebView>();
  });
  // A fresh component has not seen a token in this run, but the cached preference still holds the
  // same one, so it reports false for changed.
  second.sampleWebView = main_->sampleWebView;
  webView_->Clear();
  second.OnPushToken(*push_, token);
  EXPECT_THAT(webView_->scripts(),
              ElementsAre(bridge::events::NativePushTokenUpdate(token, 2, 2, false)));

  // An empty token tells the page nothing but ends the registration.
  Main third([](platform::SceneObject& holder) -> platform::WebViewObject& {
    return holder.AddComponent<RecordingWebView>();
  });
  third.sampleWebView = main_->sampleWebView;
  webView_->Clear();
  third.OnPushToken(*push_, "");
  EXPECT_THAT(webView_->scripts(), IsEmpty());
  EXPECT_TRUE(third.isAlreadyHasToken);
}

TEST_F(MainTest, PushedMessagesAreFormEncodedOnAndroidOnly) {
  OpenPage(RuntimePlatform::Android);
  // Form encoding turns a space into +, a quote into %22 and a slash into %2f, and the two UTF-8
  // bytes of é into %c3%a9, with lower-case hex. The empty message after it produces no script.
  main_->OnPushReceived(*push_, R"(open "lesson 3"/é)");
  main_->OnPushReceived(*push_, "");
  EXPECT_THAT(webView_->scripts(),
              ElementsAre(bridge::events::NativePushNavigator("open+%22lesson+3%22%2f%c3%a9")));
  webView_->Clear();
  Application::SetPlatform(RuntimePlatform::IPhonePlayer);
  main_->OnPushReceived(*push_, R"(open "x")");
  EXPECT_THAT(webView_->scripts(), ElementsAre(bridge::events::NativePushNavigator(R"(open "x")")));
}

TEST_F(MainTest, DeepLinksReachThePageAsReceived) {
  OpenPage(RuntimePlatform::LinuxPlayer);
  // The start-up subscribes when it makes the host; this page was opened by hand.
  int subscription = Application::SubscribeDeepLink(
      [this](const std::string& link) { main_->DeepLinkActivated(link); });
  platform::LogCapture log;
  // The escapes %3F and %3D must stay encoded and the quotes must survive, so the page gets the
  // link exactly as it came.
  Application::ActivateDeepLink(R"(quorvel:open%3Fid%3D7"x")");
  Application::UnsubscribeDeepLink(subscription);
  EXPECT_THAT(webView_->scripts(),
              ElementsAre(bridge::events::DeepLinkActivated(R"(quorvel:open%3Fid%3D7"x")")));
  EXPECT_TRUE(log.Contains(LogLevel::Error, "Push DeepLinkActivated: quorvel:open%3Fid%3D7"));
}

TEST_F(MainTest, CrashedPageIsReloadedAtOnceAndAgainAtTheNextResume) {
  OpenPage(RuntimePlatform::Android);
  // An ordinary error reloads the page once and does not mark it as crashed.
  main_->OnWebViewError(webView_, "net::ERR_FAILED");
  EXPECT_THAT(webView_->loads(), ElementsAre("http://page.test/index.html"));
  EXPECT_FALSE(main_->webviewIsCrash);

  // This error text marks a crash. It goes through the web view, so the host's onError wiring is
  // covered as well.
  webView_->EngineReportsError("webViewWebContentProcessDidTerminate");
  EXPECT_TRUE(main_->webviewIsCrash);
  EXPECT_EQ(webView_->loads().size(), 2u);
  runtime_.SetPaused(true);
  runtime_.SetPaused(false);
  Frames(1);
  // The second load was the immediate one. The resume makes the third and clears the flag, so
  // later resumes do not reload for the same crash.
  EXPECT_EQ(webView_->loads().size(), 3u);
  EXPECT_FALSE(main_->webviewIsCrash);
  EXPECT_EQ(webView_->scripts().back(), bridge::events::NativeResume());
  // The pause event comes just before the resume event, so the page hears both in order even
  // though it was reloaded.
  EXPECT_EQ(webView_->scripts().end()[-2], bridge::events::NativePause());
}

}  // namespace
}  // namespace merolin::app
