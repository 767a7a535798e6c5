#include "update/update_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "fakes/http_server.h"
#include "framework/dependency_resolver.h"
#include "net/web_request_manager.h"
#include "platform/log/app_log.h"
#include "platform/paths.h"
#include "platform/runtime/runtime_platform.h"
#include "support/file_text.h"
#include "support/runtime_fixture.h"
#include "support/scoped_temp_dir.h"

namespace {

using namespace merolin::update;
using merolin::platform::LogCapture;
using merolin::platform::LogLevel;
using merolin::testing::FakeHttpServer;
using merolin::testing::FakeResponse;
namespace fs = std::filesystem;
using merolin::testing::ReadAll;
using merolin::testing::WriteAll;

// The loading screen's side: the steps the update hands it.
class RecordingLoading {
 public:
  merolin::services::LoadingTaskSink Sink() {
    return [this](std::shared_ptr<merolin::services::TaskClip> task, bool complete) {
      tasks.push_back(std::move(task));
      completes.push_back(complete);
    };
  }

  std::shared_ptr<merolin::services::TaskClip> Find(const std::string& name) const {
    for (const auto& task : tasks) {
      if (task->name == name) return task;
    }
    return nullptr;
  }

  std::vector<std::shared_ptr<merolin::services::TaskClip>> tasks;
  std::vector<bool> completes;
};

// Stands in for the native unzip: notes what the directory held when asked,
// then writes one marker file and reports.
class FakeUnzip : public merolin::services::IUnZip {
 public:
  void Unzip(const std::string& filePath, const std::string& targetPath,
             std::function<void(std::int32_t)> progress, std::function<void()> success,
             std::function<void(std::int32_t)> error) override {
    calls.push_back(filePath + " -> " + targetPath);
    archiveExisted = fs::exists(filePath);
    configExisted = fs::exists(merolin::platform::Paths::PersistentDataPath() / "config.txt");
    progress(50);
    if (failWith) {
      error(failWith);
      return;
    }
    WriteAll(fs::path(targetPath) / "index.html", "from " + fs::path(filePath).filename().string());
    success();
  }
  std::vector<std::string> calls;
  bool archiveExisted = false;
  bool configExisted = false;
  int failWith = 0;
};

class UpdateToolsTest : public merolin::testing::RuntimeTest {
 protected:
  UpdateToolsTest() {
    ravix::WebRequestManager::instance().ResetTickCallback();
    merolin::platform::PathOptions options;
    options.dataDir = dir_.path() / "data";
    options.assetsDir = dir_.path() / "assets";
    merolin::platform::Paths::Configure(options);
    fs::create_directories(*options.dataDir);
    merolin::platform::Application::SetReachabilityProvider(
        [] { return merolin::platform::NetworkReachability::ReachableViaLocalAreaNetwork; });
    GlobalSettings::config().reset();
  }
  ~UpdateToolsTest() override {
    // A download a test leaves stalled must not resume into the next one.
    ravix::AbandonPendingTasks();
    merolin::platform::Application::SetReachabilityProvider(nullptr);
    merolin::platform::Paths::Configure({});
  }

  ConfigText Config(int build, std::string hash) {
    ConfigText config;
    config.configUrl = server_.Url("/manifest.json");
    config.devType = "qa";
    config.buildNum = build;
    config.clientHash = std::move(hash);
    config.apiBaseURL = "https://api.example/";
    return config;
  }
  void BuiltIn(const ConfigText& config) {
    WriteAll(dir_.path() / "assets" / "config.txt", config.ToJson());
    WriteAll(dir_.path() / "assets" / "package.zip", "built-in package bytes");
  }
  void Installed(const ConfigText& config) {
    WriteAll(dir_.path() / "data" / "config.txt", config.ToJson());
  }
  fs::path Content() const { return dir_.path() / "data" / "webserver"; }

