#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace merolin::services {

// The codes of IUnZip's error callback (the native plugin's).
enum class UnzipError : std::int32_t {
  OpenFailed = 1,
  NotAZip = 2,
  UnsafeEntry = 3,
  WriteFailed = 4,
  UnsupportedMethod = 5,
  CrcMismatch = 6,
  DiskFull = 7,
};

// What an error code means, for the log: a bare number tells a reader little.
inline const char* DescribeUnzipError(std::int32_t code) {
  switch (static_cast<UnzipError>(code)) {
    case UnzipError::OpenFailed:
      return "the archive cannot be opened or read";
    case UnzipError::NotAZip:
      return "no readable central directory";
    case UnzipError::UnsafeEntry:
      return "an entry leaves the target or is a link";
    case UnzipError::WriteFailed:
      return "a file or directory cannot be written";
    case UnzipError::UnsupportedMethod:
      return "an entry is neither stored nor deflated, or is encrypted";
    case UnzipError::CrcMismatch:
      return "data does not match its checksum or size";
    case UnzipError::DiskFull:
      return "no space left on device (ENOSPC)";
  }
  return "unknown error";
}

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
