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

fs::path Absolute(const fs::path& path) {
  auto normal = fs::absolute(path).lexically_normal();
  // "dir/" normalises to "dir/" with an empty file name; callers append "/".
  return normal.has_filename() || normal == normal.root_path() ? normal : normal.parent_path();
}

std::optional<fs::path> Absolute(const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  return Absolute(*path);
}

}  // namespace

void Paths::Configure(const PathOptions& options) {
  PathOptions absolute{Absolute(options.dataDir), Absolute(options.assetsDir),
                       Absolute(options.cacheDir)};
  auto& state = State();
  std::lock_guard lock(state.mutex);
  state.options = std::move(absolute);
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

std::string FileUrl(const fs::path& path) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : Absolute(path).string()) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kDigits[c >> 4];
      url += kDigits[c & 0x0f];
    }
  }
  return url;
}

}  // namespace merolin::platform
