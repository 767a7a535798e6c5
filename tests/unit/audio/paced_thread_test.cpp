#include "platform/audio/paced_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace {

using merolin::platform::PacedThread;

// A device closes from the main thread: its clock must not hold the frame
// for what is left of a period. With an hour's period, a stop that waited
// it out would never return within the test's time.
TEST(PacedThreadTest, StoppingDoesNotWaitOutThePeriod) {
  std::atomic<int> ticks{0};
  std::promise<void> first;
  {
    PacedThread clock(std::chrono::hours(1), [&] {
      if (ticks.fetch_add(1) == 0) first.set_value();
    });
    first.get_future().wait();
  }
  EXPECT_EQ(ticks.load(), 1);
}

}  // namespace
