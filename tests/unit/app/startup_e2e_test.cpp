// The whole start-up against loopback peers: the real unzip and web server of
// the native library, a manifest and package host, the real start-up screens.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "fakes/http_server.h"
#include "platform/log/app_log.h"
#include "platform/net/http_engine.h"
#include "platform/system/system_info.h"
#include "services/one_key_login.h"
#include "support/file_text.h"
#include "support/startup_fixture.h"
#include "ui/startup/agree_privacy.h"
#include "ui/startup/loading_impl.h"
#include "webserver/platform_plugin.h"

namespace merolin::app {
namespace {

namespace fs = std::filesystem;
using merolin::testing::FakeHttpServer;
using merolin::testing::FakeResponse;
using merolin::testing::ReadAll;
using merolin::testing::WriteAll;
using ::testing::Contains;
using ::testing::HasSubstr;

constexpr const char* kPause = "if(window.NativePause)window.NativePause()";
constexpr const char* kResume = "if(window.NativeResume)window.NativeResume()";

class CountingOneKeyLogin : public services::IOneKeyLoginService {
 public:
  bool CanLogin() override { return false; }
  void Warmup() override { ++warmups; }
  void GetToken() override {}
  int warmups = 0;
};

class StartupEndToEndTest : public merolin::testing::StartupTest {
 protected:
  StartupEndToEndTest() {
    fs::copy_file(fs::path(MEROLIN_ASSETS_DIR) / "package.zip", assets_.path() / "package.zip");
    WriteAll(assets_.path() / "config.txt",
             R"({"configUrl":")" + server_.Url("/manifest.json") +
                 R"(","devType":"dev","buildNum":7,"clientHash":"builtin-7","apiBaseURL":")" +
                 server_.BaseUrl() + R"("})");
    server_.Script("/ping", FakeResponse{});
    server_.ServeFile("/pkg.zip", fs::path(MEROLIN_ASSETS_DIR) / "package.zip");
    platform::Settings::Install({.pingUrl = server_.Url("/ping")});
    ui::AgreePrivacyService::Init();
  }

  ~StartupEndToEndTest() override { webserver::PlatformPlugin::WebServer().StopServer(); }

  void Manifest(const std::string& hash) {
    auto size = fs::file_size(fs::path(MEROLIN_ASSETS_DIR) / "package.zip");
    server_.Script("/manifest.json",
                   FakeResponse{.body = R"({"versions":[{"hash":")" + hash + R"(","size":)" +
                                        std::to_string(size) + R"(,"url":")" +
                                        server_.Url("/pkg.zip") + R"("}]})"});
  }

  // A start-up to its end: the first page load lets the loading screen go.
  Main& StartAndLoad() {
    webView_ = nullptr;
    auto& main = AddMain();
    EXPECT_TRUE(
        RunUntil([&] { return webView_ && !webView_->loads().empty(); }, std::chrono::seconds(60)));
    if (webView_ && !webView_->loads().empty()) webView_->PageLoaded(webView_->loads().front());
    EXPECT_TRUE(RunUntil([&] { return main.systemReady; }));
    return main;
  }

  bool Evaluated(const std::string& script) const {
    const auto& scripts = webView_->scripts();
    return std::find(scripts.begin(), scripts.end(), script) != scripts.end();
  }

  FakeHttpServer server_;
};

TEST_F(StartupEndToEndTest, InstallsUpdatesServesAndKeepsThePageAliveAcrossPauses) {
  Manifest("v2");
  auto login = std::make_shared<CountingOneKeyLogin>();
  ravix::DependencyResolver::Register<services::IOneKeyLoginService>(login);
  auto& main = AddMain();
  ASSERT_TRUE(RunUntil([&] { return webView_ && !webView_->loads().empty(); }));
  // The start-up's steps follow one another without waiting out frames.
  EXPECT_TRUE(runtime_.eagerFrames());

  // Installed from the built-in package, then updated from the manifest.
  auto data = platform::Paths::PersistentDataPath();
  EXPECT_TRUE(fs::exists(data / "webserver" / "index.html"));
  EXPECT_THAT(ReadAll(data / "config.txt"), HasSubstr(R"("clientHash":"v2")"));
  EXPECT_EQ(server_.Hits("/pkg.zip"), 1);
  EXPECT_TRUE(Main::iSStartServer);
  auto first = webView_->loads().front();
  EXPECT_THAT(first, ::testing::StartsWith("http://127.0.0.1:"));
  EXPECT_EQ(main.domainURL, first);

  // The page loads; the loading screen lets go once its bar is nearly full.
  webView_->PageLoaded(first);
  EXPECT_THAT(webView_->scripts(), Contains("window.merolin.call('ua=' + navigator.userAgent)"));
  ASSERT_TRUE(RunUntil([&] { return main.systemReady; }));
  auto loading = ravix::DependencyResolver::Resolve<ui::ILoading>();
  EXPECT_FALSE(static_cast<ui::LoadingImpl&>(*loading).layout()->visible());
  EXPECT_FALSE(runtime_.eagerFrames());
  EXPECT_EQ(login->warmups, 1);

  webView_->PagePosts(R"({"method":"NativeStorageGet","id":4,"key":"nothing"})");
  EXPECT_TRUE(Evaluated(R"(window.NativeStorageGet4(""))"));

  runtime_.SetPaused(true);
  EXPECT_TRUE(Evaluated(kPause));
  runtime_.SetPaused(false);
  ASSERT_TRUE(RunUntil([&] { return Evaluated(kResume); }));
  EXPECT_TRUE(webView_->interactionEnabled());
  EXPECT_EQ(webView_->loads().size(), 1u);

  // The server went away while the app was in the background.
  webserver::PlatformPlugin::WebServer().StopServer();
  webView_->Clear();
  runtime_.SetPaused(true);
  runtime_.SetPaused(false);
  ASSERT_TRUE(RunUntil([&] { return webView_->loads().size() == 2; }));
  auto reloaded = webView_->loads().back();
  EXPECT_NE(reloaded, first + "/");
  EXPECT_EQ(reloaded, main.domainURL + "/");
  Frames(5);
  EXPECT_FALSE(Evaluated(kResume));
  EXPECT_TRUE(webView_->interactionEnabled());
}

