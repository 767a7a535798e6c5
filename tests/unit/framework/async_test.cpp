/*
 * Exercises the coroutine tasks from the outside: small routines suspend on a completion source, a
 * delay or the next frame, and the tests then drive them by hand. On the main thread, setting a
 * result resumes the waiter inside the call. A completion or cancel that comes from a worker takes
 * effect only when the main thread runs a frame, so those tests join the worker first, check that
 * nothing has moved, and then call Frame(). Failures travel to whoever awaits the task, or to the
 * log when nobody does. The last groups cover the teardown of routines that can no longer finish
 * and the rules for cancellation callbacks.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/async/cancellation.h"
#include "framework/async/delay.h"
#include "framework/async/task.h"
#include "platform/log/app_log.h"
#include "support/runtime_fixture.h"

namespace {

using merolin::platform::LogCapture;
using merolin::platform::LogLevel;
using ::testing::ElementsAre;
using namespace ravix;

class AsyncTest : public merolin::testing::RuntimeTest {
 protected:
  // Checkpoints in the order they were reached; comparing the whole list shows where a routine
  // stopped, not just that it ran.
  std::vector<std::string> steps_;
};

// Both references are stored in the suspended routine and steps is written after the resume, so
// the caller's objects must outlive the wait. The parameter add is copied and carries no such
// condition.
Task<int> AddLater(TaskCompletionSource<int>& source, std::vector<std::string>& steps, int add) {
  steps.push_back("started");
  int value = co_await source.GetTask();
  steps.push_back("resumed");
  co_return value + add;
}

// The body runs during the AddLater call as far as the co_await, so "started" is recorded before
// any frame. SetResult(41) then finishes the routine before it returns, giving 41 + 1 = 42 without
// a Frame().
TEST_F(AsyncTest, TaskRunsAtTheCallUpToItsFirstSuspension) {
  TaskCompletionSource<int> source;
  auto task = AddLater(source, steps_, 1);
  EXPECT_THAT(steps_, ElementsAre("started"));
  EXPECT_FALSE(task.IsCompleted());
  source.SetResult(41);  // on the main thread: resumes inline
  EXPECT_THAT(steps_, ElementsAre("started", "resumed"));
  EXPECT_EQ(task.Result(), 42);
}

Task<int> Immediate(int value) { co_return value; }

TEST_F(AsyncTest, TaskThatNeverSuspendsIsCompleteOnReturn) {
  auto task = Immediate(5);
  EXPECT_TRUE(task.IsCompleted());
  EXPECT_EQ(task.Result(), 5);
}

// Takes the task by value: copies share one outcome, which lets several routines wait on the same
// task.
Task<std::string> Await(Task<std::string> task, std::string tag) {
  co_return tag + ":" + co_await task;
}

TEST_F(AsyncTest, TwoAwaitersBothGetTheResult) {
  TaskCompletionSource<std::string> source;
  auto shared = source.GetTask();
  auto first = Await(shared, "a");
  auto second = Await(shared, "b");
  source.SetResult("x");
  EXPECT_EQ(first.Result(), "a:x");
  EXPECT_EQ(second.Result(), "b:x");
  EXPECT_EQ(Await(shared, "late").Result(), "late:x");  // already complete
}

// The suspension comes before the throw, so the error is raised during a later frame and not in
// the call that started the routine.
Task<void> Fails() {
  co_await NextFrame{};
  throw std::runtime_error("inner failure");
}

Task<std::string> Outer() {
  try {
    co_await Fails();
  } catch (const std::runtime_error& error) {
    co_return std::string("caught ") + error.what();
  }
  co_return "nothing";
}

// Outer starts its own run of Fails and the test starts a second one. A single frame resumes both:
// the first error is caught inside Outer, while the second stays in its task and is rethrown by
// Result().
TEST_F(AsyncTest, ExceptionsTravelThroughAwaits) {
  auto outer = Outer();
  auto failing = Fails();
  Frame();
  EXPECT_EQ(outer.Result(), "caught inner failure");
  EXPECT_TRUE(failing.IsFaulted());
  EXPECT_THROW(failing.Result(), std::runtime_error);
}

// The first outcome is final. The Try forms report a refusal by returning false, SetException
// throws logic_error instead, and the stored 1 survives all three attempts.
TEST_F(AsyncTest, CompletionSourceRefusesASecondOutcome) {
  TaskCompletionSource<int> source;
  source.SetResult(1);
  EXPECT_FALSE(source.TrySetResult(2));
  EXPECT_FALSE(source.TrySetCanceled());
  EXPECT_THROW(source.SetException(std::make_exception_ptr(std::runtime_error("x"))),
               std::logic_error);
  EXPECT_EQ(source.GetTask().Result(), 1);
}

TEST_F(AsyncTest, DelayCompletesWhenItsTimeHasCome) {
  auto delay = Delay(500);
  // 0.4 s is short of the 500 ms delay, and the further 0.1 s brings the total to exactly 500 ms,
  // so the boundary itself counts as elapsed.
  FrameAfter(0.4);
  EXPECT_FALSE(delay.IsCompleted());
  FrameAfter(0.1);
  EXPECT_TRUE(delay.IsCompleted());
  EXPECT_FALSE(delay.IsFaulted());
}

// Turns both endings into a string, so the tests can compare results without handling the
// exception themselves.
Task<std::string> WaitOrCancel(int ms, CancellationToken token) {
  try {
    co_await Delay(ms, token);
    co_return "elapsed";
  } catch (const OperationCanceledException&) {
    co_return "cancelled";
  }
}

// Covers three moments for the cancel: before the delay exists, after the call but before any
// frame, and 0.2 s into the 1000 ms wait. Every case must end the same way.
TEST_F(AsyncTest, CancelledDelayEndsWithCancellationAndItsTimerNeverFires) {
  struct Case {
    const char* name;
    bool cancelBeforeStart;
    double secondsBeforeCancel;
  };
  for (const Case& c : {Case{"before start", true, 0}, Case{"while queued", false, 0},
                        Case{"while armed", false, 0.2}}) {
    SCOPED_TRACE(c.name);
    CancellationTokenSource source;
    if (c.cancelBeforeStart) source.Cancel();
    auto task = WaitOrCancel(1000, source.Token());
    if (c.secondsBeforeCancel > 0) FrameAfter(c.secondsBeforeCancel);
    // In the "before start" case this is a second Cancel on the same source, which must change
    // nothing.
    source.Cancel();
    EXPECT_EQ(task.Result(), "cancelled");
    // Two seconds go well past the 1000 ms delay, so a timer still armed would come due here; the
    // result must stay "cancelled".
    FrameAfter(2.0);
    EXPECT_EQ(task.Result(), "cancelled");
  }
  CancellationTokenSource unused;
  auto task = WaitOrCancel(100, unused.Token());
  FrameAfter(0.1);
  EXPECT_EQ(task.Result(), "elapsed");
}

TEST_F(AsyncTest, CancelFromAWorkerThreadEndsTheDelayOnTheMainThread) {
  CancellationTokenSource source;
  auto task = WaitOrCancel(1000, source.Token());
  // The join guarantees that Cancel has finished before the next check, so an incomplete task
  // there means the resume is waiting for a frame, not that the worker was slow.
  std::thread([&] { source.Cancel(); }).join();
  EXPECT_FALSE(task.IsCompleted());
  Frame();
  EXPECT_EQ(task.Result(), "cancelled");
}

// Yields true only if the value arrived intact and the code after the co_await runs on the given
// thread, so one bool checks both.
Task<bool> ResumesOnMain(TaskCompletionSource<int>& source, std::thread::id main) {
  int value = co_await source.GetTask();
  co_return value == 7 && std::this_thread::get_id() == main;
}

TEST_F(AsyncTest, CompletionOnAWorkerResumesOnTheMainThread) {
  TaskCompletionSource<int> source;
  auto task = ResumesOnMain(source, std::this_thread::get_id());
  std::thread([&] { source.SetResult(7); }).join();
  EXPECT_FALSE(task.IsCompleted());  // posted, not run on the worker
  Frame();
  ASSERT_TRUE(task.IsCompleted());
  EXPECT_TRUE(task.Result());
}

TEST_F(AsyncTest, ManyWorkersCompletingAtOnceAllResumeOnTheMainThread) {
  constexpr int kWorkers = 8;
  auto main = std::this_thread::get_id();
  // Sized up front and never grown, because each worker keeps a reference to its element and a
  // reallocation would leave it dangling.
  std::vector<TaskCompletionSource<int>> sources(kWorkers);
  std::vector<Task<bool>> tasks;
  for (auto& source : sources) tasks.push_back(ResumesOnMain(source, main));
  std::vector<std::thread> workers;
  for (auto& source : sources) workers.emplace_back([&source] { source.SetResult(7); });
  for (auto& worker : workers) worker.join();
  // All eight completions were posted before the joins returned, so one frame has to drain every
  // one of them.
  Frame();
  for (auto& task : tasks) EXPECT_TRUE(task.Result());
}

Task<void> FailsAfterAFrame(std::string message) {
  co_await NextFrame{};
  throw std::runtime_error(message);
}

// The label given to Detach becomes the start of the log line, followed by the exception's type
// and message.
TEST_F(AsyncTest, DetachedFailureIsLoggedWithItsContext) {
  LogCapture log;
  FailsAfterAFrame("socket closed").Detach("speech session");
  Frame();
  EXPECT_TRUE(
      log.Contains(LogLevel::Error, "speech session failed: std::runtime_error: socket closed"));
}

// The only task handle dies at the end of the inner block, before the frame. The routine still
// resumes and throws, and since no one can collect the error it goes to the log.
TEST_F(AsyncTest, FailureNobodyAwaitedIsStillLogged) {
  LogCapture log;
  { auto dropped = FailsAfterAFrame("dropped"); }
  Frame();
  EXPECT_TRUE(log.Contains(LogLevel::Error, "nobody awaited it: std::runtime_error: dropped"));
}

// Reads the counter after the resume, so the result names the frame in which the routine
// continued. The runtime is held by reference and must outlive the wait.
Task<std::uint64_t> FrameAfterAwait(merolin::platform::Runtime& runtime) {
  co_await NextFrame{};
  co_return runtime.frameCount();
}

TEST_F(AsyncTest, NextFrameResumesInTheFollowingFrame) {
  Frame();
  auto before = runtime_.frameCount();
  auto task = FrameAfterAwait(runtime_);
  EXPECT_FALSE(task.IsCompleted());
  Frame();
  EXPECT_EQ(task.Result(), before + 1);
}

// Notes when the routine holding it is torn down.
struct Witness {
  bool* gone;
  ~Witness() { *gone = true; }
};

// The witness is a local of the routine, so it is destroyed with the routine's frame, whether the
// routine finishes or is torn down while suspended.
Task<int> WaitFor(Task<int> task, bool* gone) {
  Witness witness{gone};
  co_return co_await task;
}

// Adds a second level of waiting: this routine waits on WaitFor, which waits on the given task.
// Two flags show whether teardown reaches the whole chain.
Task<int> Outer(Task<int> task, bool* innerGone, bool* outerGone) {
  Witness witness{outerGone};
  auto inner = WaitFor(task, innerGone);
  co_return co_await inner;
}

TEST_F(AsyncTest, RoutinesWaitingForWhatCanNeverCompleteAreTornDown) {
  bool innerGone = false, outerGone = false;
  {
    TaskCompletionSource<int> source;
    // A second handle to the same completion state. Teardown is expected once both handles are
    // gone, at the end of this block.
    auto copy = source;
    auto outer = Outer(source.GetTask(), &innerGone, &outerGone);
    ASSERT_FALSE(outer.IsCompleted());
  }
  EXPECT_TRUE(innerGone);
  EXPECT_TRUE(outerGone);

  // A source kept alive elsewhere: the end of the app tears the waiters down.
  innerGone = outerGone = false;
  TaskCompletionSource<int> kept;
  auto waiting = Outer(kept.GetTask(), &innerGone, &outerGone);
  // The source is still in scope and could complete, so only this call can end the two waiters
  // here.
  AbandonPendingTasks();
  EXPECT_TRUE(innerGone);
  EXPECT_TRUE(outerGone);
  // Completing the source after the teardown must not touch the destroyed routines, and the
  // abandoned task stays incomplete for good.
  kept.TrySetResult(1);
  EXPECT_FALSE(waiting.IsCompleted());  // nothing is left to resume
}

// Callbacks 1, 2 and 3 are registered and 2 is disposed before the cancel, so the calls are 1, 3.
// The second Cancel adds nothing.
TEST(CancellationTest, RegistrationsRunOnceInOrderAndDisposedOnesNever) {
  CancellationTokenSource source;
  auto token = source.Token();
  std::vector<int> calls;
  auto a = token.Register([&] { calls.push_back(1); });
  auto b = token.Register([&] { calls.push_back(2); });
  auto c = token.Register([&] { calls.push_back(3); });
  b.Dispose();
  EXPECT_FALSE(token.IsCancellationRequested());
  source.Cancel();
  source.Cancel();
  EXPECT_THAT(calls, ElementsAre(1, 3));
  EXPECT_TRUE(token.IsCancellationRequested());
  EXPECT_THROW(token.ThrowIfCancellationRequested(), OperationCanceledException);
  auto late = token.Register([&] { calls.push_back(4); });  // already cancelled: runs at once
  EXPECT_THAT(calls, ElementsAre(1, 3, 4));
  // A default token belongs to no source, so nothing could ever cancel it.
  EXPECT_FALSE(CancellationToken().CanBeCanceled());
}

}  // namespace
