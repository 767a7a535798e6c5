#pragma once

#include <filesystem>
#include <optional>

namespace merolin::platform {

struct PathOptions {
  std::optional<std::filesystem::path> dataDir;    // --data-dir
  std::optional<std::filesystem::path> assetsDir;  // --assets-dir
  std::optional<std::filesystem::path> cacheDir;
};

// The three directories the shell works in. Until Configure runs they take
// their desktop defaults: $XDG_DATA_HOME/merolin, assets/ beside the binary
// and $XDG_CACHE_HOME/merolin.
class Paths {
 public:
  static void Configure(const PathOptions& options);

  static std::filesystem::path PersistentDataPath();
  static std::filesystem::path StreamingAssetsPath();
  static std::filesystem::path TemporaryCachePath();
};

}  // namespace merolin::platform
