/*
 * Plays both sides of one-click login: the page posts a request through the Dispatcher, and the
 * test then raises the event that the login SDK would. The handler calls GetToken and answers
 * later, when a callback of the service fires, so a test must log in before it raises an outcome.
 * The service is found through DependencyResolver, which is cleared before and after each test
 * because it outlives the fixture.
 */
#include "bridge/handlers/one_click_login_handlers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/dispatcher.h"
#include "framework/dependency_resolver.h"
#include "platform/log/app_log.h"
#include "platform/paths.h"
#include "services/one_key_login.h"
#include "support/file_text.h"
#include "support/recording_web_view.h"
#include "support/runtime_fixture.h"
#include "support/secret_markers.h"
#include "support/temp_data_dir.h"

namespace {

namespace markers = merolin::testing::markers;

using merolin::bridge::Dispatcher;
using merolin::platform::LogCapture;
using merolin::platform::LogLevel;
using merolin::testing::RecordingWebView;
using ravix::DependencyResolver;
using Scripts = std::vector<std::string>;

class RecordingOneKeyLogin final : public merolin::services::IOneKeyLoginService {
 public:
  bool CanLogin() override { return canLogin; }
  void Warmup() override {}
  // Only counts. The outcome comes when a test calls onTokenSuccess, onTokenFailed or
  // onOtherMethod on the same object.
  void GetToken() override { ++requests; }

  bool canLogin = true;
  int requests = 0;
};

class OneClickLoginTest : public merolin::testing::RuntimeTest {
 protected:
  OneClickLoginTest() {
    DependencyResolver::Clear();
    DependencyResolver::Register<merolin::services::IOneKeyLoginService>(service_);
    // The view is a component of a scene object in the runtime, so the fixture keeps only a plain
    // pointer to it and must not delete it.
    auto* holder = &runtime_.CreateSceneObject("WebView");
    view_ = &holder->AddComponent<RecordingWebView>();
    view_->Init({.message = [this](const std::string& msg) { Dispatcher().Dispatch(view_, msg); }});
  }
  ~OneClickLoginTest() override { DependencyResolver::Clear(); }

  void Login(int id) {
    view_->PagePosts(R"({"method":"NativeOneClickLogin","id":)" + std::to_string(id) +
                     R"(,"backUrl":"/home?tab=1","goUrl":"/course/7"})");
  }
  const Scripts& scripts() const { return view_->scripts(); }

  std::shared_ptr<RecordingOneKeyLogin> service_ = std::make_shared<RecordingOneKeyLogin>();
  RecordingWebView* view_ = nullptr;
};

TEST_F(OneClickLoginTest, OfferedExactlyWhenTheSdkSaysSo) {
  service_->canLogin = false;
  view_->PagePosts(R"({"method":"NativeCanOneClickLogin","id":1})");
  service_->canLogin = true;
  view_->PagePosts(R"({"method":"NativeCanOneClickLogin","id":2})");
  // With the service gone the question is still answered, with false, so the page can simply hide
  // the offer.
  DependencyResolver::Clear();
  view_->PagePosts(R"({"method":"NativeCanOneClickLogin","id":3})");
  EXPECT_EQ(scripts(), (Scripts{"window.NativeCanOneClickLogin1(false)",
                                "window.NativeCanOneClickLogin2(true)",
                                "window.NativeCanOneClickLogin3(false)"}));
}

TEST_F(OneClickLoginTest, ATokenIsAnsweredOnceAndNeverLogged) {
  LogCapture log;
  Login(1);
  EXPECT_EQ(service_->requests, 1);
  EXPECT_TRUE(scripts().empty());
  service_->onTokenSuccess(markers::kOneClickToken);
  // The answer is JSON text inside a JavaScript string, hence the escaped quotes: the page
  // receives a string that it has to parse.
  EXPECT_EQ(scripts(), (Scripts{R"(window.NativeOneClickLogin1("{\"code\":200,\"token\":\")" +
                                std::string(markers::kOneClickToken) + R"(\",\"error\":null}"))"}));
  // Looks at the captured entries of every level, since a token in a debug line would be just as
  // much of a leak.
  for (const auto& entry : log.Entries())
    EXPECT_EQ(entry.text.find(markers::kOneClickToken), std::string::npos);
}

TEST_F(OneClickLoginTest, AFailureIsAnsweredLoggedAndReported) {
  LogCapture log;
  Login(1);
  // The SDK's own number, 600011, does not reach the page, which gets 201 and the message.
  service_->onTokenFailed(600011, "获取token失败");
  EXPECT_EQ(
      scripts(),
      (Scripts{
          R"(window.NativeOneClickLogin1("{\"code\":201,\"token\":null,\"error\":\"获取token失败\"}"))"}));
  EXPECT_EQ(log.Count(LogLevel::Error, "onTokenFailed:获取token失败"), 1u);
  // The failure is also recorded as an info event in the crash report folder, apart from the error
  // in the log.
  const auto events = merolin::testing::ReadAll(merolin::platform::Paths::PersistentDataPath() /
                                                "crashreports" / "events.jsonl");
  EXPECT_NE(events.find(R"("level":"info","message":"onTokenFailed:获取token失败")"),
            std::string::npos)
      << events;
}

TEST_F(OneClickLoginTest, AnotherMethodOrBackingOutRoutesTheFrontEndInsteadOfAnswering) {
  // Code 1 pushes the login page with goUrl as its url and backUrl beside it, code 2 replaces the
  // page with backUrl, and code 3 sends nothing. In none of them is NativeOneClickLogin itself
  // answered.
  const struct {
    int code;
    Scripts expected;
  } cases[] = {
      {1,
       {R"(if(window.NativeRoutePush)window.NativeRoutePush("/login?url=/course/7&backUrl=/home?tab=1"))"}},
      {2, {R"(if(window.NativeRouteReplace)window.NativeRouteReplace("/home?tab=1"))"}},
      {3, {}},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    view_->Clear();
    // Each round makes a new request under a new id, so no case relies on one that an earlier
    // outcome has already ended.
    Login(++id);
    service_->onOtherMethod(c.code);
    EXPECT_EQ(scripts(), c.expected);
  }
}

TEST_F(OneClickLoginTest, OnlyTheLatestRequestHearsTheOutcome) {
  Login(1);
  // The second request takes over the callbacks. Both reach the SDK, but the one token goes to id
  // 2 and id 1 is never answered.
  Login(2);
  const std::string token = std::string(markers::kOneClickToken) + "2";
  service_->onTokenSuccess(token);
  EXPECT_EQ(service_->requests, 2);
  EXPECT_EQ(scripts(), (Scripts{R"(window.NativeOneClickLogin2("{\"code\":200,\"token\":\")" +
                                token + R"(\",\"error\":null}"))"}));
}

TEST_F(OneClickLoginTest, WithoutTheServiceARequestIsLoggedAndNotAnswered) {
  LogCapture log;
  // The fixture still holds the service, but the handler can no longer find it.
  DependencyResolver::Clear();
  Login(1);
  EXPECT_TRUE(scripts().empty());
  EXPECT_TRUE(
      log.Contains(LogLevel::Error, "NativeOneClickLogin: this platform has no one-click login"));
}

}  // namespace
