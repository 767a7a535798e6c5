#include "platform/gtk/directory_watcher.h"

#include <algorithm>
#include <system_error>

#include "platform/log/app_log.h"

namespace merolin::platform {

bool ChangeDebounce::Due(double now) {
  if (!pending_ || now - last_ < quietSeconds_) return false;
  pending_ = false;
  return true;
}

DirectoryWatcher::DirectoryWatcher(const std::filesystem::path& root, double quietSeconds)
    : context_(g_main_context_new()), debounce_(quietSeconds) {
  Watch(root);
}

DirectoryWatcher::~DirectoryWatcher() {
  for (auto& [directory, monitor] : monitors_) {
    g_file_monitor_cancel(monitor);
    g_object_unref(monitor);
  }
  // What the cancelled monitors still had queued goes with the context.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  Release();
  g_main_context_unref(context_);
}

void DirectoryWatcher::Release() {
  for (auto* monitor : retired_) g_object_unref(monitor);
  retired_.clear();
}

bool DirectoryWatcher::Poll(double now) {
  now_ = now;
  while (g_main_context_iteration(context_, FALSE)) {
  }
  Release();
  return debounce_.Due(now);
}

void DirectoryWatcher::Watch(const std::filesystem::path& directory) {
  std::error_code failure;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(directory, failure)) ||
      monitors_.contains(directory.string())) {
    return;
  }
  GFile* file = g_file_new_for_path(directory.c_str());
  GError* error = nullptr;
  // A monitor delivers on the context that is the thread's default when it
  // is made.
  g_main_context_push_thread_default(context_);
  GFileMonitor* monitor =
      g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
  g_main_context_pop_thread_default(context_);
  g_object_unref(file);
  if (!monitor) {
    AppLog::Warning("cannot watch " + directory.string() + ": " + error->message);
    g_error_free(error);
    return;
  }
  // A write's change is reported at once, not held back to pace a stream of
  // them: the debounce settles bursts.
  g_file_monitor_set_rate_limit(monitor, 0);
  g_signal_connect(monitor, "changed", G_CALLBACK(OnChanged), this);
  monitors_.emplace(directory.string(), monitor);
  for (const auto& entry : std::filesystem::directory_iterator(directory, failure)) {
    Watch(entry.path());
  }
}

void DirectoryWatcher::Forget(const std::filesystem::path& directory) {
  for (auto it = monitors_.begin(); it != monitors_.end();) {
    std::filesystem::path watched(it->first);
    auto [end, rest] =
        std::mismatch(directory.begin(), directory.end(), watched.begin(), watched.end());
    if (end != directory.end()) {
      ++it;
      continue;
    }
    // It may be the monitor reporting: it is let go once its signal is done.
    g_file_monitor_cancel(it->second);
    retired_.push_back(it->second);
    it = monitors_.erase(it);
  }
}

void DirectoryWatcher::OnChanged(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event,
                                 gpointer self) {
  auto& watcher = *static_cast<DirectoryWatcher*>(self);
  auto pathOf = [](GFile* of) {
    char* text = g_file_get_path(of);
    std::filesystem::path path(text ? text : "");
    g_free(text);
    return path;
  };
  switch (event) {
    // The end of a write already reported as a change.
    case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
    case G_FILE_MONITOR_EVENT_PRE_UNMOUNT:
    case G_FILE_MONITOR_EVENT_UNMOUNTED:
      return;
    case G_FILE_MONITOR_EVENT_CREATED:
    case G_FILE_MONITOR_EVENT_MOVED_IN:
      watcher.Watch(pathOf(file));
      break;
    case G_FILE_MONITOR_EVENT_RENAMED:
      watcher.Forget(pathOf(file));
      if (other) watcher.Watch(pathOf(other));
      break;
    case G_FILE_MONITOR_EVENT_DELETED:
    case G_FILE_MONITOR_EVENT_MOVED_OUT:
      watcher.Forget(pathOf(file));
      break;
    default:
      break;
  }
  watcher.debounce_.Note(watcher.now_);
}

}  // namespace merolin::platform
