#include "platform/data_directory_lock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/scoped_temp_dir.h"

namespace {

namespace fs = std::filesystem;
using merolin::platform::DataDirectoryBusy;
using merolin::platform::DataDirectoryLock;
using ::testing::HasSubstr;

TEST(DataDirectoryLockTest, ASecondLockIsRefusedNamingTheDirectoryUntilTheFirstEnds) {
  merolin::testing::ScopedTempDir temp("dirlock");
  const fs::path& dir = temp.path();
  std::optional<DataDirectoryLock> first(std::in_place, dir);
  const std::string refusal = "the data directory " + dir.string() +
                              " is in use by another process (pid " + std::to_string(::getpid()) +
                              ")";
  EXPECT_THAT([&] { DataDirectoryLock second(dir); },
              ::testing::ThrowsMessage<DataDirectoryBusy>(refusal));

  // Another process is refused just the same.
  pid_t child = ::fork();
  if (child == 0) {
    try {
      DataDirectoryLock second(dir);
    } catch (const DataDirectoryBusy& busy) {
      ::_exit(busy.what() == refusal ? 0 : 2);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  first.reset();
  EXPECT_NO_THROW(DataDirectoryLock again(dir));
  // Another directory never was in use.
  fs::create_directory(dir / "other");
  DataDirectoryLock other(dir / "other");
  EXPECT_NO_THROW(DataDirectoryLock again(dir));
}

TEST(DataDirectoryLockTest, ADirectoryThatTakesNoFilesFailsNamingTheLockFile) {
  merolin::testing::ScopedTempDir temp("dirlock");
  auto missing = temp.path() / "missing";
  EXPECT_THAT(
      [&] { DataDirectoryLock lock(missing); },
      ::testing::ThrowsMessage<fs::filesystem_error>(HasSubstr((missing / ".lock").string())));
}

}  // namespace
