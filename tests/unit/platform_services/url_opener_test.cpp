#include "platform/system/url_opener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/app_log.h"

// GLib's mutexes wait on futexes directly, so ThreadSanitizer never sees them
// and reports GIO's own locked sharing with its worker thread as races. Only a
// ThreadSanitizer build reads this.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libglib-2.0.so\n"
         "race:libgio-2.0.so\n";
}

namespace {

namespace fs = std::filesystem;
using namespace merolin::platform;

// A desktop of our own: one handler for the merolintest: scheme that appends
// each address it gets, one per line, to a file. GIO reads the XDG variables
// once, so they are set before any test runs, whether each test has its own
// process or all share one.
class DesktopSandbox : public ::testing::Environment {
 public:
  static fs::path Received() { return root_ / "received.log"; }

  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "merolin-desktop-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    auto data = root_ / "data";
    auto config = root_ / "config";
    fs::create_directories(data / "applications");
    fs::create_directories(config);

    std::ofstream(root_ / "handler.sh")
        << "printf '%s\\n' \"$1\" >> '" << Received().string() << "'\n";
    std::ofstream(data / "applications" / "merolin-test-handler.desktop")
        << "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=merolin test handler\n"
           "Exec=/bin/sh "
        << (root_ / "handler.sh").string()
        << " %u\n"
           "MimeType=x-scheme-handler/merolintest;\n";
    std::ofstream(config / "mimeapps.list")
        << "[Default Applications]\n"
           "x-scheme-handler/merolintest=merolin-test-handler.desktop\n";

    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_DATA_DIRS", data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_CONFIG_DIRS", config.c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");
  }

  void TearDown() override { fs::remove_all(root_); }

 private:
  static inline fs::path root_;
};

const auto* const kSandbox = ::testing::AddGlobalTestEnvironment(new DesktopSandbox);

std::vector<std::string> ReceivedLines() {
  std::ifstream in(DesktopSandbox::Received());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The handler is another process; give it a few seconds to have run.
std::vector<std::string> WaitForLines(std::size_t count) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto lines = ReceivedLines();
  while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lines = ReceivedLines();
  }
  return lines;
}

std::vector<fs::path> PwnedFiles() {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator("/tmp")) {
    if (entry.path().filename().string().starts_with("pwned")) found.push_back(entry.path());
  }
  return found;
}

class UrlOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove(DesktopSandbox::Received());
    UrlOpener::SetMode(UrlOpener::Mode::Desktop);
  }
  void TearDown() override { UrlOpener::SetMode(UrlOpener::Mode::Desktop); }
};

TEST_F(UrlOpenerTest, DefaultHandlerGetsTheAddressUnchangedWithoutAShell) {
  auto pwnedBefore = PwnedFiles();
  std::vector<std::string> urls = {
      "merolintest://hello?x=1",
      "merolintest://a;touch%20/tmp/pwned$(id)",
      "merolintest://x?q='$HOME'&r=*&s=a%0Ab",
  };
  for (const auto& url : urls) EXPECT_TRUE(UrlOpener::Open(url)) << url;

  auto lines = WaitForLines(urls.size());
  // Each handler runs on its own, so they may finish in any order.
  std::sort(lines.begin(), lines.end());
  std::sort(urls.begin(), urls.end());
  EXPECT_EQ(lines, urls);
  EXPECT_EQ(PwnedFiles(), pwnedBefore);
}

TEST_F(UrlOpenerTest, HeadlessOnlyLogsTheAddress) {
  LogCapture capture;
  UrlOpener::SetMode(UrlOpener::Mode::Headless);
  EXPECT_TRUE(UrlOpener::Open("merolintest://headless"));
  EXPECT_TRUE(
      capture.Contains(LogLevel::Info, "OpenURL (headless, not opened): merolintest://headless"));

  // A desktop launch after it: had the headless one launched, it would have
  // been started first and show up beside this one.
  UrlOpener::SetMode(UrlOpener::Mode::Desktop);
  ASSERT_TRUE(UrlOpener::Open("merolintest://fence"));
  EXPECT_EQ(WaitForLines(1), std::vector<std::string>{"merolintest://fence"});
}

TEST_F(UrlOpenerTest, AddressesWithoutSchemeOrHandlerAreRefusedWithAnError) {
  const std::string refused[] = {
      "", "example.com/page", "/usr/bin/env", "://no-scheme", std::string("merolintest://a\0b", 17),
  };
  for (auto mode : {UrlOpener::Mode::Desktop, UrlOpener::Mode::Headless}) {
    UrlOpener::SetMode(mode);
    for (const auto& url : refused) {
      LogCapture capture;
      EXPECT_FALSE(UrlOpener::Open(url)) << url;
      EXPECT_TRUE(capture.Contains(LogLevel::Error, "OpenURL: cannot open")) << url;
      EXPECT_FALSE(capture.Contains(LogLevel::Info, "OpenURL")) << url;
    }
  }

  UrlOpener::SetMode(UrlOpener::Mode::Desktop);
  LogCapture capture;
  EXPECT_FALSE(UrlOpener::Open("merolin-nohandler://x"));
  EXPECT_TRUE(capture.Contains(LogLevel::Error, "OpenURL: cannot open merolin-nohandler://x: "));
}

}  // namespace