  // Runs frames until the task ends; real time passes for the loopback server.
  template <class T>
  void Finish(ravix::Task<T>& task, double step = 0.05) {
    for (int i = 0; i < 4000 && !task.IsCompleted(); ++i) {
      Advance(step);
      Frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(task.IsCompleted());
  }
  std::string FailureOf(ravix::Task<void>& task) {
    try {
      task.Result();
    } catch (const std::exception& error) {
      return error.what();
    }
    return "no failure";
  }
  void Manifest(const std::string& json) {
    FakeResponse response;
    response.body = json;
    server_.Script("/manifest.json", response);
  }

  merolin::testing::ScopedTempDir dir_{"update"};
  FakeHttpServer server_;
  std::shared_ptr<RecordingLoading> loading_ = std::make_shared<RecordingLoading>();
  FakeUnzip unzip_;
  UpdateTools tools_{unzip_, loading_->Sink()};
};

TEST_F(UpdateToolsTest, FirstStartCopiesUnpacksDeletesTheCopyThenInstallsTheConfig) {
  BuiltIn(Config(7, "h1"));
  auto task =
      tools_.LoadStreamingAndCopy(std::vector<std::uint8_t>{'{', '"', 'b', 'u', 'i', 'l', 'd', 'N',
                                                            'u', 'm', '"', ':', '7', '}'},
                                  dir_.path() / "data" / "config.txt");
  Finish(task);
  task.Result();
  ASSERT_EQ(unzip_.calls.size(), 1u);
  EXPECT_EQ(unzip_.calls[0], Content().string() + "/package.zip -> " + Content().string() + "/");
  EXPECT_TRUE(unzip_.archiveExisted);
  EXPECT_FALSE(unzip_.configExisted);  // installed only after unpacking
  EXPECT_FALSE(fs::exists(Content() / "package.zip"));
  EXPECT_EQ(ReadAll(dir_.path() / "data" / "config.txt"), Config(7, "h1").ToJson());
  ASSERT_NE(loading_->Find("拷贝Streaming文件package.zip->webserver"), nullptr);
  EXPECT_EQ(loading_->Find("拷贝Streaming文件package.zip->webserver")->progress, 100);
  EXPECT_EQ(loading_->Find("解压缩")->progress, 100);
}

TEST_F(UpdateToolsTest, SameBuildCopiesNothingAndANewBuildStartsClean) {
  BuiltIn(Config(7, "h1"));
  Installed(Config(7, "h0"));
  LogCapture log;
  auto builtIn = ReadAll(dir_.path() / "assets" / "config.txt");
  std::vector<std::uint8_t> bytes(builtIn.begin(), builtIn.end());
  auto same = tools_.LoadStreamingAndCopy(bytes, dir_.path() / "data" / "config.txt");
  Finish(same);
  EXPECT_TRUE(unzip_.calls.empty());
  EXPECT_TRUE(log.Contains(LogLevel::Debug, "本地版本一致，不需要做任何处理.7"));

  Installed(Config(6, "h0"));
  WriteAll(Content() / "old" / "page.js", "old");
  WriteAll(Content() / "stale.txt", "old");
  WriteAll(Content() / "crashreports" / "events.jsonl", "kept");
  auto changed = tools_.LoadStreamingAndCopy(bytes, dir_.path() / "data" / "config.txt");
  Finish(changed);
  EXPECT_EQ(unzip_.calls.size(), 1u);
  EXPECT_FALSE(unzip_.configExisted);  // the old config went with the old content
  EXPECT_FALSE(fs::exists(Content() / "old"));
  EXPECT_FALSE(fs::exists(Content() / "stale.txt"));
  EXPECT_EQ(ReadAll(Content() / "crashreports" / "events.jsonl"), "kept");
  EXPECT_EQ(ConfigText::Read(ReadAll(dir_.path() / "data" / "config.txt"))->buildNum, 7);
}

TEST_F(UpdateToolsTest, BuiltInFilesLoadFromARelativeDirectoryWithABlank) {
  auto cwd = fs::current_path();
  fs::current_path(dir_.path());
  merolin::platform::PathOptions options;
  options.dataDir = "data";
  options.assetsDir = "my assets/";
  merolin::platform::Paths::Configure(options);
  fs::current_path(cwd);  // the configured directories no longer depend on it
  WriteAll(dir_.path() / "my assets" / "package.zip", "built-in package bytes");
  auto task = tools_.CopyStreamingAssetToPersistentPath("package.zip", "webserver", "package.zip");
  Finish(task);
  task.Result();
  EXPECT_EQ(ReadAll(Content() / "package.zip"), "built-in package bytes");
}

TEST_F(UpdateToolsTest, MissingBuiltInConfigEndsTheUpdate) {
  auto task = tools_.LoadStreamingAndCopy(std::nullopt, dir_.path() / "data" / "config.txt");
  Finish(task);
  EXPECT_EQ(FailureOf(task), "Config.txt加载错误.");
}

TEST_F(UpdateToolsTest, UpToDateInstallsNothingAndPutsTheRecordInForce) {
  Installed(Config(7, "abc"));
  Manifest(R"({"versions":[{"hash":"abc","size":0,"url":"http://127.0.0.1:1/x.zip"}]})");
  auto task = tools_.LoadPersistentAndDownload(dir_.path() / "data" / "config.txt");
  Finish(task);
  task.Result();
  ASSERT_NE(loading_->Find("finish"), nullptr);
  EXPECT_EQ(loading_->Find("finish")->progress, 100);
  EXPECT_TRUE(loading_->completes.back());
  ASSERT_TRUE(GlobalSettings::config());
  EXPECT_EQ(GlobalSettings::config()->clientHash, "abc");
  EXPECT_TRUE(unzip_.calls.empty());
}

TEST_F(UpdateToolsTest, NewerPackageIsDownloadedUnpackedAndItsHashSaved) {
  Installed(Config(7, "abc"));
  FakeResponse package;
  package.body = std::string(1000, 'p');
  server_.Script("/pkg.zip", package);
  // Differs only in case; the second entry never counts.
  Manifest(R"({"versions":[{"hash":"ABC","size":1000,"url":")" + server_.Url("/pkg.zip") +
           R"("},{"hash":"abc","size":1,"url":"https://elsewhere/"}]})");
  auto task = tools_.LoadPersistentAndDownload(dir_.path() / "data" / "config.txt");
  Finish(task);
  task.Result();
  EXPECT_EQ(server_.Hits("/pkg.zip"), 1);
  // Unpacked beside the content, then swapped in whole with the archive.
  auto staging = (dir_.path() / "data" / "webserver.staging").string();
  ASSERT_EQ(unzip_.calls.size(), 1u);
  EXPECT_EQ(unzip_.calls[0], staging + "/ABC -> " + staging + "/");
  EXPECT_EQ(ReadAll(Content() / "index.html"), "from ABC");
  EXPECT_EQ(ReadAll(Content() / "ABC"), std::string(1000, 'p'));
  EXPECT_FALSE(fs::exists(staging));
  auto expected = Config(7, "ABC");
  EXPECT_EQ(ReadAll(dir_.path() / "data" / "config.txt"), expected.ToJson());
  EXPECT_EQ(GlobalSettings::config()->clientHash, "ABC");
  EXPECT_EQ(loading_->Find("更新zip")->progress, 100);
}

