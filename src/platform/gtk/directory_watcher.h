#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace merolin::platform {

// Settles a burst of changes into one: Due() is true once, when no change
// has been noted for `quietSeconds`. Times are whatever clock the caller
// reads, so a test drives it without waiting.
class ChangeDebounce {
 public:
  explicit ChangeDebounce(double quietSeconds) : quietSeconds_(quietSeconds) {}

  void Note(double now) {
    last_ = now;
    pending_ = true;
  }
  bool Due(double now);
  // A change was noted that Due() has not reported yet.
  bool pending() const { return pending_; }

 private:
  double quietSeconds_;
  double last_ = 0;
  bool pending_ = false;
};

// Changes anywhere under a directory through the system's file
// notifications. A directory's monitor sees only its own entries, so each
// subdirectory has one, and one is added for each subdirectory made later.
// The notifications are dispatched on a context of the watcher's own, run by
// Poll(), so the watcher works whether a toolkit loop runs or not. Main
// thread only.
class DirectoryWatcher {
 public:
  static constexpr double kQuietSeconds = 0.3;

  explicit DirectoryWatcher(const std::filesystem::path& root, double quietSeconds = kQuietSeconds);
  ~DirectoryWatcher();
  DirectoryWatcher(const DirectoryWatcher&) = delete;
  DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

  // Takes the notifications that have arrived as happening at `now` (in
  // seconds); true once per burst, `quietSeconds` after its last change.
  bool Poll(double now);
  // A change has arrived that Poll() has not reported yet.
  bool pending() const { return debounce_.pending(); }
  std::size_t watchedDirectories() const { return monitors_.size(); }

 private:
  void Watch(const std::filesystem::path& directory);
  // Stops watching `directory` and everything under it.
  void Forget(const std::filesystem::path& directory);
  void Release();
  static void OnChanged(GFileMonitor* monitor, GFile* file, GFile* other, GFileMonitorEvent event,
                        gpointer self);

  GMainContext* context_;
  std::map<std::string, GFileMonitor*> monitors_;  // by directory
  std::vector<GFileMonitor*> retired_;             // cancelled, not yet released
  ChangeDebounce debounce_;
  double now_ = 0;
};

}  // namespace merolin::platform
