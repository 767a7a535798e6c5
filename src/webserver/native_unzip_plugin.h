#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "services/unzip.h"

namespace merolin::webserver {

// Unzip through the native library. Its reports arrive on the library's
// threads and are posted to the main thread, where the task pool routes them.
class NativeUnzipPlugin final : public services::IUnZip {
 public:
  using ProgressCallback = void (*)(std::int32_t taskid, std::int32_t progress);
  using SuccessCallback = void (*)(std::int32_t taskid);
  using ErrorCallback = void (*)(std::int32_t taskid, std::int32_t error);
  using UnZipEntry = void (*)(std::int32_t taskid, const char* filePath, const char* targetPath,
                              ProgressCallback, SuccessCallback, ErrorCallback);

  explicit NativeUnzipPlugin(UnZipEntry entry) : unZip_(entry) {}

  void Unzip(const std::string& filePath, const std::string& targetPath,
             std::function<void(std::int32_t)> progress, std::function<void()> success,
             std::function<void(std::int32_t)> error) override;

  // What the native library calls, from any thread.
  static void UnzipProgress(std::int32_t taskid, std::int32_t progress);
  static void UnzipSuccess(std::int32_t taskid);
  static void UnzipError(std::int32_t taskid, std::int32_t error);

 private:
  struct Task {
    std::function<void(std::int32_t)> progress;
    std::function<void()> success;
    std::function<void(std::int32_t)> error;
  };
  // Runs on the main thread with the task of `taskid`, if it is still pooled.
  static void Route(std::int32_t taskid, bool finishes, std::function<void(Task&)> report);

  static inline std::mutex poolMutex;
  static inline std::map<std::int32_t, Task> UnzipTaskPool;
  static inline std::int32_t taskCounter = 0;

  UnZipEntry unZip_;
};

}  // namespace merolin::webserver
