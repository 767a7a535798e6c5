#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/paths.h"

namespace merolin::testing {

// Points the persistent data and cache directories of this test process at
// a fresh temporary directory, before any test touches them.
class TempDataDirEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    root_ = std::filesystem::path(::testing::TempDir()) / ("merolin-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    platform::PathOptions options;
    options.dataDir = root_ / "data";
    options.cacheDir = root_ / "cache";
    platform::Paths::Configure(options);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

 private:
  std::filesystem::path root_;
};

inline const bool kTempDataDirRegistered =
    (::testing::AddGlobalTestEnvironment(new TempDataDirEnvironment), true);

}  // namespace merolin::testing
