#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace merolin::platform {

struct PathOptions {
  std::optional<std::filesystem::path> dataDir;    // --data-dir
  std::optional<std::filesystem::path> assetsDir;  // --assets-dir
  std::optional<std::filesystem::path> cacheDir;
};

// The three directories the shell works in. Until Configure runs they take
// their desktop defaults: $XDG_DATA_HOME/merolin, assets/ beside the binary
// and $XDG_CACHE_HOME/merolin. Configured directories are made absolute and
// lose any trailing separator, so "my-assets/" works from any later cwd.
class Paths {
 public:
  static void Configure(const PathOptions& options);

  static std::filesystem::path PersistentDataPath();
  static std::filesystem::path StreamingAssetsPath();
  static std::filesystem::path TemporaryCachePath();
};

// The file:// address of a path: absolute, normalised and percent-encoded, so
// blanks and other reserved bytes survive every URL parser.
std::string FileUrl(const std::filesystem::path& path);

}  // namespace merolin::platform
