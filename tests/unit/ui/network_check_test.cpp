#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "framework/dependency_resolver.h"
#include "platform/log/app_log.h"
#include "platform/runtime/runtime_platform.h"
#include "platform/settings/settings.h"
#include "platform/ui/ui_layer.h"
#include "ui/startup/agree_privacy.h"
#include "ui/startup/loading_impl.h"
#include "ui/startup/network_check_impl.h"
#include "unit/net/net_fixture.h"

namespace {

using merolin::platform::Application;
using merolin::platform::LogCapture;
using merolin::platform::LogLevel;
using merolin::platform::NetworkReachability;
using merolin::platform::Settings;
using merolin::platform::SettingsError;
using merolin::platform::UiLayer;
using merolin::testing::FakeHttpServer;
using merolin::testing::FakeResponse;
using merolin::ui::LoadingImpl;
using merolin::ui::NetworkCheckImpl;

class NetworkCheckTest : public merolin::testing::NetTest {
 protected:
  NetworkCheckTest() {
    UsePingUrl(server_.Url("/ping"));
    Application::SetReachabilityProvider([this] { return reachability_; });
    loading_.Init(&canvas_);
    loading_.Show();
  }
  ~NetworkCheckTest() override { Application::SetReachabilityProvider(nullptr); }

  static void UsePingUrl(std::string url) {
    Settings settings;
    settings.pingUrl = std::move(url);
    Settings::Install(std::move(settings));
  }
  void AnswerPing(int status) { server_.Script("/ping", FakeResponse{.status = status}); }

  template <class T>
  T Await(const ravix::Task<T>& task) {
    EXPECT_TRUE(RunUntil([&] { return task.IsCompleted(); }));
    return task.Result();
  }
  bool PressRetryUntilLogged(LogCapture& log, const std::string& line) {
    std::size_t before = log.Count(LogLevel::Error, line);
    if (!UiLayer::Current().PressButton("retryButton")) return false;
    return RunUntil([&] { return log.Count(LogLevel::Error, line) > before; });
  }

  NetworkReachability reachability_ = NetworkReachability::ReachableViaLocalAreaNetwork;
  merolin::platform::SceneObject& canvas_ = runtime_.CreateSceneObject("Canvas");
  LoadingImpl loading_;
  NetworkCheckImpl check_;
};

TEST_F(NetworkCheckTest, PingIsAHeadThatSucceedsExactlyOn200) {
  for (int status : {200, 204, 404, 503}) {
    SCOPED_TRACE(status);
    LogCapture log;
    AnswerPing(status);
    EXPECT_EQ(Await(check_.Ping()), status == 200);
    EXPECT_EQ(server_.Requests("/ping").back().method, "HEAD");
    EXPECT_EQ(log.Contains(LogLevel::Warning, "ping"), status != 200);
  }
  EXPECT_EQ(server_.Hits("/ping"), 4);  // no retries behind the caller's back

  std::string deadUrl;
  {
    FakeHttpServer gone;
    deadUrl = gone.Url("/ping");
  }
  UsePingUrl(deadUrl);
  LogCapture log;
  EXPECT_FALSE(Await(check_.Ping()));
  EXPECT_TRUE(log.Contains(LogLevel::Warning, deadUrl));
}

TEST_F(NetworkCheckTest, UsableNetworkPassesWithoutTheRetryScreen) {
  AnswerPing(200);
  EXPECT_TRUE(Await(check_.Check(&canvas_, &loading_)));
  EXPECT_EQ(check_.layout(), nullptr);
  EXPECT_TRUE(loading_.layout()->visible());
  EXPECT_FALSE(UiLayer::Current().PressButton("retryButton"));
}

struct DownCase {
  const char* what;
  NetworkReachability reachability;
  int pingStatus;
  const char* logged;  // on a press while still down
};

TEST_F(NetworkCheckTest, RetryScreenStaysUntilAPressFindsTheNetworkUsable) {
  const DownCase cases[] = {
      {"ping fails", NetworkReachability::ReachableViaCarrierDataNetwork, 404,
       "网络状态:ReachableViaCarrierDataNetwork pingResult:False"},
      {"not reachable", NetworkReachability::NotReachable, 200,
       "网络状态:NotReachable pingResult:True"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    reachability_ = c.reachability;
    AnswerPing(c.pingStatus);
    loading_.Show();
    NetworkCheckImpl check;
    auto checked = check.Check(&canvas_, &loading_);
    ASSERT_TRUE(RunUntil([&] { return check.layout() != nullptr; }));
    EXPECT_FALSE(loading_.layout()->visible());
    EXPECT_TRUE(check.layout()->visible());

    ASSERT_TRUE(PressRetryUntilLogged(log, c.logged));
    Settle(5);
    EXPECT_FALSE(checked.IsCompleted());
    EXPECT_TRUE(check.layout()->live());

    reachability_ = NetworkReachability::ReachableViaLocalAreaNetwork;
    AnswerPing(200);
    ASSERT_TRUE(UiLayer::Current().PressButton("retryButton"));
    EXPECT_TRUE(Await(checked));
    EXPECT_TRUE(check.layout()->visible());  // until Dispose

    auto* screen = check.layout();
    check.Dispose();
    EXPECT_EQ(check.layout(), nullptr);
    EXPECT_FALSE(screen->live());
    EXPECT_FALSE(UiLayer::Current().PressButton("retryButton"));
  }
}

TEST(AgreePrivacyServiceTest, InitBindsTheThreeStartupServices) {
  merolin::ui::AgreePrivacyService::Init();
  using ravix::DependencyResolver;
  auto privacy = DependencyResolver::Resolve<merolin::ui::IAgreePrivacy>();
  ASSERT_NE(privacy, nullptr);
  auto agreed = privacy->Agree(nullptr);
  ASSERT_TRUE(agreed.IsCompleted());
  EXPECT_TRUE(agreed.Result());
  EXPECT_NE(
      std::dynamic_pointer_cast<LoadingImpl>(DependencyResolver::Resolve<merolin::ui::ILoading>()),
      nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<NetworkCheckImpl>(
                DependencyResolver::Resolve<merolin::ui::INetworkCheck>()),
            nullptr);
}

}  // namespace
