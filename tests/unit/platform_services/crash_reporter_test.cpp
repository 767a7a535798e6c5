/*
 * Checks a reporter that appends each capture as one line of JSON to events.jsonl in its
 * directory. The tests capture messages and exceptions, then read the file back, raw where the
 * exact text matters and parsed where the values do. Other tests cover broken UTF-8, several
 * threads on one reporter, a directory that cannot be made and the app-wide instance.
 */
#include "platform/system/crash_reporter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/app_log.h"
#include "platform/paths.h"
#include "support/scoped_temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace merolin::platform;
using nlohmann::json;

class CrashReporterTest : public ::testing::Test {
 protected:
  // Opens the file anew on each call; a missing file gives no lines, not an error.
  std::vector<std::string> RawLines() const {
    std::ifstream in(dir_ / "events.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::vector<json> Lines() const {
    std::vector<json> parsed;
    for (const auto& line : RawLines()) parsed.push_back(json::parse(line));
    return parsed;
  }

  merolin::testing::ScopedTempDir temp_{"crash"};
  const fs::path& dir_ = temp_.path();
};

TEST_F(CrashReporterTest, EachCaptureIsOneJsonLineCarryingTheTagsOfItsTime) {
  {
    CrashReporter reporter(dir_);
    reporter.CaptureMessage("AppStart");
    reporter.SetTag("user_id", "42");
    reporter.CaptureMessage("low memory", LogLevel::Warning);
    reporter.SetTag("user_id", "43");
    reporter.SetTag("screen", "home");
    reporter.CaptureException(std::make_exception_ptr(std::runtime_error("boom")));
    // A null exception writes nothing, so this block leaves three lines and the later reporter
    // adds the fourth.
    reporter.CaptureException(nullptr);
    EXPECT_EQ(reporter.Tag("user_id"), "43");
    EXPECT_EQ(reporter.Tag("nothing"), std::nullopt);
  }
  // A later reporter appends; it never starts the file over.
  CrashReporter(dir_).CaptureMessage("AppStart again");

  auto raw = RawLines();
  ASSERT_EQ(raw.size(), 4u);
  EXPECT_TRUE(raw[0].starts_with(R"({"time":")")) << raw[0];
  // Compared as raw text because json sorts its keys when parsing, which would hide the order they
  // were written in.
  EXPECT_NE(raw[0].find(R"("kind":"message","level":"info","message":"AppStart","tags":{}})"),
            std::string::npos)
      << raw[0];

  auto lines = Lines();
  const std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  for (const auto& line : lines)
    EXPECT_TRUE(std::regex_match(line["time"].get<std::string>(), utc));
  EXPECT_EQ(lines[1]["level"], "warning");
  // Tags are fixed at the moment of capture: this line keeps 42 although the tag became 43 later.
  EXPECT_EQ(lines[1]["tags"], json({{"user_id", "42"}}));
  EXPECT_EQ(lines[2]["kind"], "exception");
  EXPECT_EQ(lines[2]["level"], "exception");
  EXPECT_EQ(lines[2]["message"], "std::runtime_error: boom");
  EXPECT_EQ(lines[2]["tags"], json({{"screen", "home"}, {"user_id", "43"}}));
  EXPECT_EQ(lines[3]["message"], "AppStart again");
  // Tags belong to the reporter object, so the new one starts with none.
  EXPECT_EQ(lines[3]["tags"], json::object());
}

TEST_F(CrashReporterTest, InvalidUtf8IsReplacedNotThrown) {
  CrashReporter reporter(dir_);
  reporter.SetTag(std::string("k\xff", 2), std::string("v\xc3", 2));
  // The last two bytes begin a three-byte character that never ends. By default the JSON library
  // throws on such text when writing it out.
  EXPECT_NO_THROW(reporter.CaptureMessage(std::string("bad \xe2\x82", 6)));
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["message"].get<std::string>().substr(0, 4), "bad ");
  EXPECT_EQ(lines[0]["tags"].size(), 1u);
}

TEST_F(CrashReporterTest, ManyThreadsWritingAtOnceGiveWholeLines) {
  CrashReporter reporter(dir_);
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  const std::string padding(2000, 'p');  // long lines make torn writes likely
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Threads overwrite each other's tag between these two calls, so the tag's value is not
        // checked below.
        reporter.SetTag("thread", std::to_string(t));
        reporter.CaptureMessage(std::to_string(t) + ":" + std::to_string(i) + ":" + padding);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::set<std::string> seen;
  for (const auto& raw : RawLines()) {
    // With exceptions off, a torn line comes back as discarded and can be shown in the failure.
    auto line = json::parse(raw, nullptr, false);
    ASSERT_FALSE(line.is_discarded()) << raw.substr(0, 200);
    auto message = line["message"].get<std::string>();
    ASSERT_TRUE(message.ends_with(padding));
    // Cuts at the second colon, so "3:17:ppp" becomes "3:17". A set of 8 * 200 = 1600 such keys
    // means no message was lost.
    seen.insert(message.substr(0, message.find(':', message.find(':') + 1)));
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST_F(CrashReporterTest, UnwritableDirectoryWarnsOnceAndNeverThrows) {
  // A plain file stands where a parent directory is needed, so creating the directory fails
  // whatever the user's rights.
  std::ofstream(dir_ / "a-file") << "";
  CrashReporter reporter(dir_ / "a-file" / "crashreports");
  LogCapture capture;
  EXPECT_NO_THROW({
    reporter.CaptureMessage("one");
    reporter.CaptureMessage("two", LogLevel::Error);
    reporter.CaptureException(std::make_exception_ptr(std::logic_error("three")));
  });
  EXPECT_EQ(capture.Count(LogLevel::Warning, "CrashReporter"), 1u);
}

TEST_F(CrashReporterTest, AppReporterWritesUnderCrashreports) {
  PathOptions options;
  options.dataDir = dir_;
  Paths::Configure(options);
  CrashReporter::Instance().CaptureMessage("AppStart");
  // Restored before the checks, since a failed ASSERT leaves the test at once and would keep the
  // changed path.
  Paths::Configure({});
  std::ifstream in(dir_ / "crashreports" / "events.jsonl");
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(json::parse(line)["message"], "AppStart");
}

}  // namespace
