#include "platform/log/app_log.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/runtime.h"
#include "platform/ui/headless_ui_layer.h"
#include "support/runtime_fixture.h"

namespace {

using namespace merolin::platform;

// stderr is a pseudo-terminal while this lives (raw, so bytes arrive as
// written); a thread of its own collects what reaches the far end, so writers
// never block on a full terminal.
class StderrOnTerminal {
 public:
  StderrOnTerminal() : master_(posix_openpt(O_RDWR | O_NOCTTY)) {
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    int terminal = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (terminal < 0) return;
    termios raw{};
    tcgetattr(terminal, &raw);
    cfmakeraw(&raw);
    tcsetattr(terminal, TCSANOW, &raw);
    saved_ = dup(STDERR_FILENO);
    dup2(terminal, STDERR_FILENO);
    close(terminal);
    reader_ = std::thread([this] {
      char buffer[4096];
      for (ssize_t got; (got = read(master_, buffer, sizeof buffer)) > 0;)
        seen_.append(buffer, got);
    });
  }
  ~StderrOnTerminal() {
    Finish();
    if (master_ >= 0) close(master_);
  }

  bool ready() const { return saved_ >= 0; }

  // stderr back as it was, and everything the terminal received.
  std::string Finish() {
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(std::exchange(saved_, -1));
    }
    // With no end of the terminal left open, the far end reads to the end.
    if (reader_.joinable()) reader_.join();
    return seen_;
  }

 private:
  int master_;
  int saved_ = -1;
  std::thread reader_;
  std::string seen_;
};

std::size_t Matches(const std::string& text, const std::string& pattern) {
  std::regex re(pattern);
  return static_cast<std::size_t>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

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
  AppLog::SetStderrLevel(kDefaultStderrLevel);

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

TEST(AppLogTest, TheFileAndItsRotationsAreOwnerOnlyWhateverTheUmask) {
  namespace fs = std::filesystem;
  auto logs = fs::path(::testing::TempDir()) / "app_log_modes" / "logs";
  fs::remove_all(logs.parent_path());
  auto fresh = fs::path(::testing::TempDir()) / "app_log_fresh";
  fs::remove_all(fresh);
  fs::create_directories(logs);
  // An older run's rotation, written wide open.
  std::ofstream(logs / "merolin.1.log") << "old\n";
  fs::permissions(logs / "merolin.1.log", fs::perms::all);
  auto saved = umask(0);
  AppLog::EnableFile(logs.parent_path());
  AppLog::EnableFile(fresh);
  umask(saved);
  AppLog::Error("flush");
  for (const auto& file :
       {logs / "merolin.log", logs / "merolin.1.log", fresh / "logs" / "merolin.log"}) {
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write)
        << file;
  }
}

TEST(AppLogTest, AbbreviatedValuesKeepAPrefixAndTheirLength) {
  struct {
    std::string value;
    std::string logged;
  } cases[] = {
      {"3f2a9c1e-0000-4000-8000-1234567890ab", "3f2a…(36 chars)"},
      {"abc", "abc…(3 chars)"},
      {"", "…(0 chars)"},
      // Characters, not bytes: a multi-byte character is never split.
      {"用户编号一二", "用户编号…(6 chars)"},
  };
  for (const auto& c : cases) EXPECT_EQ(AppLog::Abbreviated(c.value), c.logged) << c.value;
}