TEST_F(UpdateToolsTest, ManifestWithoutVersionsFailsTheUpdate) {
  Installed(Config(7, "abc"));
  for (const char* manifest : {R"({"versions":[]})", R"({"other":1})", "not json"}) {
    SCOPED_TRACE(manifest);
    Manifest(manifest);
    LogCapture log;
    auto task = tools_.LoadPersistentAndDownload(dir_.path() / "data" / "config.txt");
    Finish(task);
    EXPECT_EQ(FailureOf(task), "加载远程配置失败");
    EXPECT_TRUE(
        log.Contains(LogLevel::Error, std::string("PKM信息不完善.version为空:") + manifest));
  }
  EXPECT_FALSE(GlobalSettings::config());
}

TEST_F(UpdateToolsTest, OfflineStartWaitsPollingEveryTenthOfASecond) {
  Installed(Config(7, "abc"));
  Manifest(R"({"versions":[{"hash":"abc","size":0,"url":""}]})");
  int asked = 0;
  merolin::platform::Application::SetReachabilityProvider([&] {
    ++asked;
    return asked < 5 ? merolin::platform::NetworkReachability::NotReachable
                     : merolin::platform::NetworkReachability::ReachableViaLocalAreaNetwork;
  });
  auto task = tools_.CheckNetConneted();
  EXPECT_EQ(asked, 1);
  FrameAfter(0.05);
  EXPECT_EQ(asked, 1);  // not yet a tenth of a second
  FrameAfter(0.05);
  EXPECT_EQ(asked, 2);
  Finish(task, 0.1);
  EXPECT_EQ(asked, 5);
  EXPECT_TRUE(task.Result());
}

