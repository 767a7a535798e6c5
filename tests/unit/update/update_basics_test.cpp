#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/runtime/runtime_platform.h"
#include "support/file_text.h"
#include "support/runtime_fixture.h"
#include "support/scoped_temp_dir.h"
#include "update/assets_path_utils.h"
#include "update/config_text.h"
#include "webserver/native_unzip_plugin.h"

namespace {

using namespace merolin::update;
using merolin::platform::Application;
using merolin::platform::RuntimePlatform;
using merolin::testing::ScopedTempDir;
using merolin::webserver::NativeUnzipPlugin;
namespace fs = std::filesystem;
using merolin::testing::ReadAll;
using merolin::testing::WriteAll;

TEST(AssetsPathUtilsTest, AddressOfABuiltInFileDependsOnThePlatform) {
  merolin::platform::PathOptions options;
  options.assetsDir = "/opt/app/assets";
  merolin::platform::Paths::Configure(options);
  struct Case {
    RuntimePlatform platform;
    const char* expected;
  };
  for (const Case& c : {Case{RuntimePlatform::Android, "/opt/app/assets/config.txt"},
                        Case{RuntimePlatform::IPhonePlayer, "file:///opt/app/assets/config.txt"},
                        Case{RuntimePlatform::OSXPlayer, "file:///opt/app/assets/config.txt"},
                        Case{RuntimePlatform::OSXEditor, "file:///opt/app/assets/config.txt"},
                        Case{RuntimePlatform::WindowsPlayer, "file:///opt/app/assets/config.txt"},
                        Case{RuntimePlatform::WindowsEditor, "file:///opt/app/assets/config.txt"},
                        Case{RuntimePlatform::LinuxPlayer, "file:///opt/app/assets/config.txt"},
                        Case{RuntimePlatform::LinuxEditor, "file:///opt/app/assets/config.txt"}}) {
    Application::SetPlatform(c.platform);
    EXPECT_EQ(AssetsPathUtils::GetWWWStreamingPath("config.txt"), c.expected)
        << ToString(c.platform);
  }
  Application::SetPlatform(RuntimePlatform::LinuxPlayer);
  // Relative directories (with a trailing slash) and reserved bytes.
  struct Directory {
    fs::path configured;
    std::string expected;
  };
  for (const Directory& d :
       {Directory{"my-assets/",
                  "file://" + (fs::current_path() / "my-assets").string() + "/config.txt"},
        Directory{"/opt/my app/a#b%c/", "file:///opt/my%20app/a%23b%25c/config.txt"}}) {
    options.assetsDir = d.configured;
    merolin::platform::Paths::Configure(options);
    EXPECT_EQ(AssetsPathUtils::GetWWWStreamingPath("config.txt"), d.expected);
  }
  try {
    AssetsPathUtils::GetWWWStreamingPath(std::nullopt);
    FAIL() << "accepted no name";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "GetWWWStreamingPath这个函数不允许有穿空参数的情况！");
  }
  merolin::platform::Paths::Configure({});
}

TEST(ConfigTextTest, ReadsLenientlyAndWritesExactlyItsFiveFields) {
  auto config = ConfigText::Read(
      R"({"buildNum":"12","devType":"qa","extra":1,"configUrl":"https://c/m.json"})");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->buildNum, 12);
  EXPECT_EQ(
      config->ToJson(),
      R"({"configUrl":"https://c/m.json","devType":"qa","buildNum":12,"clientHash":"","apiBaseURL":""})");
  EXPECT_FALSE(ConfigText::Read("not json"));
  EXPECT_FALSE(ConfigText::Read("[]"));
}

TEST(ConfigTextTest, SaveReplacesTheFileAndAKilledWriterLeavesOldOrNew) {
  ScopedTempDir dir("config");
  ConfigText old;
  old.buildNum = 1;
  old.clientHash = std::string(4096, 'o');
  old.Save(dir.path(), "config.txt");
  ConfigText next = old;
  next.buildNum = 2;
  next.clientHash = std::string(4096, 'n');
  for (int round = 0; round < 20; ++round) {
    pid_t child = fork();
    if (child == 0) {
      for (;;) {
        next.Save(dir.path(), "config.txt");
        old.Save(dir.path(), "config.txt");
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200 + round * 150));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    auto text = ReadAll(dir.path() / "config.txt");
    EXPECT_TRUE(text == old.ToJson() || text == next.ToJson()) << text.substr(0, 80);
  }
}

// The native entry point, recorded instead of run.
struct UnzipCall {
  std::int32_t id;
  std::string from, to;
};
std::vector<UnzipCall>& Calls() {
  static std::vector<UnzipCall> calls;
  return calls;
}
void RecordUnzip(std::int32_t id, const char* from, const char* to,
                 NativeUnzipPlugin::ProgressCallback, NativeUnzipPlugin::SuccessCallback,
                 NativeUnzipPlugin::ErrorCallback) {
  Calls().push_back({id, from, to});
}

class NativeUnzipPluginTest : public merolin::testing::RuntimeTest {};

TEST_F(NativeUnzipPluginTest, ReportsReachOnlyTheirOwnTaskOnTheMainThreadAndLateOnesAreDropped) {
  NativeUnzipPlugin plugin(&RecordUnzip);
  std::vector<std::string> events;
  auto main = std::this_thread::get_id();
  auto watch = [&](std::string name) {
    return std::make_tuple(
        [&events, &main, name](std::int32_t p) {
          events.push_back(name + " " + std::to_string(p) +
                           (std::this_thread::get_id() == main ? "" : " off main"));
        },
        [&events, name] { events.push_back(name + " ok"); },
        [&events, name](std::int32_t e) {
          events.push_back(name + " error " + std::to_string(e));
        });
  };
  auto [p1, s1, e1] = watch("a");
  auto [p2, s2, e2] = watch("b");
  plugin.Unzip("/x.zip", "/out/", p1, s1, e1);
  plugin.Unzip("/y.zip", "/out2/", p2, s2, e2);
  ASSERT_EQ(Calls().size(), 2u);
  auto a = Calls()[0].id;
  auto b = Calls()[1].id;
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(Calls()[1].from, "/y.zip");
  std::thread([&] {
    NativeUnzipPlugin::UnzipProgress(b, 40);
    NativeUnzipPlugin::UnzipProgress(a, 10);
    NativeUnzipPlugin::UnzipError(a, 6);
    NativeUnzipPlugin::UnzipSuccess(a);  // after its error: nothing
    NativeUnzipPlugin::UnzipSuccess(b);
    NativeUnzipPlugin::UnzipProgress(b, 100);  // after its success: nothing
  }).join();
  EXPECT_TRUE(events.empty());  // posted, not run on the library's thread
  Frame();
  EXPECT_EQ(events, (std::vector<std::string>{"b 40", "a 10", "a error 6", "b ok"}));
}

}  // namespace
