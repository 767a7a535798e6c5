#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/async/task.h"
#include "services/loading_task.h"
#include "services/unzip.h"
#include "update/config_text.h"

namespace merolin::update {

struct PKMVersion {
  std::string hash;
  std::uint32_t size = 0;
  std::string url;
  MEROLIN_RECORD(PKMVersion, hash, size, url)
};

struct PKMJson {
  std::optional<std::vector<PKMVersion>> versions;
  MEROLIN_RECORD(PKMJson, versions)
};

// Puts the right front-end into the content directory during start-up: the
// built-in package when the build changed, then the newest remote package
// when its hash differs from the installed one. Main thread only.
class UpdateTools {
 public:
  // `addTask` shows the update's steps on the loading screen, if given.
  explicit UpdateTools(services::IUnZip& unzip, services::LoadingTaskSink addTask = {})
      : unzip_(unzip), addTask_(std::move(addTask)) {}

  // Completes with the content in place and GlobalSettings::config() set.
  ravix::Task<void> Launch();

  ravix::Task<void> LoadStreamingAndCopy(std::optional<std::vector<std::uint8_t>> result,
                                         std::filesystem::path pPath);
  ravix::Task<void> LoadPersistentAndDownload(std::filesystem::path pPath);
  ravix::Task<bool> CheckNetConneted();
  ravix::Task<std::optional<PKMVersion>> LoadRemotePKMVersion(ConfigText config);
  // Downloads the package into the staging directory beside the content.
  ravix::Task<void> StartUpdate(ConfigText config, PKMVersion curUpdateList);
  ravix::Task<void> UnCompressToPersistentPath(std::string path, std::string toPath,
                                               std::shared_ptr<services::TaskClip> clip);
  // Swaps the unpacked package in and saves its hash with it.
  void AllComplete(const PKMVersion& remoteConfig);

  void ClearClientPersistentPath();
  void DeleteDirectory(const std::filesystem::path& directory);
  ravix::Task<void> CopyStreamingPathToPersistentPath();
  ravix::Task<void> CopyStreamingAssetToPersistentPath(std::string streamingAsset,
                                                       std::string toPath, std::string fileName);
  void Print_buildNum(const std::optional<std::vector<std::uint8_t>>& result,
                      const std::filesystem::path& pPath);

  std::optional<ConfigText> localPersistentPathConfig;

  // The folder word of the crash reporter's storage, which clean-up keeps.
  static constexpr const char* kCrashReportFolder = "crashreports";

 private:
  // Manifest, download, unpacking and swap; fails when any of them does.
  ravix::Task<void> UpdateToNewest();
  // Adds a loading-screen task and keeps it, so a failed update can end it.
  void AddTask(const std::shared_ptr<services::TaskClip>& task, bool complete);
  void FinishLoadingTasks();
  static std::filesystem::path ContentDirectory();

  services::IUnZip& unzip_;
  services::LoadingTaskSink addTask_;
  std::vector<std::shared_ptr<services::TaskClip>> tasks_;
  bool completeAdded_ = false;
};

}  // namespace merolin::update