TEST_F(UpdateToolsTest, HalfADownloadShowsTheTaskAtFifty) {
  Installed(Config(7, "abc"));
  FakeResponse half;
  half.body = std::string(2000, 'h');
  half.stallAfterBytes = 1000;
  server_.Script("/half.zip", half);
  Manifest(R"({"versions":[{"hash":"new","size":2000,"url":")" + server_.Url("/half.zip") +
           "\"}]}");
  LogCapture log;
  auto task = tools_.LoadPersistentAndDownload(dir_.path() / "data" / "config.txt");
  for (int i = 0; i < 2000; ++i) {
    auto clip = loading_->Find("更新zip");
    if (clip && clip->progress == 50) break;
    Frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(loading_->Find("更新zip"), nullptr);
  EXPECT_EQ(loading_->Find("更新zip")->progress, 50);
  // The fraction in the general number format.
  auto entries = log.Entries();
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                          [](const auto& entry) { return entry.text == "Current Progress:0.5"; }));
}

TEST_F(UpdateToolsTest, AFailedUpdateStartsWithTheWholeInstalledContent) {
  WriteAll(Content() / "index.html", "installed");
  FakeResponse package;
  package.body = std::string(10, 'p');
  server_.Script("/pkg.zip", package);
  server_.Script("/refused.json", FakeResponse{.status = 503});
  server_.Script("/reset.json", FakeResponse{.resetConnection = true});
  server_.Script("/moved.zip", FakeResponse{.status = 302,
                                            .headers = {{"Location", "http://cdn.example/p.zip"}}});
  struct Case {
    std::string configUrl;
    std::string manifest;
    std::string failure;
    int unzipError = 0;
  };
  auto entry = [&](const std::string& hash, int size, const std::string& url) {
    return R"({"versions":[{"hash":")" + hash + R"(","size":)" + std::to_string(size) +
           R"(,"url":")" + url + "\"}]}";
  };
  for (const Case& c : {
           Case{"http://example.invalid/manifest.json", "",
                "the manifest address must be an https address"},
           Case{server_.Url("/refused.json"), "", "503"},
           Case{server_.Url("/reset.json"), "", "Connection reset"},
           Case{server_.Url("/manifest.json"), R"({"versions":[]})", "加载远程配置失败"},
           Case{server_.Url("/manifest.json"), entry("n1", 0, "http://example.invalid/p.zip"),
                "the package address must be an https address"},
           Case{server_.Url("/manifest.json"),
                entry("n1", 0, "http://localhost:1@cdn.example/p.zip"),
                "the package address must be an https address"},
           Case{server_.Url("/manifest.json"), entry("n1", 0, server_.Url("/moved.zip")),
                "refused redirect to http://cdn.example/p.zip"},
           Case{server_.Url("/manifest.json"), entry("n2", 11, server_.Url("/pkg.zip")),
                "the package has 10 bytes, the manifest says 11"},
           // The hash a packer writes is the package's SHA-256: a changed byte is refused.
           Case{server_.Url("/manifest.json"),
                entry("bfbeb91b5af40c7b6531270a7ed3c9cdec25540495f96f331d96f974e40a34d3", 10,
                      server_.Url("/pkg.zip")),
                "the package's SHA-256 is "
                "afbeb91b5af40c7b6531270a7ed3c9cdec25540495f96f331d96f974e40a34d3, the manifest "
                "says bfbeb91b5af40c7b6531270a7ed3c9cdec25540495f96f331d96f974e40a34d3"},
           Case{server_.Url("/manifest.json"), entry("../n3", 0, server_.Url("/pkg.zip")),
                "the package hash cannot name a file"},
           Case{server_.Url("/manifest.json"), entry("n4", 10, server_.Url("/pkg.zip")),
                "解压缩出错.6", 6},
           // A full disk is named as such, not left as a bare code.
           Case{server_.Url("/manifest.json"), entry("n6", 10, server_.Url("/pkg.zip")),
                "no space left on device (ENOSPC)", 7},
       }) {
    SCOPED_TRACE(c.failure);
    auto config = Config(7, "abc");
    config.configUrl = c.configUrl;
    Installed(config);
    if (!c.manifest.empty()) Manifest(c.manifest);
    unzip_.failWith = c.unzipError;
    GlobalSettings::config().reset();
    LogCapture log;
    UpdateTools tools{unzip_, loading_->Sink()};  // one per start, as in the app
    auto task = tools.LoadPersistentAndDownload(dir_.path() / "data" / "config.txt");
    Finish(task);
    task.Result();
    EXPECT_TRUE(log.Contains(LogLevel::Error,
                             "the update did not complete; starting with the "
                             "installed content: "));
    EXPECT_TRUE(log.Contains(LogLevel::Error, c.failure));
    ASSERT_TRUE(GlobalSettings::config());
    EXPECT_EQ(GlobalSettings::config()->ToJson(), config.ToJson());
    EXPECT_EQ(ReadAll(Content() / "index.html"), "installed");
    EXPECT_EQ(ReadAll(dir_.path() / "data" / "config.txt"), config.ToJson());
    EXPECT_FALSE(fs::exists(dir_.path() / "data" / "webserver.staging"));
    // The loading bar can run to its end.
    EXPECT_TRUE(loading_->completes.back());
    for (const auto& task : loading_->tasks) EXPECT_EQ(task->progress, 100) << task->name;
  }
  auto reports = dir_.path() / "data" / "crashreports";
  ASSERT_TRUE(fs::is_directory(reports));
  std::string reported;
  for (const auto& file : fs::directory_iterator(reports)) reported += ReadAll(file.path());
  EXPECT_NE(reported.find("update failed: "), std::string::npos);

  // The next start with a good manifest updates.
  unzip_.failWith = 0;
  Installed(Config(7, "abc"));
  Manifest(entry("n5", 10, server_.Url("/pkg.zip")));
  auto fixed = tools_.LoadPersistentAndDownload(dir_.path() / "data" / "config.txt");
  Finish(fixed);
  fixed.Result();
  EXPECT_EQ(ReadAll(Content() / "index.html"), "from n5");
  EXPECT_EQ(GlobalSettings::config()->clientHash, "n5");
}

