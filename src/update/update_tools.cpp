/*
 * Brings the installed content and its configuration up to date at start-up. Launch first settles
 * a swap left by an earlier run, then installs the built-in package if nothing is installed or the
 * build numbers differ, and then asks the remote manifest for a newer package. That package is
 * downloaded, checked and unpacked in the staging directory before AllComplete swaps it in with
 * its configuration. Progress is reported through task clips passed to `addTask_`, and
 * localPersistentPathConfig carries the configuration from its reading to GlobalSettings.
 */
#include "update/update_tools.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "framework/async/delay.h"
#include "framework/debugger.h"
#include "framework/general_number.h"
#include "framework/player_main_loop.h"
#include "net/web_request_manager.h"
#include "platform/crypto/crypto.h"
#include "platform/log/app_log.h"
#include "platform/paths.h"
#include "platform/runtime/main_thread.h"
#include "platform/runtime/runtime_platform.h"
#include "platform/system/crash_reporter.h"
#include "platform/text.h"
#include "update/assets_path_utils.h"
#include "update/code_source.h"
#include "update/content_swap.h"

namespace merolin::update {
namespace {

// Every awaited task below is first held in a named local: GCC 12 can destroy
// the temporaries of a co_await operand twice.

namespace fs = std::filesystem;
using platform::AppLog;
using ravix::WebRequestManager;
using ravix::WebRequestType;

// A file that cannot be opened gives an empty string, not an exception; the callers that parse the
// text throw on an empty one.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// `progress` runs from 0 to 100. `duration` is no time limit: LoadingImpl::GetProgress reads it as
// the task's weight against the others.
std::shared_ptr<services::TaskClip> NewTask(std::string name, float duration,
                                            std::int32_t progress) {
  auto task = std::make_shared<services::TaskClip>();
  task->name = std::move(name);
  task->taskDuration = duration;
  task->progress = progress;
  return task;
}

// The manifest and the package get a few attempts, then the update gives up
// rather than hold the start-up: the scheduler's own retries never end.
constexpr std::int32_t kRemoteRetries = 3;

// Makes a new object on each call, so StartUpdate can add a directory and file name without
// affecting the manifest load.
std::shared_ptr<ravix::WebRequestExParam> RemoteLoad() {
  auto param = std::make_shared<ravix::WebRequestExParam>();
  param->retryTime = kRemoteRetries;
  UseCodeRedirectPolicy(*param);
  return param;
}

// A hash of 64 hex digits is the package's SHA-256; any other only names it.
bool IsSha256Hex(const std::string& hash) {
  // The lambda takes unsigned char because std::isxdigit is undefined for the negative values a
  // plain char may hold.
  return hash.size() == 64 && std::all_of(hash.begin(), hash.end(),
                                          [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Waits for a load and fails with its error text when it did not succeed.
ravix::Task<ravix::WebData> Await(std::shared_ptr<ravix::WebAsyncOption> option,
                                  std::function<void(float)> onProgress = nullptr) {
  int timer = -1;
  if (onProgress) {
    // The load is polled for its progress while the coroutine waits; the captured `option` stays
    // alive as long as the timer does.
    timer = ravix::Tick::SetInterval([option, onProgress] { onProgress(option->GetProgress()); }, 0,
                                     true);
  }
  co_await *option;
  // Comes before the error check, so a load that ended with an error does not leave the timer
  // running.
  if (timer != -1) ravix::Tick::ClearInterval(timer);
  if (auto error = option->GetError()) throw std::runtime_error(*error);
  co_return option->GetResult();
}

}  // namespace

// Keeps the task for FinishLoadingTasks and remembers a declared completion, which is never taken
// back. Without a callback the tasks are only kept.
void UpdateTools::AddTask(const std::shared_ptr<services::TaskClip>& task, bool complete) {
  tasks_.push_back(task);
  completeAdded_ = completeAdded_ || complete;
  if (addTask_) addTask_(task, complete);
}

void UpdateTools::FinishLoadingTasks() {
  for (const auto& task : tasks_) task->progress = 100;
  // LoadingImpl logs an error for a task added after completion, so the closing task is sent only
  // if none has declared it. After a failed download it is still needed; after a failed unpacking
  // it is not.
  if (!completeAdded_) AddTask(NewTask("finish", 1, 100), true);
}

fs::path UpdateTools::ContentDirectory() {
  // Has to be the same directory as ContentSwap::Content, since the swap replaces what the
  // built-in installation put here.
  return platform::Paths::PersistentDataPath() / "webserver";
}

ravix::Task<void> UpdateTools::Launch() {
  MEROLIN_ASSERT_MAIN_THREAD();
  // Runs before config.txt is read: a stopped swap may still have its configuration in the journal
  // and the content moved aside.
  ContentSwap(platform::Paths::PersistentDataPath()).Recover();
  std::optional<std::vector<std::uint8_t>> builtIn;
  {
    // A built-in file that is missing stays missing: no retries.
    auto once = std::make_shared<ravix::WebRequestExParam>();
    once->retryTime = 0;
    auto option = WebRequestManager::instance().Load(
        AssetsPathUtils::GetWWWStreamingPath("config.txt"), WebRequestType::bytes, once);
    co_await *option;
    // A failed load is not raised here; `builtIn` stays empty and LoadStreamingAndCopy throws for
    // it.
    if (!option->GetError()) {
      if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&option->GetResult())) {
        builtIn = *bytes;
      }
    }
  }
  auto path = platform::Paths::PersistentDataPath() / "config.txt";
  auto install = LoadStreamingAndCopy(std::move(builtIn), path);
  // Awaited before the update starts, because the update reads the config.txt that the
  // installation writes.
  co_await install;
  auto update = LoadPersistentAndDownload(path);
  co_await update;
}

void UpdateTools::Print_buildNum(const std::optional<std::vector<std::uint8_t>>& result,
                                 const fs::path& pPath) {
  if (result) AppLog::Debug("当前安装[APP构建信息]:" + std::string(result->begin(), result->end()));
  if (fs::exists(pPath)) {
    AppLog::Debug("用于对比[APP构建信息]:" + ReadText(pPath));
  } else {
    AppLog::Debug("用于对比[APP构建信息]:首次安装无版本信息");
  }
}

ravix::Task<void> UpdateTools::LoadStreamingAndCopy(std::optional<std::vector<std::uint8_t>> result,
                                                    fs::path pPath) {
  Print_buildNum(result, pPath);
  // Outside the try block, so a missing built-in configuration ends Launch, unlike the failures
  // below.
  if (!result) throw std::runtime_error("Config.txt加载错误.");
  try {
    auto builtIn = ConfigText::Read(std::string(result->begin(), result->end()));
    // A built-in record that cannot be parsed leaves the installation as it is.
    if (!builtIn) co_return;
    if (fs::exists(pPath)) {
      AppLog::Debug("准备读取config");
      auto text = ReadText(pPath);
      AppLog::Debug(text);
      if (text.empty()) throw std::runtime_error("persistentPath str为空.");
      auto installed = ConfigText::Read(text);
      if (!installed) throw std::runtime_error("本地" + pPath.string() + " 为空");
      // Only equality counts, not which number is higher: with 7 installed, a built-in 7 returns
      // here, while 8 or 6 both clear the content and install the built-in package.
      if (installed->buildNum == builtIn->buildNum) {
        AppLog::Debug("本地版本一致，不需要做任何处理." + std::to_string(installed->buildNum));
        co_return;
      }
      ClearClientPersistentPath();
      auto copy = CopyStreamingPathToPersistentPath();
      co_await copy;
    } else {
      AppLog::Debug("在路径" + pPath.string() +
                    "上，文件不存在，CopyStreamingPathToPersistentPath");
      auto copy = CopyStreamingPathToPersistentPath();
      co_await copy;
    }
  } catch (...) {
    // Logged and not passed on. Launch continues, and LoadPersistentAndDownload throws if there is
    // no config.txt by then.
    AppLog::Exception(std::current_exception());
  }
}

void UpdateTools::ClearClientPersistentPath() {
  // The content goes before the configuration: a stop in between leaves the old build number,
  // which still differs from the built-in one, so the next start does the work again.
  if (fs::exists(ContentDirectory())) DeleteDirectory(ContentDirectory());
  auto config = platform::Paths::PersistentDataPath() / "config.txt";
  std::error_code ignored;
  if (fs::exists(config)) fs::remove(config, ignored);
}

// Empties `directory` from the bottom up but leaves the directory itself. Entries are collected
// first, so nothing is deleted while the iterator is still walking. A symbolic link to a directory
// is listed as a file, so the link is removed and its target is left alone.
void UpdateTools::DeleteDirectory(const fs::path& directory) {
  std::error_code error;
  std::vector<fs::path> files, directories;
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    (entry.is_directory(error) && !entry.is_symlink(error) ? directories : files)
        .push_back(entry.path());
  }
  for (const auto& file : files) {
    // std::filesystem::remove returns false without an error for a file that is already gone, and
    // that is not logged.
    if (!fs::remove(file, error) && error) {
      ravix::Debugger::LogError(this, file.string() + "   " + error.message());
    }
  }
  for (const auto& sub : directories) {
    // The whole path is lowered and searched, so kCrashReportFolder can match only in lower case,
    // and a match in a parent's name spares the folder too.
    if (platform::text::ToLowerAscii(sub.string()).find(kCrashReportFolder) != std::string::npos)
      continue;
    DeleteDirectory(sub);
    // Fails on a directory that is not empty, which is how the parents of a spared folder stay.
    fs::remove(sub, error);
  }
}

ravix::Task<void> UpdateTools::CopyStreamingPathToPersistentPath() {
  auto package = CopyStreamingAssetToPersistentPath("package.zip", "webserver", "package.zip");
  co_await package;
  auto clip = NewTask("解压缩", 20, 0);
  AddTask(clip, false);
  auto content = ContentDirectory().string() + "/";
  auto unpack = UnCompressToPersistentPath(content + "package.zip", content, clip);
  co_await unpack;
  std::error_code ignored;
  // The archive lies in the content directory it was unpacked to and is no longer needed; failing
  // to remove it does not fail the installation.
  fs::remove(ContentDirectory() / "package.zip", ignored);
  // Written last: an interrupted installation has no installed
  // configuration and is redone at the next start.
  auto config = CopyStreamingAssetToPersistentPath("config.txt", "", "config.txt");
  co_await config;
}

ravix::Task<void> UpdateTools::CopyStreamingAssetToPersistentPath(std::string streamingAsset,
                                                                  std::string toPath,
                                                                  std::string fileName) {
  auto source = AssetsPathUtils::GetWWWStreamingPath(streamingAsset);
  // An empty `toPath`, as used for config.txt, makes the target the persistent directory itself.
  auto target = platform::Paths::PersistentDataPath() / toPath;
  fs::create_directories(target);
  auto clip = NewTask("拷贝Streaming文件" + streamingAsset + "->" + toPath, 10, 0);
  AddTask(clip, false);
  auto param = std::make_shared<ravix::WebRequestExParam>();
  param->DownloadDir = target.string() + "/";
  param->FileName = fileName;
  param->retryTime = 0;  // a built-in file that is missing stays missing
  auto copy = Await(WebRequestManager::instance().Load(source, WebRequestType::file, param),
                    [clip](float fraction) { clip->progress = static_cast<int>(fraction * 100); });
  co_await copy;
  // The timer stops with the load and may have missed its last progress, so the end is set here.
  clip->progress = 100;
}

ravix::Task<void> UpdateTools::UnCompressToPersistentPath(
    std::string path, std::string toPath, std::shared_ptr<services::TaskClip> clip) {
  // Turns the callbacks of Unzip into something to await: the finish and error callbacks hold
  // copies of this source, and whichever fires resumes the coroutine or makes it throw.
  ravix::TaskCompletionSource<void> done;
  unzip_.Unzip(
      path, toPath,
      [clip](std::int32_t progress) {
        AppLog::Debug("progress" + std::to_string(progress));
        clip->progress = progress;
      },
      [clip, done]() mutable {
        clip->progress = 100;
        done.TrySetResult();
      },
      [done, path](std::int32_t code) mutable {
        AppLog::Error("unpacking " + path + " failed with " + std::to_string(code) + ": " +
                      services::DescribeUnzipError(code));
        done.TrySetException(
            std::make_exception_ptr(std::runtime_error("解压缩出错." + std::to_string(code))));
      });
  auto unpacked = done.GetTask();
  co_await unpacked;
}

ravix::Task<void> UpdateTools::LoadPersistentAndDownload(fs::path pPath) {
  AppLog::Debug("LoadPersistentAndDownload");
  if (!fs::exists(pPath)) throw std::runtime_error("这里必须存在" + pPath.string());
  auto text = ReadText(pPath);
  if (text.empty()) throw std::runtime_error("本地" + pPath.string() + " 为空");
  AppLog::Debug("Persistent Path Config：" + text);
  // There is no time limit on this wait, so the start-up stays here while the system reports no
  // network.
  auto online = CheckNetConneted();
  co_await online;
  localPersistentPathConfig = ConfigText::Read(text);
  if (!localPersistentPathConfig) throw std::runtime_error("本地" + pPath.string() + " 为空");
  std::exception_ptr failure;
  try {
    auto update = UpdateToNewest();
    co_await update;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A failed update does not strand the user: the installed content is
    // whole (it is only ever swapped as a whole), so the app starts with it
    // and the next start tries again.
    if (!ContentSwap(platform::Paths::PersistentDataPath()).ContentIsWhole()) {
      // Without an index.html in the content directory there is nothing to start with, so the
      // failure ends Launch.
      std::rethrow_exception(failure);
    }
    auto reason = platform::DescribeException(failure);
    AppLog::Error("the update did not complete; starting with the installed content: " + reason);
    platform::CrashReporter::Instance().CaptureMessage("update failed: " + reason,
                                                       platform::LogLevel::Error);
    // What the update did is over: the loading bar may run to its end.
    FinishLoadingTasks();
  }
  // Also reached after a failed update, then with the old configuration, because AllComplete
  // replaces the member only once Commit has returned.
  GlobalSettings::config() = localPersistentPathConfig;
}

ravix::Task<void> UpdateTools::UpdateToNewest() {
  auto manifest = LoadRemotePKMVersion(*localPersistentPathConfig);
  auto remote = co_await manifest;
  if (!remote) throw std::runtime_error("加载远程配置失败");
  AppLog::Debug("远程config" + bridge::WriteJson(*remote));
  // Compared as plain text, so the same digest in another letter case counts as a new package.
  if (remote->hash == localPersistentPathConfig->clientHash) {
    // Nothing will be downloaded, so one finished task declares completion and lets the loading
    // bar run to its end.
    AddTask(NewTask("finish", 1, 100), true);
    AppLog::Debug("已经是最新版本了.版本Hash:" + remote->hash + ",不需要做任何更新.");
    co_return;
  }
  ContentSwap swap(platform::Paths::PersistentDataPath());
  try {
    auto download = StartUpdate(*localPersistentPathConfig, *remote);
    co_await download;
    auto clip = NewTask("解压缩", 30, 0);
    // The last task of the update declares completion. Until now LoadingImpl counted the work
    // half, which kept the bar at 56 percent or below.
    AddTask(clip, true);
    auto staging = swap.Staging().string() + "/";
    auto unpack = UnCompressToPersistentPath(staging + remote->hash, staging, clip);
    co_await unpack;
    if (!swap.StagingIsWhole()) throw std::runtime_error("the package holds no index.html");
  } catch (...) {
    // Whatever failed in download, checks or unpacking, the partial package is dropped and the
    // installed content has not been touched.
    swap.Discard();
    throw;
  }
  // Outside the try block, because Commit settles its own failures through Recover.
  AllComplete(*remote);
}

ravix::Task<bool> UpdateTools::CheckNetConneted() {
  while (platform::Application::internetReachability() ==
         platform::NetworkReachability::NotReachable) {
    auto wait = ravix::Delay(100);
    co_await wait;
  }
  // The result is never false. It says only that the system reports a network, not that the
  // manifest can be reached.
  co_return true;
}

ravix::Task<std::optional<PKMVersion>> UpdateTools::LoadRemotePKMVersion(ConfigText config) {
  // Checked before the request is made, so a refused address is never contacted.
  RequireTrustedSource(config.configUrl, "the manifest address");
  auto load = Await(
      WebRequestManager::instance().Load(config.configUrl, WebRequestType::bytes, RemoteLoad()));
  auto data = co_await load;
  const auto& bytes = std::get<std::vector<std::uint8_t>>(data);
  std::string text(bytes.begin(), bytes.end());
  std::optional<PKMJson> manifest;
  try {
    manifest = bridge::ParseRecord<PKMJson>(text);
  } catch (const bridge::JsonError&) {
  }
  // Broken JSON, a missing list and an empty list all end as null, which UpdateToNewest turns into
  // an error; a failed load has already thrown in Await.
  if (!manifest || !manifest->versions || manifest->versions->empty()) {
    AppLog::Error("PKM信息不完善.version为空:" + text);
    co_return std::nullopt;
  }
  // The first entry is taken as the newest; later ones are not looked at.
  co_return manifest->versions->front();
}

ravix::Task<void> UpdateTools::StartUpdate(ConfigText, PKMVersion curUpdateList) {
  RequireTrustedSource(curUpdateList.url, "the package address");
  // The hash becomes a file name in the staging directory, so it must not lead out of it: "a1b2"
  // passes, "../a1b2" is refused for its separator.
  if (curUpdateList.hash.empty() || curUpdateList.hash.find_first_of("/\\") != std::string::npos ||
      curUpdateList.hash == "." || curUpdateList.hash == "..") {
    throw std::runtime_error("the package hash cannot name a file: " + curUpdateList.hash);
  }
  auto clip = NewTask("更新zip", 30, 0);
  AddTask(clip, false);
  // Downloaded and unpacked beside the content: the installed front-end
  // stays as it is until the new one is whole and swapped in.
  ContentSwap swap(platform::Paths::PersistentDataPath());
  // Empties the staging directory, so no file of an earlier attempt can end up in the new content.
  swap.Prepare();
  auto param = RemoteLoad();
  param->DownloadDir = swap.Staging().string() + "/";
  param->FileName = curUpdateList.hash;
  auto download =
      Await(WebRequestManager::instance().Load(curUpdateList.url, WebRequestType::file, param),
            [clip](float fraction) {
              AppLog::Debug("Current Progress:" + ravix::GeneralNumber(fraction));
              // The cast cuts off the fraction: 0.256 becomes 25.
              clip->progress = static_cast<int>(fraction * 100);
            });
  co_await download;
  auto size = fs::file_size(swap.Staging() / curUpdateList.hash);
  // A size of 0 in the manifest turns this check off.
  if (curUpdateList.size != 0 && size != curUpdateList.size) {
    throw std::runtime_error("the package has " + std::to_string(size) +
                             " bytes, the manifest says " + std::to_string(curUpdateList.size));
  }
  if (IsSha256Hex(curUpdateList.hash)) {
    auto digest = platform::crypto::Sha256FileHex(swap.Staging() / curUpdateList.hash);
    // The manifest may write its digest in upper case, so it is lowered before the comparison.
    if (digest != platform::text::ToLowerAscii(curUpdateList.hash)) {
      throw std::runtime_error("the package's SHA-256 is " + digest + ", the manifest says " +
                               curUpdateList.hash);
    }
  }
  // Set only after the size and hash checks, so a rejected package does not get its final 100
  // here.
  clip->progress = 100;
}

void UpdateTools::AllComplete(const PKMVersion& remoteConfig) {
  // Works on a copy, so a Commit that throws leaves the member with the old hash. The build number
  // is kept: at the next start LoadStreamingAndCopy finds it equal to the built-in one and does
  // not install the built-in package over the update.
  auto updated = *localPersistentPathConfig;
  updated.clientHash = remoteConfig.hash;
  // The staged content and its configuration go in together.
  ContentSwap(platform::Paths::PersistentDataPath()).Commit(updated);
  localPersistentPathConfig = std::move(updated);
}

}  // namespace merolin::update
