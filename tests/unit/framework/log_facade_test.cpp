/*
 * Checks the logging facade from the Debugger calls down to the logger that receives the line. A
 * configuration reader supplies a factory adapter, the adapter supplies loggers, and the fakes
 * here count what happens at each stage. The manager and the enable switch are process-wide, so
 * each test installs its own reader with Reset and the fixture restores the defaults afterwards.
 */
#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "framework/debugger.h"
#include "framework/log_system.h"
#include "platform/log/app_log.h"

namespace {

using namespace ravix;

// Shared by the test, the adapter and its loggers, so the counts can be read without a handle on
// the logger that was used. The counters are atomic so that logging from several threads would not
// lose any.
struct Recorded {
  std::atomic<int> loggersAsked{0};
  std::atomic<int> lines{0};
};

class RecordingLog : public ILog {
 public:
  explicit RecordingLog(std::shared_ptr<Recorded> r) : recorded_(std::move(r)) {}
  void Debug(const std::string&, std::exception_ptr, bool) override { ++recorded_->lines; }
  void Warn(const std::string&, std::exception_ptr, bool) override { ++recorded_->lines; }
  void Error(const std::string&, std::exception_ptr, bool) override { ++recorded_->lines; }

 private:
  std::shared_ptr<Recorded> recorded_;
};

class RecordingAdapter : public ILoggerFactoryAdapter {
 public:
  explicit RecordingAdapter(std::shared_ptr<Recorded> r) : recorded_(std::move(r)) {}
  // Counts requests separately from lines, which shows whether a dropped message was stopped
  // before or after the logger lookup.
  std::shared_ptr<ILog> GetLogger(std::type_index) override {
    ++recorded_->loggersAsked;
    return std::make_shared<RecordingLog>(recorded_);
  }

 private:
  std::shared_ptr<Recorded> recorded_;
};

class CountingReader : public IConfigurationReader {
 public:
  explicit CountingReader(std::shared_ptr<ILoggerFactoryAdapter> adapter = nullptr)
      : adapter_(std::move(adapter)) {}
  // An empty any means that nothing is configured. Otherwise it holds exactly
  // shared_ptr<ILoggerFactoryAdapter>, the declared type of adapter_; std::any matches types
  // exactly, so a cast to the concrete adapter's pointer type would fail.
  std::any GetSection(const std::string& name) override {
    ++reads;
    if (name != "common/logging" || !adapter_) return {};
    return adapter_;
  }
  std::atomic<int> reads{0};

 private:
  std::shared_ptr<ILoggerFactoryAdapter> adapter_;
};

class LogFacadeTest : public ::testing::Test {
 protected:
  // Runs after each test, even a failed one, so a closed switch or a recording adapter cannot leak
  // into the next.
  ~LogFacadeTest() override {
    LogSystem::SetEnableType(LogEnableType::UseEngineAPI);
    LogManager::Reset();
  }
};

// With no reader given, the manager falls back to the no-op adapter. The capture proves that
// nothing reaches the application log, and loggers for two unrelated types turn out to be the same
// object.
TEST_F(LogFacadeTest, DefaultConfigurationDropsEverything) {
  merolin::platform::LogCapture capture;
  LogManager::Reset();
  int self = 0;
  Debugger::Log(&self, "debug");
  Debugger::LogWarning(&self, "warning");
  Debugger::LogError(&self, "error");
  Debugger::Log(typeid(LogFacadeTest), "static");
  EXPECT_TRUE(capture.Entries().empty());
  EXPECT_NE(dynamic_cast<NoOpLoggerFactoryAdapter*>(&LogManager::Adapter()), nullptr);
  EXPECT_EQ(LogManager::GetLogger<int>(), LogManager::GetLogger<double>());  // one shared no-op
}

TEST_F(LogFacadeTest, AdapterInTheLoggingSectionIsUsed) {
  auto recorded = std::make_shared<Recorded>();
  LogManager::Reset(std::make_shared<CountingReader>(std::make_shared<RecordingAdapter>(recorded)));
  int self = 0;
  Debugger::Log(&self, "a");
  Debugger::LogError(&self, "b", std::make_exception_ptr(std::runtime_error("x")));
  EXPECT_EQ(recorded->lines, 2);
}

TEST_F(LogFacadeTest, ClosedSwitchNeverAsksTheFactory) {
  auto recorded = std::make_shared<Recorded>();
  LogManager::Reset(std::make_shared<CountingReader>(std::make_shared<RecordingAdapter>(recorded)));
  LogSystem::SetEnableType(LogEnableType::Close);
  int self = 0;
  Debugger::Log(&self, "a");
  Debugger::LogWarning(&self, "b");
  Debugger::LogError(&self, "c");
  // Zero requests means the switch is tested before the factory is consulted, not merely before
  // the line is written.
  EXPECT_EQ(recorded->loggersAsked, 0);
  LogSystem::SetEnableType(LogEnableType::OnlyWrite);
  Debugger::Log(&self, "d");
  // Only "d" is counted: the three messages sent while the switch was closed were dropped, not
  // held back.
  EXPECT_EQ(recorded->lines, 1);
}

TEST_F(LogFacadeTest, ThreadsLoggingFirstAtOnceBuildOneFactory) {
  auto reader = std::make_shared<CountingReader>();
  LogManager::Reset(reader);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&go] {
      // Holds every thread at the gate until all eight exist, which makes their first log calls
      // overlap as much as possible.
      while (!go) {
      }
      int self = 0;
      Debugger::Log(&self, "first");
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  // The section is read when the factory is built, so one read for eight racing threads means one
  // build.
  EXPECT_EQ(reader->reads, 1);
  EXPECT_EQ(LogManager::ConfigurationReader(), reader);
}

TEST_F(LogFacadeTest, ResetRefusesANullReader) {
  try {
    // The exception carries just the parameter name as its message.
    LogManager::Reset(nullptr);
    FAIL() << "accepted null";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "reader");
  }
}

}  // namespace
