#include "platform/prefs/preferences.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "support/scoped_temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace merolin::platform;
using ::testing::HasSubstr;

class PreferencesTest : public ::testing::Test {
 protected:
  merolin::testing::ScopedTempDir temp_{"prefs"};
  const fs::path& dir_ = temp_.path();
  const fs::path file_ = dir_ / "prefs.sqlite3";
};

using PreferencesDeathTest = PreferencesTest;

std::string LargeValue() {
  // Varied bytes, so a truncated or shifted read cannot pass for the original.
  std::string value(1 << 20, '\0');
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>('a' + i % 23);
  return value;
}

TEST_F(PreferencesTest, AwkwardKeysAndValuesRoundTripAndSurviveReopening) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"quotes", R"(it's "quoted"'); DROP TABLE preferences; --)"},
      {"line\nbreaks", "one\ntwo\r\nthree\n"},
      {"ключ ✓", "日本語 — ü"},
      {"invalid utf-8", std::string("\xff\xfe\x80", 3)},
      {std::string("nul\0inside", 10), std::string("a\0b", 3)},
      {"set to empty", ""},
      {"", "under the empty key"},
      {"large", LargeValue()},
  };
  {
    Preferences prefs(file_);
    for (const auto& [key, value] : cases) prefs.SetString(key, value);
    for (const auto& [key, value] : cases) EXPECT_TRUE(prefs.GetString(key) == value) << key;
    EXPECT_TRUE(fs::exists(fs::path(file_.string() + "-wal")));
    // The WAL index lives in the owner's memory, not in a file others could map.
    EXPECT_FALSE(fs::exists(fs::path(file_.string() + "-shm")));
    // The file stays locked while its store is open.
    EXPECT_THAT([&] { Preferences second(file_); },
                ::testing::ThrowsMessage<std::runtime_error>(
                    testing::AllOf(HasSubstr(file_.string()), HasSubstr("database is locked"))));
  }
  Preferences reopened(file_);
  for (const auto& [key, value] : cases) {
    EXPECT_TRUE(reopened.HasKey(key)) << key;
    EXPECT_TRUE(reopened.GetString(key) == value) << key;
  }
  // Keys are compared whole, not up to an embedded NUL.
  EXPECT_FALSE(reopened.HasKey("nul"));
}

TEST_F(PreferencesTest, MissingKeysReadEmptyAndDeletesRemoveOnlyWhatTheyName) {
  auto prefs = std::make_unique<Preferences>(file_);
  EXPECT_EQ(prefs->GetString("never"), "");
  EXPECT_FALSE(prefs->HasKey("never"));

  prefs->SetString("a", "1");
  prefs->SetString("a", "2");
  prefs->SetString("b", "3");
  EXPECT_EQ(prefs->GetString("a"), "2");

  prefs->DeleteKey("a");
  prefs->DeleteKey("never");
  EXPECT_FALSE(prefs->HasKey("a"));
  EXPECT_EQ(prefs->GetString("a"), "");
  EXPECT_EQ(prefs->GetString("b"), "3");

  prefs->DeleteAll();
  EXPECT_FALSE(prefs->HasKey("b"));
  prefs->SetString("c", "4");
  prefs.reset();
  EXPECT_EQ(Preferences(file_).GetString("c"), "4");
}

// Both run in a forked child that never returns.
[[noreturn]] void SetAndGetKilled(const fs::path& file) {
  Preferences prefs(file);
  prefs.SetString("token", "kept");
  std::raise(SIGKILL);
  std::_Exit(1);
}

[[noreturn]] void WriteIntoAFullDisk(const fs::path& file) {
  Preferences prefs(file);
  prefs.SetString("small", "fits");
  // A file size limit stands in for a full disk: the write fails in the OS.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{64 * 1024, 64 * 1024};
  setrlimit(RLIMIT_FSIZE, &limit);
  try {
    prefs.SetString("large", LargeValue());
  } catch (const std::runtime_error& error) {
    std::cerr << error.what() << std::endl;
    std::_Exit(0);
  }
  std::_Exit(1);
}

TEST_F(PreferencesDeathTest, ValueSurvivesTheProcessBeingKilledRightAfterSetting) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must share file_
  EXPECT_EXIT(SetAndGetKilled(file_), ::testing::KilledBySignal(SIGKILL), "");
  EXPECT_EQ(Preferences(file_).GetString("token"), "kept");
}

TEST_F(PreferencesDeathTest, AFailedWriteThrowsWithSQLitesMessage) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(WriteIntoAFullDisk(file_), ::testing::ExitedWithCode(0),
              "Preferences: cannot write a key: .*(disk|I/O)");
}

TEST_F(PreferencesTest, OpeningFailuresThrowWithSQLitesMessage) {
  std::ofstream(dir_ / "not-a-database") << std::string(4096, 'x');
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {dir_ / "missing-dir" / "prefs.sqlite3", "unable to open database file"},
      {dir_ / "not-a-database", "file is not a database"},
  };
  for (const auto& [file, message] : cases) {
    EXPECT_THAT([&] { Preferences prefs(file); },
                ::testing::ThrowsMessage<std::runtime_error>(
                    testing::AllOf(HasSubstr(file.string()), HasSubstr(message))));
  }
}

TEST_F(PreferencesTest, AppStoreLivesInThePersistentDataDirectory) {
  PathOptions options;
  options.dataDir = dir_ / "nested" / "data";
  Paths::Configure(options);
  Preferences::Instance().SetString("k", "v");
  Paths::Configure({});
  EXPECT_EQ(Preferences::Instance().GetString("k"), "v");
  // The app's store holds that file: nothing else may open it.
  EXPECT_THAT([&] { Preferences second(dir_ / "nested" / "data" / "preferences.sqlite3"); },
              ::testing::ThrowsMessage<std::runtime_error>(HasSubstr("database is locked")));
}

}  // namespace
