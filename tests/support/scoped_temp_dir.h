#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace merolin::testing {

// A fresh directory under the test temporary directory, removed with its
// contents when the object goes away.
class ScopedTempDir {
 public:
  explicit ScopedTempDir(std::string_view prefix) {
    std::string pattern = (std::filesystem::path(::testing::TempDir()) /
                           ("merolin-" + std::string(prefix) + "-XXXXXX"))
                              .string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed for " << pattern;
    path_ = pattern;
  }
  ~ScopedTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace merolin::testing
