/*
 * Checks how Loom hands actions to the main thread. A post from the main thread runs inside the
 * call and lets exceptions out to the caller; one from a worker is queued until the next frame,
 * where a failure is logged instead.
 */
#include "framework/loom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "platform/log/app_log.h"
#include "support/runtime_fixture.h"

namespace {

using ravix::Loom;

class LoomTest : public merolin::testing::RuntimeTest {};

TEST_F(LoomTest, PostOnTheMainThreadRunsBeforeItReturns) {
  bool ran = false;
  Loom::Post([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_THROW(Loom::Post([] { throw std::runtime_error("inline"); }), std::runtime_error);
  // A null action is accepted and ignored here, and the worker test below repeats this for the
  // queued path.
  Loom::Post(nullptr);
}

TEST_F(LoomTest, PostFromAWorkerRunsLaterOnTheMainThreadInOrder) {
  auto main = std::this_thread::get_id();
  std::vector<int> order;
  std::atomic<bool> ranOnWorker{false};
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) {
      // The index is copied because the loop variable has moved on by the time the action runs;
      // the other captures are references, so the frame must run before the test returns.
      Loom::Post([&, i] {
        order.push_back(i);
        if (std::this_thread::get_id() != main) ranOnWorker = true;
      });
    }
    Loom::Post(nullptr);
  });
  // The join makes reading order on this thread free of a race, and proves that the posts did not
  // wait for their actions.
  worker.join();
  EXPECT_TRUE(order.empty());  // returned before running
  Frame();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(ranOnWorker);
}

// The failing action is queued first, so the flag can only be set if the queue goes on after the
// exception.
TEST_F(LoomTest, FailingPostedActionIsLoggedAndTheOthersStillRun) {
  merolin::platform::LogCapture log;
  bool after = false;
  std::thread([&] {
    Loom::Post([] { throw std::runtime_error("posted failure"); });
    Loom::Post([&] { after = true; });
  }).join();
  Frame();
  EXPECT_TRUE(after);
  EXPECT_TRUE(log.Contains(merolin::platform::LogLevel::Exception, "posted failure"));
}

}  // namespace
