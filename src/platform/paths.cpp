#include "platform/paths.h"

#include <cstdlib>
#include <mutex>

namespace merolin::platform {
namespace {

namespace fs = std::filesystem;

fs::path XdgDir(const char* variable, const char* homeFallback) {
  if (const char* value = std::getenv(variable); value && *value)
    return fs::path(value) / "merolin";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / homeFallback / "merolin";
}

fs::path ExecutableDir() {
  std::error_code error;
  auto exe = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::current_path() : exe.parent_path();
}

struct PathState {
  std::mutex mutex;
  PathOptions options;
};

PathState& State() {
  static PathState state;
  return state;
}

template <class Default>
fs::path Pick(std::optional<fs::path> PathOptions::*member, Default fallback) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  const auto& chosen = state.options.*member;
  return chosen ? *chosen : fallback();
}

}  // namespace

void Paths::Configure(const PathOptions& options) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  state.options = options;
}

fs::path Paths::PersistentDataPath() {
  return Pick(&PathOptions::dataDir, [] { return XdgDir("XDG_DATA_HOME", ".local/share"); });
}

fs::path Paths::StreamingAssetsPath() {
  return Pick(&PathOptions::assetsDir, [] { return ExecutableDir() / "assets"; });
}

fs::path Paths::TemporaryCachePath() {
  return Pick(&PathOptions::cacheDir, [] { return XdgDir("XDG_CACHE_HOME", ".cache"); });
}

}  // namespace merolin::platform