TEST_F(UpdateToolsTest, APackageWhoseSha256MatchesOrWhoseHashOnlyNamesItInstalls) {
  // Larger than one read block, so the digest covers every block.
  FakeResponse package;
  package.body = std::string(200000, 'p');
  server_.Script("/pkg.zip", package);
  const std::string digest = "567afc16e0237c9b8f2a91a55e404626e50007b95f76b01bb6e82302bf86b301";
  std::string upper = digest;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  for (const std::string& hash : {digest, upper,
                                  // Not 64 hex digits: a name only, as before.
                                  std::string("v2"), std::string(64, 'z'), digest.substr(1)}) {
    SCOPED_TRACE(hash);
    Installed(Config(7, "abc"));
    Manifest(R"({"versions":[{"hash":")" + hash + R"(","size":200000,"url":")" +
             server_.Url("/pkg.zip") + "\"}]}");
    UpdateTools tools{unzip_, loading_->Sink()};
    auto task = tools.LoadPersistentAndDownload(dir_.path() / "data" / "config.txt");
    Finish(task);
    task.Result();
    EXPECT_EQ(ReadAll(Content() / "index.html"), "from " + hash);
    EXPECT_EQ(GlobalSettings::config()->clientHash, hash);
  }
}

TEST_F(UpdateToolsTest, UnpackingFailureEndsTheUpdateWithTheCode) {
  Installed(Config(7, "abc"));
  FakeResponse package;
  package.body = "zip";
  server_.Script("/pkg.zip", package);
  Manifest(R"({"versions":[{"hash":"n","size":3,"url":")" + server_.Url("/pkg.zip") + "\"}]}");
  unzip_.failWith = 6;
  auto task = tools_.LoadPersistentAndDownload(dir_.path() / "data" / "config.txt");
  Finish(task);
  EXPECT_EQ(FailureOf(task), "解压缩出错.6");
  EXPECT_EQ(ConfigText::Read(ReadAll(dir_.path() / "data" / "config.txt"))->clientHash, "abc");
}

}  // namespace
