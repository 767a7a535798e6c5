/*
 * Pins down the life of a promise: it starts pending and settles once, and a later resolve, reject
 * or progress report throws without changing what it holds. The exception type that carries a
 * reject code and an inner error is covered too, as is the tracker that counts pending promises.
 */
#include "net/promise.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ravix::promises;

// Returns the message of the state exception. An action that throws nothing yields "no error", so
// the comparison fails with a readable text; other exceptions pass through.
std::string SettleError(auto&& action) {
  try {
    action();
  } catch (const PromiseStateException& error) {
    return error.what();
  }
  return "no error";
}

TEST(PromiseTest, NewPromisesArePendingWithConsecutiveIds) {
  Promise<int> first;
  Promise<std::string> second;
  EXPECT_EQ(first.state(), PromiseState::Pending);
  // One counter serves all value types: a string promise made right after an int promise gets the
  // next id.
  EXPECT_EQ(second.id, first.id + 1);
  EXPECT_GE(first.id, 1);
}

TEST(PromiseTest, SettlingTwiceOrReportingLateThrowsAndChangesNothing) {
  Promise<int> resolved;
  resolved.Resolve(7);
  EXPECT_EQ(SettleError([&] { resolved.Reject(PromiseException("late")); }),
            "Attempt to reject a promise that is already in state: Resolved, a promise can only "
            "be rejected when it is still in state: Pending");
  EXPECT_EQ(SettleError([&] { resolved.Resolve(8); }),
            "Attempt to resolve a promise that is already in state: Resolved, a promise can only "
            "be resolved when it is still in state: Pending");
  EXPECT_EQ(resolved.value(), 7);
  EXPECT_EQ(resolved.state(), PromiseState::Resolved);

  Promise<int> rejected;
  rejected.ReportProgress(0.5f);
  rejected.Reject(PromiseException("failed", 3));
  EXPECT_EQ(SettleError([&] { rejected.ReportProgress(0.9f); }),
            "Attempt to report progress on a promise that is already in state: Rejected, a "
            "promise can only report progress when it is still in state: Pending");
  EXPECT_EQ(rejected.rejectCode(), 3);
  EXPECT_EQ(rejected.rejection(), "failed");
  EXPECT_FLOAT_EQ(rejected.lastProgress(), 0.5f);
}

TEST(PromiseTest, ExceptionCarriesItsCodeAndInnerError) {
  EXPECT_EQ(PromiseException("m").RejectValue, 0);
  EXPECT_EQ(PromiseException("m", 4).RejectValue, 4);
  PromiseException wrapped("outer", std::make_exception_ptr(std::runtime_error("inner")));
  EXPECT_THROW(std::rethrow_exception(wrapped.inner()), std::runtime_error);
}

TEST(PromiseTest, TrackingSeesOnlyPendingPromises) {
  PromiseTracking::Enable(true);
  // Counts are compared with this starting value, as other promises may be pending already.
  auto before = PromiseTracking::PendingCount();
  {
    Promise<int> a;
    Promise<int> b;
    EXPECT_EQ(PromiseTracking::PendingCount(), before + 2);
    a.Resolve(1);
    EXPECT_EQ(PromiseTracking::PendingCount(), before + 1);
  }
  // b was never settled; its destruction alone takes it off the count.
  EXPECT_EQ(PromiseTracking::PendingCount(), before);
  // The switch is static, so it is turned off again for the tests that follow.
  PromiseTracking::Enable(false);
}

}  // namespace