TEST(AppLogTest, StderrShowsInfoAndAboveUnlessToldOtherwiseAndTheFileKeepsDebug) {
  // That run's stderr level was chosen for it (tests/support/test_log_level.cpp).
  if (std::getenv("MEROLIN_TEST_LOG_LEVEL")) GTEST_SKIP() << "MEROLIN_TEST_LOG_LEVEL is set";
  auto dir = std::filesystem::path(::testing::TempDir()) / "app_log_levels";
  std::filesystem::remove_all(dir);
  AppLog::EnableFile(dir);
  StderrOnTerminal terminal;
  ASSERT_TRUE(terminal.ready());
  AppLog::Debug("debug by default");
  AppLog::Info("info by default");
  AppLog::SetStderrLevel(*ParseLogLevel("warning"));
  AppLog::Info("info at warning");
  AppLog::Warning("warning at warning");
  AppLog::SetStderrLevel(kDefaultStderrLevel);
  AppLog::Error("flush");
  auto seen = terminal.Finish();
  EXPECT_EQ(seen.find("debug by default"), std::string::npos);
  EXPECT_NE(seen.find("info by default"), std::string::npos);
  EXPECT_EQ(seen.find("info at warning"), std::string::npos);
  EXPECT_NE(seen.find("warning at warning"), std::string::npos);

  std::ifstream file(dir / "logs" / "merolin.log");
  std::string kept((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  for (const char* line : {"debug by default", "info at warning"}) {
    EXPECT_NE(kept.find(line), std::string::npos) << line;
  }

  for (const char* name : {"debug", "info", "warning", "error"}) {
    ASSERT_TRUE(ParseLogLevel(name).has_value()) << name;
    EXPECT_EQ(ToString(*ParseLogLevel(name)), name);
  }
  for (const char* name : {"", "Info", "exception", "warn", "debug "}) {
    EXPECT_FALSE(ParseLogLevel(name).has_value()) << name;
  }
}

TEST(AppLogTest, LinesOnStderrPassTheHeadlessBarWithoutTearingIt) {
  StderrOnTerminal terminal;
  ASSERT_TRUE(terminal.ready());
  {
    Runtime runtime(merolin::testing::ManualOptions(std::make_shared<ManualClock>()));
    auto& canvas = runtime.CreateSceneObject("Canvas");
    HeadlessUiLayer ui(stderr);
    auto& layout = ui.Load("LoadingPanel", &canvas);
    auto& bar = *layout.FindProgressBar("slider");
    bar.SetValue(0.5f);
    runtime.Step();
    AppLog::Info("over the bar");
    // Written by the log thread: on the terminal before the bar moves on.
    AppLog::Flush();
    std::thread other([] {
      for (int i = 0; i < 100; ++i) AppLog::Warning("line " + std::to_string(i));
    });
    for (int i = 0; i <= 100; ++i) {
      bar.SetValue(static_cast<float>(i) / 100);
      runtime.Step();
    }
    other.join();
    AppLog::Flush();
    layout.SetVisible(false);
    runtime.Step();
  }
  auto seen = terminal.Finish();
  // The bar's line is wiped, the log line written, and the bar drawn again.
  EXPECT_EQ(Matches(seen, R"(50%\x1b\[K\r\x1b\[K\[[^\r\n]*\] over the bar\n)"
                          R"(\r\[#{15}-{15}\] 50%\x1b\[K)"),
            1u)
      << seen;
  EXPECT_EQ(Matches(seen, R"(\r\x1b\[K\[[^\r\n\x1b]*\] line \d+\n\r\[)"), 100u) << seen;
  EXPECT_TRUE(seen.ends_with("\r\x1b[K"));
}

TEST(AppLogTest, AStalledStderrHoldsNoCallerAndLosesNoLine) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // The pipe is full: whoever writes to it next waits for a reader.
  fcntl(ends[1], F_SETFL, O_NONBLOCK);
  std::string filler(4096, '.');
  std::size_t filled = 0;
  for (ssize_t put; (put = write(ends[1], filler.data(), filler.size())) > 0;) filled += put;
  fcntl(ends[1], F_SETFL, 0);
  int saved = dup(STDERR_FILENO);
  dup2(ends[1], STDERR_FILENO);
  close(ends[1]);

  // Nobody reads yet: only the log thread may be held by the write.
  auto first = std::async(std::launch::async, [] { AppLog::Warning("stalled 0"); });
  bool returned = first.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  std::string seen;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, got);
  });
  first.wait();
  // More lines than the queue holds: the writer waits, nothing is dropped.
  std::vector<std::string> lines{"stalled 0"};
  for (int i = 1; i < 3000; ++i) {
    lines.push_back("stalled " + std::to_string(i));
    AppLog::Warning(lines.back());
  }
  AppLog::Flush();
  dup2(saved, STDERR_FILENO);
  close(saved);
  reader.join();
  close(ends[0]);

  EXPECT_TRUE(returned) << "the caller waited for stderr";
  std::size_t at = filled;
  for (const auto& line : lines) {
    at = seen.find("] " + line + "\n", at);
    ASSERT_NE(at, std::string::npos) << line;
  }
}

TEST(AppLogTest, SoundLibraryErrorsGoToTheLogAtDebugInsteadOfStderr) {
  void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!alsa) GTEST_SKIP() << "no ALSA library on this machine";
  using OpenPcm = int (*)(void** pcm, const char* name, int stream, int mode);
  auto openPcm = reinterpret_cast<OpenPcm>(dlsym(alsa, "snd_pcm_open"));
  ASSERT_NE(openPcm, nullptr);
  LogCapture log;
  StderrOnTerminal terminal;
  ASSERT_TRUE(terminal.ready());
  void* pcm = nullptr;
  EXPECT_NE(openPcm(&pcm, "merolin_no_such_device", /*playback*/ 0, 0), 0);
  auto seen = terminal.Finish();
  dlclose(alsa);
  EXPECT_EQ(seen.find("ALSA lib"), std::string::npos) << seen;
  EXPECT_TRUE(log.Contains(LogLevel::Debug, "Unknown PCM merolin_no_such_device"));
}

}  // namespace
