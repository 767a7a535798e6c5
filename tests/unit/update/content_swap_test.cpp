#include "update/content_swap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/file_text.h"
#include "support/scoped_temp_dir.h"

namespace {

namespace fs = std::filesystem;
using merolin::testing::ReadAll;
using merolin::testing::ScopedTempDir;
using merolin::testing::WriteAll;
using merolin::update::ConfigText;
using merolin::update::ContentSwap;

ConfigText Named(const char* hash) {
  ConfigText config;
  config.buildNum = 7;
  config.clientHash = hash;
  return config;
}

void Package(const fs::path& dir, const char* hash) {
  WriteAll(dir / "index.html", hash);
  WriteAll(dir / "js" / "app.js", std::string(hash) + " script");
}

// Every directory state a killed swap can leave, one per moment, and what
// recovery must turn it into: the content and the configuration that names it.
TEST(ContentSwapTest, RecoveryLeavesTheWholeOldOrTheWholeNewWithItsConfiguration) {
  struct Case {
    const char* moment;
    std::function<void(const fs::path& root)> killedAt;
    const char* settled;
  };
  const Case cases[] = {
      {"unpacking into staging",
       [](const fs::path& root) { WriteAll(root / "webserver.staging" / "index.html", "n"); },
       "old"},
      {"journal written",
       [](const fs::path& root) {
         Package(root / "webserver.staging", "new");
         WriteAll(root / "config.txt.next", Named("new").ToJson());
       },
       "old"},
      {"old content moved aside",
       [](const fs::path& root) {
         Package(root / "webserver.staging", "new");
         WriteAll(root / "config.txt.next", Named("new").ToJson());
         fs::rename(root / "webserver", root / "webserver.old");
       },
       "old"},
      {"new content moved in",
       [](const fs::path& root) {
         WriteAll(root / "config.txt.next", Named("new").ToJson());
         fs::rename(root / "webserver", root / "webserver.old");
         Package(root / "webserver", "new");
       },
       "new"},
      {"configuration installed",
       [](const fs::path& root) {
         fs::rename(root / "webserver", root / "webserver.old");
         Package(root / "webserver", "new");
         WriteAll(root / "config.txt", Named("new").ToJson());
         WriteAll(root / "config.txt.tmp4242", "{\"cut");
       },
       "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moment);
    ScopedTempDir root("swap");
    Package(root.path() / "webserver", "old");
    WriteAll(root.path() / "config.txt", Named("old").ToJson());
    c.killedAt(root.path());

    ContentSwap swap(root.path());
    swap.Recover();
    EXPECT_EQ(ReadAll(root.path() / "webserver" / "index.html"), c.settled);
    EXPECT_EQ(ReadAll(root.path() / "webserver" / "js" / "app.js"),
              std::string(c.settled) + " script");
    EXPECT_EQ(ConfigText::Read(ReadAll(root.path() / "config.txt"))->clientHash, c.settled);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(root.path())) {
      left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"config.txt", "webserver"}));
  }
}

TEST(ContentSwapTest, CommitSwapsContentAndConfigurationTogether) {
  ScopedTempDir root("swap");
  Package(root.path() / "webserver", "old");
  ContentSwap swap(root.path());
  swap.Prepare();
  Package(swap.Staging(), "new");
  EXPECT_TRUE(swap.StagingIsWhole());
  swap.Commit(Named("new"));
  EXPECT_EQ(ReadAll(root.path() / "webserver" / "index.html"), "new");
  EXPECT_EQ(ConfigText::Read(ReadAll(root.path() / "config.txt"))->clientHash, "new");
  EXPECT_FALSE(fs::exists(root.path() / "webserver.old"));
  EXPECT_FALSE(fs::exists(swap.Staging()));

  // A commit that cannot move anything in keeps the installed content.
  EXPECT_THROW(swap.Commit(Named("lost")), fs::filesystem_error);
  EXPECT_EQ(ReadAll(root.path() / "webserver" / "index.html"), "new");
  EXPECT_EQ(ConfigText::Read(ReadAll(root.path() / "config.txt"))->clientHash, "new");
}

}  // namespace