TEST_F(StartupEndToEndTest, FailedStepsStopTheStartUpWithTheLoadingScreenUp) {
  struct Case {
    const char* what;
    std::function<void()> breakIt;
    platform::LogLevel level;
    const char* logged;
  };
  using platform::LogLevel;
  const Case cases[] = {
      {"missing built-in config", [this] { fs::remove(assets_.path() / "config.txt"); },
       LogLevel::Error, "Config.txt加载错误."},
      // Nothing is retried and nothing of the copy is left; with nothing
      // installed there is nothing to show.
      {"missing built-in package", [this] { fs::remove(assets_.path() / "package.zip"); },
       LogLevel::Error, "这里必须存在"},
  };
  const auto builtInConfig = ReadAll(assets_.path() / "config.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Manifest("v2");
    c.breakIt();
    platform::LogCapture log;
    std::string stopped;
    auto& main = AddMain();
    main.onStartUpStopped = [&](const std::string& reason) { stopped = reason; };
    ASSERT_TRUE(
        RunUntil([&] { return log.Contains(c.level, c.logged); }, std::chrono::seconds(60)));
    Frames(60);
    EXPECT_THAT(stopped, HasSubstr(c.logged));
    EXPECT_FALSE(
        fs::exists(platform::Paths::PersistentDataPath() / "webserver" / "package.zip.tmp"));
    EXPECT_FALSE(main.systemReady);
    EXPECT_FALSE(runtime_.eagerFrames());
    EXPECT_EQ(webView_, nullptr);
    auto loading = ravix::DependencyResolver::Resolve<ui::ILoading>();
    ASSERT_NE(loading, nullptr);
    EXPECT_TRUE(static_cast<ui::LoadingImpl&>(*loading).layout()->visible());
    runtime_.Destroy(main.sceneObject());
    Frames(1);
    // The screens live for the process, as in the app.
    WriteAll(assets_.path() / "config.txt", builtInConfig);
    fs::copy_file(fs::path(MEROLIN_ASSETS_DIR) / "package.zip", assets_.path() / "package.zip",
                  fs::copy_options::overwrite_existing);
  }
}

TEST_F(StartupEndToEndTest, AFailedUpdateServesTheInstalledContentAndTheNextStartUpdates) {
  auto package = ReadAll(fs::path(MEROLIN_ASSETS_DIR) / "package.zip");
  auto truncated = package.substr(0, package.size() / 2);
  server_.Script("/truncated.zip", FakeResponse{.body = truncated});
  auto manifest = [&](const std::string& hash, std::size_t size, const std::string& path) {
    return FakeResponse{.body = R"({"versions":[{"hash":")" + hash + R"(","size":)" +
                                std::to_string(size) + R"(,"url":")" + server_.Url(path) +
                                R"("}]})"};
  };
  struct Case {
    const char* what;
    FakeResponse manifest;
  };
  const Case cases[] = {
      {"manifest host answers 503", FakeResponse{.status = 503}},
      {"manifest host resets the connection", FakeResponse{.resetConnection = true}},
      {"truncated package", manifest("v2", truncated.size(), "/truncated.zip")},
  };
  auto data = platform::Paths::PersistentDataPath();
  std::string installed;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_.Script("/manifest.json", c.manifest);
    platform::LogCapture log;
    auto& main = StartAndLoad();
    EXPECT_TRUE(log.Contains(platform::LogLevel::Error, "the update did not complete"));
    EXPECT_THAT(ReadAll(data / "config.txt"), HasSubstr(R"("clientHash":"builtin-7")"));
    if (installed.empty()) installed = ReadAll(data / "webserver" / "index.html");

    // The local server answers the page from the content that was there.
    platform::HttpRequestOptions request;
    request.url = main.domainURL + "/index.html";
    auto page = platform::HttpEngine::Instance().Start(request);
    ASSERT_TRUE(RunUntil([&] { return page->IsDone(); }));
    EXPECT_EQ(page->responseCode(), 200);
    EXPECT_EQ(page->body(), installed);
    runtime_.Destroy(main.sceneObject());
    Frames(1);
    webserver::PlatformPlugin::WebServer().StopServer();
  }
  Manifest("v2");
  StartAndLoad();
  EXPECT_THAT(ReadAll(data / "config.txt"), HasSubstr(R"("clientHash":"v2")"));
}

