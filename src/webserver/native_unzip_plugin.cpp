/*
 * Each unzip gets a number that stands for its callbacks in a shared pool, as the C entry point
 * takes only plain function pointers. The library passes the number back with each report, and
 * Route uses it to find the callbacks on the main thread.
 */
#include "webserver/native_unzip_plugin.h"

#include "framework/loom.h"

namespace merolin::webserver {

void NativeUnzipPlugin::Unzip(const std::string& filePath, const std::string& targetPath,
                              std::function<void(std::int32_t)> progress,
                              std::function<void()> success,
                              std::function<void(std::int32_t)> error) {
  std::int32_t id;
  {
    std::lock_guard lock(poolMutex);
    // Pooled before the native call, so a report arriving before that call returns still finds its
    // task.
    id = ++taskCounter;
    UnzipTaskPool[id] = {std::move(progress), std::move(success), std::move(error)};
  }
  unZip_(id, filePath.c_str(), targetPath.c_str(), &UnzipProgress, &UnzipSuccess, &UnzipError);
}

void NativeUnzipPlugin::Route(std::int32_t taskid, bool finishes,
                              std::function<void(Task&)> report) {
  ravix::Loom::Post([taskid, finishes, report = std::move(report)] {
    Task task;
    {
      std::lock_guard lock(poolMutex);
      auto found = UnzipTaskPool.find(taskid);
      // A report for a task that has already ended is dropped.
      if (found == UnzipTaskPool.end()) return;
      // A final report takes the task out, so its callbacks run at most once; progress works on a
      // copy and leaves the entry.
      task = finishes ? std::move(found->second) : found->second;
      if (finishes) UnzipTaskPool.erase(found);
    }
    // Called after the lock is released, so a callback may start another unzip.
    report(task);
  });
}

void NativeUnzipPlugin::UnzipProgress(std::int32_t taskid, std::int32_t progress) {
  Route(taskid, false, [progress](Task& task) {
    if (task.progress) task.progress(progress);
  });
}

void NativeUnzipPlugin::UnzipSuccess(std::int32_t taskid) {
  Route(taskid, true, [](Task& task) {
    if (task.success) task.success();
  });
}

void NativeUnzipPlugin::UnzipError(std::int32_t taskid, std::int32_t error) {
  Route(taskid, true, [error](Task& task) {
    if (task.error) task.error(error);
  });
}

}  // namespace merolin::webserver
