/*
 * Drives the permission, advertising id and environment-switch methods the way a page would: a
 * JSON message goes from the recording web view to the Dispatcher, and the scripts the view has
 * recorded are the answer. Platform services are fakes that a test registers in DependencyResolver
 * before it posts, and leaving one out is how a platform without it is tested. Paths and
 * DependencyResolver are process-wide, so the fixture points the first at a temporary directory
 * and tidies both when it ends. The switch finishes on a later frame, so those tests pump frames
 * until they see its effect.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/environment_handlers.h"
#include "bridge/dispatcher.h"
#include "framework/dependency_resolver.h"
#include "net/web_request_manager.h"
#include "platform/log/app_log.h"
#include "platform/paths.h"
#include "services/device_identifier.h"
#include "services/microphone_permission.h"
#include "services/open_setting.h"
#include "support/file_text.h"
#include "support/recording_web_view.h"
#include "support/runtime_fixture.h"
#include "support/scoped_temp_dir.h"

namespace {

namespace fs = std::filesystem;
using merolin::bridge::Dispatcher;
using merolin::bridge::NativeSetEnvHandler;
using merolin::platform::LogCapture;
using merolin::platform::LogLevel;
using merolin::services::IDeviceIdentifier;
using merolin::services::IMicrophonePermission;
using merolin::services::IOpenSetting;
using merolin::services::SettingType;
using merolin::testing::ReadAll;
using merolin::testing::RecordingWebView;
using merolin::testing::WriteAll;
using ravix::DependencyResolver;

class FixedMicrophonePermission final : public IMicrophonePermission {
 public:
  explicit FixedMicrophonePermission(bool granted) : granted_(granted) {}
  bool IsGranted() override { return granted_; }
  // Reading the permission state must not prompt, so a call here fails the test that made it.
  void Request(std::function<void(bool)>) override { ADD_FAILURE() << "the user was asked"; }

 private:
  bool granted_;
};

class RecordingOpenSetting final : public IOpenSetting {
 public:
  void Open(SettingType type) override { opened.push_back(type); }
  bool HasPushPermission() override { return pushAllowed; }
  std::vector<SettingType> opened;
  bool pushAllowed = false;
};

// Holds each request; the test reports for the provider.
class ScriptedIdentifier final : public IDeviceIdentifier {
 public:
  // Keeps the callback so that a test can report later, and can report twice through the same one.
  void GetDeviceIdentifier(Done done) override { asked.push_back(std::move(done)); }
  std::vector<Done> asked;
};

class EnvPermissionHandlersTest : public merolin::testing::RuntimeTest {
 protected:
  // The data and asset directories move into the temporary directory while the cache stays where
  // it was. The saved paths are member initialisers, which run before this body, so they still
  // hold the values from before Configure.
  EnvPermissionHandlersTest() {
    ravix::WebRequestManager::instance().ResetTickCallback();
    merolin::platform::PathOptions options;
    options.dataDir = dir_.path() / "data";
    options.assetsDir = dir_.path() / "assets";
    options.cacheDir = savedCache_;
    merolin::platform::Paths::Configure(options);
    webView_.Init(
        {.message = [this](const std::string& msg) { Dispatcher().Dispatch(&webView_, msg); }});
  }
  // Clears the services a test registered and gives Paths its earlier data and cache directories,
  // since both outlive the fixture.
  ~EnvPermissionHandlersTest() override {
    DependencyResolver::Clear();
    merolin::platform::PathOptions options;
    options.dataDir = savedData_;
    options.cacheDir = savedCache_;
    merolin::platform::Paths::Configure(options);
  }

  // Forgets earlier scripts first, so the result holds only what this message was answered with
  // before PagePosts returned. Later answers have to be read from webView_.scripts().
  std::vector<std::string> Post(const std::string& msg) {
    webView_.Clear();
    webView_.PagePosts(msg);
    return webView_.scripts();
  }

  void BuiltIn(const std::string& name, const std::string& text) {
    WriteAll(dir_.path() / "assets" / name, text);
  }
  // config.txt carries build 42 and each environment's own file build 7, so the number in a
  // written file shows which of them it came from.
  void BuiltInEnvironments() {
    BuiltIn("config.txt", Config("dev", 42));
    for (const char* env : {"dev", "qa", "sim", "online"}) BuiltIn(Name(env), Config(env, 7));
  }
  static std::string Name(const std::string& env) { return "config_" + env + ".txt"; }
  // Comparisons are made on the whole text, so the order of the keys and the lack of spaces matter
  // here.
  static std::string Config(const std::string& env, int build) {
    return R"({"configUrl":"https://)" + env + R"(.example/manifest.json","devType":")" + env +
           R"(","buildNum":)" + std::to_string(build) + R"(,"clientHash":"hash-)" + env +
           R"(","apiBaseURL":"https://api.)" + env + R"(.example/"})";
  }
  fs::path Persistent() const { return dir_.path() / "data" / "config.txt"; }

  // Runs frames until `done` holds; real time passes for the loading thread.
  template <class Done>
  bool RunUntil(Done done) {
    // Gives up after 2000 frames, which is at least two seconds of sleeping. The condition is
    // evaluated once more at the end, so a timeout reaches the caller as false.
    for (int i = 0; i < 2000 && !done(); ++i) {
      FrameAfter(0.05);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }

  // Both must be read before the constructor body calls Configure, so they have to stay
  // initialisers.
  fs::path savedData_ = merolin::platform::Paths::PersistentDataPath();
  fs::path savedCache_ = merolin::platform::Paths::TemporaryCachePath();
  merolin::testing::ScopedTempDir dir_{"envperm"};
  RecordingWebView webView_;
  LogCapture log_;
};

TEST_F(EnvPermissionHandlersTest, PermissionIsReportedOnlyForItsTwoExactNames) {
  struct Case {
    const char* type;
    bool microphoneGranted;
    bool openSettingRegistered;
    bool pushAllowed;
    std::vector<std::string> answer;
  };
  // An exact "microphone" or "push" is answered with true or false, while "Microphone" and
  // "camera" get no script even with everything granted. Push without a registered IOpenSetting is
  // answered false.
  const std::vector<Case> cases = {
      {"microphone", true, false, false, {"window.NativePermission1(true)"}},
      {"microphone", false, false, false, {"window.NativePermission1(false)"}},
      {"Microphone", true, true, true, {}},
      {"camera", true, true, true, {}},
      {"push", true, false, true, {"window.NativePermission1(false)"}},
      {"push", false, true, true, {"window.NativePermission1(true)"}},
      {"push", true, true, false, {"window.NativePermission1(false)"}},
  };
  for (const auto& c : cases) {
    // Without this, the IOpenSetting of an earlier case would still be registered in a case that
    // wants none.
    DependencyResolver::Clear();
    DependencyResolver::Register<IMicrophonePermission>(
        std::make_shared<FixedMicrophonePermission>(c.microphoneGranted));
    if (c.openSettingRegistered) {
      auto setting = std::make_shared<RecordingOpenSetting>();
      setting->pushAllowed = c.pushAllowed;
      DependencyResolver::Register<IOpenSetting>(setting);
    }
    EXPECT_EQ(Post(std::string(R"({"method":"NativePermission","id":1,"type":")") + c.type + "\"}"),
              c.answer)
        << c.type << " microphone " << c.microphoneGranted << " setting "
        << c.openSettingRegistered;
  }
}

TEST_F(EnvPermissionHandlersTest, MicrophoneWithoutAPlatformPermissionFailsUnanswered) {
  EXPECT_TRUE(Post(R"({"method":"NativePermission","id":1,"type":"microphone"})").empty());
  EXPECT_TRUE(log_.Contains(LogLevel::Error, "HasMicrophonePermission is not implemented"));
}

TEST_F(EnvPermissionHandlersTest, OpenPermissionOpensThePageOfItsType) {
  // Without the service nothing opens and nothing fails.
  EXPECT_TRUE(Post(R"({"method":"NativeOpenPermission","id":1,"type":"push"})").empty());
  auto setting = std::make_shared<RecordingOpenSetting>();
  DependencyResolver::Register<IOpenSetting>(setting);
  for (const char* type : {"microphone", "push", "camera", "Push"}) {
    EXPECT_TRUE(
        Post(std::string(R"({"method":"NativeOpenPermission","id":2,"type":")") + type + "\"}")
            .empty());
  }
  // Four posts open two pages: "microphone" maps to Other and "push" to Push, while "camera" and
  // the capitalised "Push" open nothing.
  EXPECT_EQ(setting->opened, (std::vector<SettingType>{SettingType::Other, SettingType::Push}));
  EXPECT_EQ(log_.Count(LogLevel::Error, ""), 0u);
}

TEST_F(EnvPermissionHandlersTest, AdvertisingIdIsAnsweredWhenTheProviderFirstReports) {
  auto provider = std::make_shared<ScriptedIdentifier>();
  DependencyResolver::Register<IDeviceIdentifier>(provider);
  EXPECT_TRUE(Post(R"({"method":"NativeGetIDFA","id":3})").empty());
  ASSERT_EQ(provider->asked.size(), 1u);
  // The first report decides the answer. The second, a failure through the same callback, must add
  // no script, and the quotes inside the id must arrive escaped.
  provider->asked[0](true, "oaid-\"1\"");
  provider->asked[0](false, "late error");
  EXPECT_EQ(webView_.scripts(),
            (std::vector<std::string>{R"(window.NativeGetIDFA3("oaid-\"1\""))"}));
  EXPECT_TRUE(log_.Contains(LogLevel::Info, "android DeviceIdentifier success:oaid-\"1\""));

  Post(R"({"method":"NativeGetIDFA","id":4})");
  // A failure is still answered, with an empty text, so the page is not left waiting. The reason
  // goes only to the log.
  provider->asked[1](false, "no provider app");
  EXPECT_EQ(webView_.scripts(), (std::vector<std::string>{"window.NativeGetIDFA4('')"}));
  EXPECT_TRUE(log_.Contains(LogLevel::Info, "android DeviceIdentifier failed:no provider app"));
}

TEST_F(EnvPermissionHandlersTest, AdvertisingIdWithoutAProviderFailsUnanswered) {
  EXPECT_TRUE(Post(R"({"method":"NativeGetIDFA","id":3})").empty());
  EXPECT_TRUE(log_.Contains(LogLevel::Error, "NativeGetIDFA failed"));
}

TEST_F(EnvPermissionHandlersTest, SwitchWritesTheEnvironmentWithTheBuiltInBuildAndCloses) {
  BuiltInEnvironments();
  WriteAll(Persistent(), Config("dev", 42));
  // The spaces and capitals of " QA " are dropped before the lookup. The file written is that of
  // qa with its build 7 replaced by 42.
  EXPECT_TRUE(Post(R"({"method":"NativeSetEnv","id":1,"env":" QA "})").empty());
  // The write happens before the quit request, so once quitting is seen the file can be compared.
  ASSERT_TRUE(RunUntil([this] { return runtime_.quitRequested(); }));
  EXPECT_EQ(runtime_.exitCode(), 0);
  EXPECT_EQ(ReadAll(Persistent()), Config("qa", 42));
  EXPECT_TRUE(
      log_.Contains(LogLevel::Info, "file:" + Persistent().string() + " text:" + Config("qa", 42)));
  EXPECT_TRUE(webView_.scripts().empty());
}

TEST_F(EnvPermissionHandlersTest, RefusedSwitchesLeaveTheConfigurationAndTheAppAlone) {
  struct Case {
    const char* env;
    const char* missing;  // a built-in file the build lacks
    const char* error;
  };
  // "prod" is refused though no file is missing. "Sim" is lowered to "sim" before its file is
  // looked for, as the message shows. "online" has its own file but still fails, because the
  // switch also needs the built-in config.txt.
  const std::vector<Case> cases = {
      {"prod", nullptr, "非法的环境设置prod"},
      {"Sim", "config_sim.txt", "非常规渠道下载的包，不包含全部配置.sim"},
      {"online", "config.txt", "Config.txt加载错误."},
  };
  for (const auto& c : cases) {
    // Puts back the file that the previous case removed, so each case lacks only its own.
    BuiltInEnvironments();
    if (c.missing) fs::remove(dir_.path() / "assets" / c.missing);
    WriteAll(Persistent(), "the old configuration");
    Post(std::string(R"({"method":"NativeSetEnv","id":1,"env":")") + c.env + "\"}");
    // The log is shared by all the cases, so waiting on a message works only because each case
    // expects a different one.
    EXPECT_TRUE(RunUntil([&] { return log_.Contains(LogLevel::Error, c.error); })) << c.env;
    EXPECT_FALSE(runtime_.quitRequested()) << c.env;
    EXPECT_EQ(ReadAll(Persistent()), "the old configuration") << c.env;
  }
}

// A write that fails part way (a full disk, here a file-size limit) must keep
// the old configuration: the start-up cannot run without one.
TEST_F(EnvPermissionHandlersTest, AFailedWriteKeepsTheOldConfiguration) {
  // The threadsafe style starts the test binary afresh for the child instead of only forking. A
  // plain fork would copy just the calling thread, and the switch relies on a loading thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  BuiltInEnvironments();
  const std::string old = Config("dev", 42);
  WriteAll(Persistent(), old);
  // Runs in the child: the limit must not reach the test's own process.
  const auto switchUnderLimit = [&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // Half the new text lets the write begin and then fail. With SIGXFSZ ignored, passing the
    // limit makes the write return an error; by default the signal would end the process.
    const rlim_t limit = Config("online", 42).size() / 2;
    const rlimit small{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &small);
    // Called directly instead of through the page, so that its completion can be polled whether it
    // succeeds or fails.
    auto apply = NativeSetEnvHandler::ApplyConfig("online");
    RunUntil([&] { return apply.IsCompleted(); });
    const bool kept = ReadAll(Persistent()) == old;
    // std::exit does not run the fixture's destructor, so the child has to remove its temporary
    // directory itself.
    fs::remove_all(dir_.path());
    // The exit code is how the result reaches the parent: 0 only if the old text is still there
    // unchanged.
    std::exit(kept ? 0 : 1);
  };
  EXPECT_EXIT(switchUnderLimit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