TEST_F(StartupEndToEndTest, AServerThatCannotRestartLeavesThePageUsable) {
  Manifest("builtin-7");
  auto& main = StartAndLoad();
  auto content = platform::Paths::PersistentDataPath() / "webserver";
  auto aside = content;
  aside += ".test-aside";
  webserver::PlatformPlugin::WebServer().StopServer();
  fs::rename(content, aside);  // nothing left to serve
  platform::LogCapture log;
  runtime_.SetPaused(true);
  runtime_.SetPaused(false);
  ASSERT_TRUE(RunUntil([&] {
    return log.Contains(platform::LogLevel::Error, "the local web server did not restart: ");
  }));
  EXPECT_TRUE(
      log.Contains(platform::LogLevel::Error, "the local web server did not start: error: "));
  EXPECT_TRUE(webView_->interactionEnabled());
  EXPECT_FALSE(Evaluated(kResume));

  // The next resume tries again and gets there.
  fs::rename(aside, content);
  runtime_.SetPaused(true);
  runtime_.SetPaused(false);
  ASSERT_TRUE(RunUntil([&] { return webView_->loads().size() == 2; }));
  EXPECT_EQ(webView_->loads().back(), main.domainURL + "/");
  EXPECT_TRUE(webView_->interactionEnabled());
}

class PhoneDisplay final : public webview::IDeviceSource {
 public:
  platform::DeviceFacts Facts() override {
    return {.deviceModel = "iPhone15,2", .systemWidth = 1179, .systemHeight = 2556};
  }
  webview::DisplayMetrics GetDisplayMetrics() override { return {1179, 2556, 460, 460}; }
  std::string GetUserAgent() override { return {}; }
  std::string ChannelId() override { return {}; }
};

TEST_F(StartupEndToEndTest, OnIosTheStoreReviewAnswerReachesTheUserAgent) {
  platform::Settings::Install(
      {.pingUrl = server_.Url("/ping"), .iosContentAddress = "hybrid://content.test/index.html"});
  platform::Application::SetPlatform(platform::RuntimePlatform::IPhonePlayer);
  ravix::DependencyResolver::Register<webview::IDeviceSource>(std::make_shared<PhoneDisplay>());
  server_.Script("/api/versions/auditStatus", FakeResponse{.body = R"({"data":true})"});
  Manifest("v2");
  auto& main = AddMain();
  ASSERT_TRUE(RunUntil([&] { return webView_ && !webView_->loads().empty(); }));
  EXPECT_FALSE(Main::iSStartServer);
  EXPECT_EQ(webView_->loads().front(), "hybrid://content.test/index.html");
  EXPECT_THAT(webView_->options().userAgent, HasSubstr("channel:appstore buildID:7 inReview "));
  auto query = server_.Requests("/api/versions/auditStatus");
  ASSERT_EQ(query.size(), 1u);
  EXPECT_THAT(query[0].target, HasSubstr("?version=" + platform::SystemInfo::AppVersion()));
  (void)main;
}

TEST_F(StartupEndToEndTest, OnIosAFailedReviewQueryStopsTheStartUp) {
  platform::Application::SetPlatform(platform::RuntimePlatform::IPhonePlayer);
  server_.Script("/api/versions/auditStatus", FakeResponse{.body = "<html>maintenance</html>"});
  struct Case {
    const char* what;
    std::string apiBaseURL;
    const char* reason;
  };
  const Case cases[] = {
      {"unreadable answer", server_.BaseUrl(), "merolin::bridge::JsonError"},
      // No retries: a closed port fails the step at once.
      {"unreachable host", "http://127.0.0.1:1", "review query failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(assets_.path() / "config.txt",
             R"({"configUrl":")" + server_.Url("/manifest.json") +
                 R"(","devType":"dev","buildNum":)" + std::to_string(8 + (&c - cases)) +
                 R"(,"clientHash":"builtin","apiBaseURL":")" + c.apiBaseURL + R"("})");
    Manifest("builtin");
    std::string stopped;
    webView_ = nullptr;
    auto& main = AddMain();
    main.onStartUpStopped = [&](const std::string& reason) { stopped = reason; };
    ASSERT_TRUE(RunUntil([&] { return !stopped.empty(); }));
    EXPECT_THAT(stopped, HasSubstr(c.reason));
    EXPECT_EQ(webView_, nullptr);
    EXPECT_FALSE(main.systemReady);
    runtime_.Destroy(main.sceneObject());
    Frames(1);
  }
}

}  // namespace
}  // namespace merolin::app
