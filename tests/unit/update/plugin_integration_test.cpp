#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "fakes/http_server.h"
#include "framework/dependency_resolver.h"
#include "net/web_request_manager.h"
#include "platform/log/app_log.h"
#include "platform/paths.h"
#include "platform/runtime/runtime_platform.h"
#include "support/file_text.h"
#include "support/runtime_fixture.h"
#include "support/scoped_temp_dir.h"
#include "update/update_tools.h"
#include "webserver/platform_plugin.h"

#ifndef MEROLIN_ASSETS_DIR
#error "the tests need the built-in files of the build"
#endif

namespace {

using namespace merolin;
namespace fs = std::filesystem;
using merolin::testing::ReadAll;

// Waits on a real thread of the plugin: the server reports from its own.
class AddressWaiter {
 public:
  webserver::ServerOpenResult Callback() {
    return [this](const std::string& domain) {
      std::lock_guard lock(mutex_);
      addresses_.push_back(domain);
      changed_.notify_all();
    };
  }
  std::string Next(std::size_t index) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return addresses_.size() > index; });
    return addresses_.size() > index ? addresses_[index] : "";
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> addresses_;
};

class PluginIntegrationTest : public merolin::testing::RuntimeTest {
 protected:
  PluginIntegrationTest() {
    ravix::WebRequestManager::instance().ResetTickCallback();
    platform::PathOptions options;
    options.dataDir = dir_.path() / "data";
    options.assetsDir = dir_.path() / "assets";
    fs::create_directories(*options.assetsDir);
    fs::copy_file(fs::path(MEROLIN_ASSETS_DIR) / "package.zip", *options.assetsDir / "package.zip");
    platform::Paths::Configure(options);
    fs::create_directories(*options.dataDir);
    platform::Application::SetReachabilityProvider(
        [] { return platform::NetworkReachability::ReachableViaLocalAreaNetwork; });
  }
  ~PluginIntegrationTest() override {
    platform::Application::SetReachabilityProvider(nullptr);
    platform::Paths::Configure({});
  }

  // Runs frames until `option` has ended, within about two seconds.
  template <class Option>
  void Await(const Option& option) {
    for (int i = 0; i < 2000 && !option->IsCompleted(); ++i) {
      Frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(option->IsCompleted());
  }

  // Loads `url` as text, without retrying, until it has ended.
  std::shared_ptr<ravix::WebAsyncOption> LoadOnce(const std::string& url) {
    auto once = std::make_shared<ravix::WebRequestExParam>();
    once->retryTime = 0;
    auto option = ravix::WebRequestManager::instance().Load(url, ravix::WebRequestType::text, once);
    Await(option);
    return option;
  }

  merolin::testing::ScopedTempDir dir_{"plugin"};
};

TEST_F(PluginIntegrationTest, BuiltInPackageIsInstalledAndServedFromTheContentDirectory) {
  // The build's own config, its manifest answered here with the built-in
  // hash, so nothing is downloaded.
  auto builtIn = update::ConfigText::Read(ReadAll(fs::path(MEROLIN_ASSETS_DIR) / "config.txt"));
  ASSERT_TRUE(builtIn);
  merolin::testing::FakeHttpServer manifest;
  merolin::testing::FakeResponse answer;
  answer.body = R"({"versions":[{"hash":")" + builtIn->clientHash + R"(","size":0,"url":""}]})";
  manifest.Script("/manifest.json", answer);
  builtIn->configUrl = manifest.Url("/manifest.json");
  builtIn->Save(dir_.path() / "assets", "config.txt");
  // An older build is installed, so the start installs the built-in package.
  auto installed = *builtIn;
  installed.buildNum = builtIn->buildNum - 1;
  installed.Save(dir_.path() / "data", "config.txt");

  update::UpdateTools tools(webserver::PlatformPlugin::UnZip());
  auto launch = tools.Launch();
  for (int i = 0; i < 5000 && !launch.IsCompleted(); ++i) {
    FrameAfter(0.01);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(launch.IsCompleted());
  launch.Result();
  ASSERT_TRUE(update::GlobalSettings::config());
  EXPECT_EQ(update::GlobalSettings::config()->clientHash, builtIn->clientHash);
  auto content = dir_.path() / "data" / "webserver";
  EXPECT_TRUE(fs::exists(content / "index.html"));
  EXPECT_FALSE(fs::exists(content / "package.zip"));
  EXPECT_EQ(update::ConfigText::Read(ReadAll(dir_.path() / "data" / "config.txt"))->buildNum,
            builtIn->buildNum);
  EXPECT_TRUE(webserver::NativeLogHelper::IsRegisterLog());

  // The plugin's server answers with that content.
  AddressWaiter waiter;
  auto& server = webserver::PlatformPlugin::WebServer();
  server.StartServer(content.string() + "/", nullptr, waiter.Callback());
  auto first = waiter.Next(0);
  ASSERT_EQ(first.rfind("http://127.0.0.1:", 0), 0u) << first;
  auto page =
      ravix::WebRequestManager::instance().Load(first + "/index.html", ravix::WebRequestType::text);
  Await(page);
  EXPECT_EQ(std::get<std::string>(page->GetResult()), ReadAll(content / "index.html"));

  // A restart answers at a new address, and the old one goes quiet.
  server.StopServer();
  server.StartServer(content.string() + "/", nullptr, waiter.Callback());
  auto second = waiter.Next(1);
  EXPECT_NE(second, first);
  auto old = LoadOnce(first + "/index.html?again");
  EXPECT_EQ(old->Request()->State(), ravix::WebRequestState::error);
  server.StopServer();
}

// The first start's answer comes while the second start stops its server; it
// must not be taken for the second's.
TEST_F(PluginIntegrationTest, OfTwoStartsInARowTheSecondGetsTheLiveAddress) {
  const auto root = dir_.path() / "root";
  fs::create_directories(root);
  std::ofstream(root / "index.html") << "live";
  AddressWaiter first;
  AddressWaiter second;
  auto& server = webserver::PlatformPlugin::WebServer();
  server.StartServer(root.string() + "/", nullptr, first.Callback());
  server.StartServer(root.string() + "/", nullptr, second.Callback());
  const auto address = second.Next(0);
  ASSERT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address;
  auto page = LoadOnce(address + "/index.html");
  ASSERT_EQ(page->Request()->State(), ravix::WebRequestState::done);
  EXPECT_EQ(std::get<std::string>(page->GetResult()), "live");
  server.StopServer();
}

}  // namespace
