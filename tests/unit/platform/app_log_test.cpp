#include "platform/log/app_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace merolin::platform;

TEST(AppLogTest, CaptureSeesEveryLevelWithItsText) {
  LogCapture capture;
  AppLog::Debug("d");
  AppLog::Info("i");
  AppLog::Warning("w");
  AppLog::Error("e");
  AppLog::Exception(std::runtime_error("x"));
  auto entries = capture.Entries();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].level, LogLevel::Debug);
  EXPECT_EQ(entries[1].level, LogLevel::Info);
  EXPECT_EQ(entries[2].level, LogLevel::Warning);
  EXPECT_EQ(entries[3].level, LogLevel::Error);
  EXPECT_EQ(entries[4].level, LogLevel::Exception);
  EXPECT_EQ(entries[4].text, "std::runtime_error: x");
}

TEST(AppLogTest, NestedExceptionsAreDescribedInnerLast) {
  try {
    try {
      throw std::out_of_range("inner");
    } catch (...) {
      std::throw_with_nested(std::runtime_error("outer"));
    }
  } catch (...) {
    auto text = DescribeException(std::current_exception());
    EXPECT_NE(text.find("outer"), std::string::npos);
    EXPECT_NE(text.find("\n ---> std::out_of_range: inner"), std::string::npos);
  }
  EXPECT_EQ(DescribeException(std::make_exception_ptr(42)), "unknown exception");
}

TEST(AppLogTest, FileInThePersistentDirGetsWholeLinesFromManyThreads) {
  auto dir = std::filesystem::path(::testing::TempDir()) / "app_log_test";
  std::filesystem::remove_all(dir);
  AppLog::EnableFile(dir);
  AppLog::SetStderrLevel(LogLevel::Error);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
        AppLog::Info("line " + std::to_string(t) + "-" + std::to_string(i));
    });
  }
  for (auto& thread : threads) thread.join();
  AppLog::Error("flush");  // errors flush the file
  AppLog::SetStderrLevel(LogLevel::Debug);

  std::ifstream file(dir / "logs" / "merolin.log");
  ASSERT_TRUE(file.good());
  int lines = 0;
  for (std::string line; std::getline(file, line);) {
    if (line.find("[info]") == std::string::npos) continue;
    ++lines;
    EXPECT_NE(line.find("] line "), std::string::npos) << line;
  }
  EXPECT_EQ(lines, 800);
}

}  // namespace
