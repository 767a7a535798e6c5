#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/file_text.h"
#include "support/scoped_temp_dir.h"

namespace {

namespace fs = std::filesystem;
using merolin::platform::RemoveAtomicWriteLeftovers;
using merolin::platform::RenameDurably;
using merolin::platform::WriteFileAtomically;
using merolin::testing::ReadAll;
using merolin::testing::ScopedTempDir;
using merolin::testing::WriteAll;

std::vector<std::string> Listing(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicFileTest, ReplacesTheWholeFileAndLeavesNothingBeside) {
  struct Case {
    const char* name;
    const char* before;  // null: no file yet
    std::string contents;
  };
  const Case cases[] = {
      {"new file", nullptr, "{\"buildNum\":7}"},
      {"longer file replaced by a shorter one", "a much longer old text that must not linger",
       "new"},
      {"emptied", "old", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir("atomic");
    auto file = dir.path() / "state.txt";
    if (c.before) WriteAll(file, c.before);
    WriteFileAtomically(file, c.contents);
    EXPECT_EQ(ReadAll(file), c.contents);
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"state.txt"});
  }
}

TEST(AtomicFileTest, AFailureIsAnErrorNamingTheFileAndLeavesNoTemporary) {
  struct Case {
    const char* name;
    fs::path (*prepare)(const fs::path& dir);  // returns the file to write
  };
  const Case cases[] = {
      {"directory missing", [](const fs::path& dir) { return dir / "absent" / "state.txt"; }},
      // The temporary is written; the rename over a directory is what fails.
      {"a directory in the way",
       [](const fs::path& dir) {
         WriteAll(dir / "state.txt" / "inside", "kept");
         return dir / "state.txt";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir("atomic");
    auto file = c.prepare(dir.path());
    auto before = Listing(dir.path());
    try {
      WriteFileAtomically(file, "new");
      ADD_FAILURE() << "no error";
    } catch (const fs::filesystem_error& error) {
      EXPECT_EQ(error.path1(), file);
      EXPECT_TRUE(error.code());
    }
    EXPECT_EQ(Listing(dir.path()), before);
  }
}

TEST(AtomicFileTest, RenameDurablyMovesOverTheTargetOrThrows) {
  ScopedTempDir dir("atomic");
  WriteAll(dir.path() / "config.txt", "old");
  WriteAll(dir.path() / "config.txt.next", "new");
  RenameDurably(dir.path() / "config.txt.next", dir.path() / "config.txt");
  EXPECT_EQ(ReadAll(dir.path() / "config.txt"), "new");
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"config.txt"});
  EXPECT_THROW(RenameDurably(dir.path() / "config.txt.next", dir.path() / "config.txt"),
               fs::filesystem_error);
  EXPECT_EQ(ReadAll(dir.path() / "config.txt"), "new");
}

TEST(AtomicFileTest, LeftoversOfOneFileAreRemovedAndNothingElse) {
  ScopedTempDir dir("atomic");
  for (const char* name : {"config.txt", "config.txt.tmp4242", "config.txt.tmp17-3",
                           "config.txt.next", "config.txt.next.tmp9-0", "other.tmp1"}) {
    WriteAll(dir.path() / name, name);
  }
  RemoveAtomicWriteLeftovers(dir.path() / "config.txt");
  EXPECT_EQ(Listing(dir.path()),
            (std::vector<std::string>{"config.txt", "config.txt.next", "config.txt.next.tmp9-0",
                                      "other.tmp1"}));
}

}  // namespace
