#include "platform/gtk/directory_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/file_text.h"
#include "support/scoped_temp_dir.h"

namespace {

using merolin::platform::ChangeDebounce;
using merolin::platform::DirectoryWatcher;
using merolin::testing::ScopedTempDir;
using merolin::testing::WriteAll;

TEST(ChangeDebounceTest, ABurstSettlesIntoOneReportAfterItsLastChange) {
  ChangeDebounce debounce(0.3);
  EXPECT_FALSE(debounce.Due(5));  // nothing changed yet
  for (double at : {1.0, 1.1, 1.25, 1.5}) {
    debounce.Note(at);
    EXPECT_FALSE(debounce.Due(at + 0.29));
  }
  EXPECT_TRUE(debounce.Due(1.8));
  EXPECT_FALSE(debounce.Due(1.9));
  EXPECT_FALSE(debounce.Due(10));
  debounce.Note(11);
  EXPECT_TRUE(debounce.Due(11.3));
}

// The notifications come from the system on their own time; the watcher's
// own clock is the test's. Bounded so a lost notification fails the test
// rather than hanging it.
bool PollUntil(DirectoryWatcher& watcher, double now, const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    EXPECT_FALSE(watcher.Poll(now));
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Lets the rest of a burst's notifications arrive, all at `now`.
void Drain(DirectoryWatcher& watcher, double now) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (std::chrono::steady_clock::now() < end) {
    EXPECT_FALSE(watcher.Poll(now));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(DirectoryWatcherTest, WritesAnywhereUnderTheDirectoryGiveOneReportPerBurst) {
  ScopedTempDir dir("watch");
  WriteAll(dir.path() / "index.html", "<p>one</p>");
  WriteAll(dir.path() / "js" / "lib" / "app.js", "1");
  DirectoryWatcher watcher(dir.path(), 0.3);
  EXPECT_EQ(watcher.watchedDirectories(), 3u);
  EXPECT_FALSE(watcher.Poll(100));

  for (int i = 0; i < 10; ++i) {
    WriteAll(dir.path() / "index.html", "<p>" + std::to_string(i) + "</p>");
    WriteAll(dir.path() / "js" / "lib" / "app.js", std::to_string(i));
  }
  ASSERT_TRUE(PollUntil(watcher, 1, [&] { return watcher.pending(); }));
  Drain(watcher, 1);
  EXPECT_FALSE(watcher.Poll(1.2));
  EXPECT_TRUE(watcher.Poll(1.3));
  EXPECT_FALSE(watcher.Poll(5));

  // A directory made later is watched too, and what is written in it counts.
  std::filesystem::create_directories(dir.path() / "css" / "themes");
  ASSERT_TRUE(PollUntil(watcher, 10, [&] { return watcher.watchedDirectories() == 5; }));
  Drain(watcher, 10);
  EXPECT_TRUE(watcher.Poll(11));
  WriteAll(dir.path() / "css" / "themes" / "dark.css", "body{}");
  ASSERT_TRUE(PollUntil(watcher, 20, [&] { return watcher.pending(); }));
  Drain(watcher, 20);
  EXPECT_TRUE(watcher.Poll(21));
  EXPECT_FALSE(watcher.Poll(30));

  // A removed directory is no longer watched.
  std::filesystem::remove_all(dir.path() / "css");
  ASSERT_TRUE(PollUntil(watcher, 40, [&] { return watcher.watchedDirectories() == 3; }));
}

}  // namespace
