#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/main.h"
#include "framework/dependency_resolver.h"
#include "framework/loom.h"
#include "net/web_request_manager.h"
#include "platform/paths.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/runtime_platform.h"
#include "platform/settings/settings.h"
#include "support/recording_web_view.h"
#include "support/scoped_temp_dir.h"
#include "support/temp_data_dir.h"

namespace merolin::testing {

// The app as the player starts it, on a manual clock, with a recording web
// view: the test plays the page and moves time.
class StartupTest : public ::testing::Test {
 protected:
  StartupTest() : clock_(std::make_shared<platform::ManualClock>()), runtime_(Options(clock_)) {
    ravix::Loom::Install();
    ravix::WebRequestManager::instance().ResetTickCallback();
    ravix::DependencyResolver::Clear();
    app::Main::iSStartServer = false;
    platform::Application::SetPlatform(platform::RuntimePlatform::LinuxPlayer);
    platform::Application::SetReachabilityProvider(
        [] { return platform::NetworkReachability::ReachableViaLocalAreaNetwork; });
    platform::PathOptions paths;
    paths.dataDir = platform::Paths::PersistentDataPath();
    paths.assetsDir = assets_.path();
    platform::Paths::Configure(paths);
    std::error_code ignored;
    std::filesystem::remove_all(paths.dataDir.value() / "webserver", ignored);
    std::filesystem::remove(paths.dataDir.value() / "config.txt", ignored);
  }

  ~StartupTest() override {
    platform::Application::SetReachabilityProvider(nullptr);
    platform::Application::SetPlatform(platform::RuntimePlatform::LinuxPlayer);
    ravix::DependencyResolver::Clear();
  }

  static platform::RuntimeOptions Options(std::shared_ptr<platform::ClockSource> clock) {
    platform::RuntimeOptions options;
    options.clock = std::move(clock);
    return options;
  }

  // Adds Main, which starts in the next frame.
  app::Main& AddMain() {
    auto& canvas = runtime_.CreateSceneObject("UICanvas");
    main_ = &runtime_.CreateSceneObject("Main").AddComponent<app::Main>(
        [this](platform::SceneObject& holder) -> platform::WebViewObject& {
          webView_ = &holder.AddComponent<RecordingWebView>();
          return *webView_;
        });
    main_->uiCanvas = &canvas;
    return *main_;
  }

  // Runs frames a thirtieth of a second apart until `done`, giving the
  // threads behind the network and the server a moment between frames.
  bool RunUntil(const std::function<bool()>& done,
                std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      clock_->Advance(1.0 / 30);
      runtime_.Step();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  void Frames(int count) {
    for (int i = 0; i < count; ++i) {
      clock_->Advance(1.0 / 30);
      runtime_.Step();
    }
  }

  ScopedTempDir assets_{"assets"};
  std::shared_ptr<platform::ManualClock> clock_;
  platform::Runtime runtime_;
  app::Main* main_ = nullptr;
  RecordingWebView* webView_ = nullptr;
};

}  // namespace merolin::testing
