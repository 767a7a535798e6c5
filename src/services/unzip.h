#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace merolin::services {

// Unpacks an archive into a directory.
class IUnZip {
 public:
  virtual ~IUnZip() = default;
  // Callers' callbacks run on the main thread: any number of progress
  // percentages, then one success or one error code.
  virtual void Unzip(const std::string& filePath, const std::string& targetPath,
                     std::function<void(std::int32_t)> progress, std::function<void()> success,
                     std::function<void(std::int32_t)> error) = 0;
};

}  // namespace merolin::services
