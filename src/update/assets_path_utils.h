#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace merolin::update {

class AssetsPathUtils {
 public:
  // The address by which a built-in file is loaded through the network
  // library: "file://" + built-in directory + "/" + name on the desktop and
  // iOS, the bare path on Android. Fails for an absent name.
  static std::string GetWWWStreamingPath(std::optional<std::string_view> _filename);
};

}  // namespace merolin::update
