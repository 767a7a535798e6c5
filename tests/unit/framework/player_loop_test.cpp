/*
 * Checks the order in which update actions and timers run, and what happens when the lists change
 * or fail during a pass. Each loop walks its actions from newest to oldest; a full Update runs the
 * timer lists before the update loops. Loops and tick lists stay registered after a test ends, so
 * actions left in them own their data through shared pointers and never refer to the fixture.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "framework/player_main_loop.h"
#include "platform/log/app_log.h"
#include "support/runtime_fixture.h"

namespace {

using merolin::platform::LogCapture;
using merolin::platform::LogLevel;
using ravix::Action;
using ravix::InternalPlayerLoop;
using ravix::PlayerMainLoop;
using ::testing::ElementsAre;

using Log = std::shared_ptr<std::vector<std::string>>;

// The action holds its own reference to the log, so it stays valid after the fixture is gone. Each
// call produces a distinct action, even for the same name.
Action Recorder(Log log, std::string name) {
  return Action([log, name] { log->push_back(name); });
}

struct Counter {
  void Update() { ++calls; }
  int calls = 0;
};

class PlayerLoopTest : public merolin::testing::RuntimeTest {
 protected:
  // A new loop for each test, so actions left over from earlier tests are not in the list being
  // checked. The pointer is not owned here.
  InternalPlayerLoop* loop_ = PlayerMainLoop::PlayerLoopManager().CreateInternal();
  Log log_ = std::make_shared<std::vector<std::string>>();
};

TEST_F(PlayerLoopTest, NewestActionRunsFirstEveryPass) {
  loop_->SetUpdate(Recorder(log_, "first"));
  loop_->SetUpdate(Recorder(log_, "second"));
  loop_->UpdataLogic();
  loop_->UpdataLogic();
  EXPECT_THAT(*log_, ElementsAre("second", "first", "second", "first"));
}

// Two actions built from the same method and target count as equal, as do copies of one lambda
// action, and adding an equal one returns the existing id. A separately built lambda is a new
// entry, so one pass gives one counter call and two log lines.
TEST_F(PlayerLoopTest, SameActionIsAddedOnce) {
  // Like the scheduler that owns an update loop, the target lives for the process.
  static auto* counter = new Counter();
  int a = loop_->SetUpdate(Action::Of<&Counter::Update>(counter));
  int b = loop_->SetUpdate(Action::Of<&Counter::Update>(counter));
  Action lambda = Recorder(log_, "lambda");
  int c = loop_->SetUpdate(lambda);
  int d = loop_->SetUpdate(lambda);
  int e = loop_->SetUpdate(Recorder(log_, "lambda"));  // another action that looks alike
  // The counter is static, so it is cleared before the pass that is measured.
  counter->calls = 0;
  loop_->UpdataLogic();
  EXPECT_EQ(a, b);
  EXPECT_EQ(c, d);
  EXPECT_NE(c, e);
  EXPECT_EQ(counter->calls, 1);
  EXPECT_EQ(log_->size(), 2u);
}

TEST_F(PlayerLoopTest, FailingActionIsLoggedAndTheWalkGoesOn) {
  struct Case {
    Action action;
    const char* logged;
  };
  for (auto& [action, logged] :
       {Case{Action([] { throw std::runtime_error("update failed"); }), "update failed"},
        Case{Action{}, "an empty action was called"}}) {
    SCOPED_TRACE(logged);
    auto* loop = PlayerMainLoop::PlayerLoopManager().CreateInternal();
    LogCapture capture;
    log_->clear();
    loop->SetUpdate(Recorder(log_, "older"));
    // Added after "older" and therefore run before it: the failure comes first in each pass, and
    // "older" is logged twice only if the walk continues both times.
    loop->SetUpdate(action);
    loop->UpdataLogic();
    loop->UpdataLogic();
    EXPECT_THAT(*log_, ElementsAre("older", "older"));
    EXPECT_TRUE(capture.Contains(LogLevel::Exception, logged));
  }
}

TEST_F(PlayerLoopTest, ActionAddedDuringThePassFirstRunsNextPass) {
  // Loops live for the process: actions capture nothing of the fixture.
  bool added = false;
  // The flag is captured by copy and changed inside the stored action, so "inner" is added in the
  // first pass only. In the second pass it is the newest action and runs ahead of "outer".
  loop_->SetUpdate(Action([loop = loop_, log = log_, added]() mutable {
    log->push_back("outer");
    if (!std::exchange(added, true)) loop->SetUpdate(Recorder(log, "inner"));
  }));
  loop_->UpdataLogic();
  EXPECT_THAT(*log_, ElementsAre("outer"));
  log_->clear();
  loop_->UpdataLogic();
  EXPECT_THAT(*log_, ElementsAre("inner", "outer"));
}

TEST_F(PlayerLoopTest, DefaultsComeFirstAndTimersRunBeforeUpdateLoops) {
  EXPECT_EQ(PlayerMainLoop::TickManager().ticks().front().get(), &ravix::Tick::Instance());
  EXPECT_EQ(PlayerMainLoop::PlayerLoopManager().playerLoops().front().get(),
            &ravix::PlayerLoop::Instance());

  auto* tick = PlayerMainLoop::TickManager().CreateInternal();
  // An interval of 0 is due at the very next update, so a single Update is enough to compare
  // timers with update actions.
  int timer = tick->SetInterval([log = log_] { log->push_back("timer"); }, 0);
  loop_->SetUpdate(Recorder(log_, "update"));
  PlayerMainLoop::Update();
  // The tick list outlives the test, so an interval left running would go on firing in later
  // updates.
  tick->ClearInterval(timer);
  EXPECT_THAT(*log_, ElementsAre("timer", "update"));
}

// The outer timer fires while the tick lists are being walked and appends a new list. The walk has
// to reach that list in the same Update for "late list" to appear after a single call.
TEST_F(PlayerLoopTest, ListCreatedDuringTheFrameRunsInThatFrame) {
  auto* tick = PlayerMainLoop::TickManager().CreateInternal();
  tick->SetTimeout(
      [log = log_] {
        auto* late = PlayerMainLoop::TickManager().CreateInternal();
        late->SetTimeout([log] { log->push_back("late list"); }, 0);
      },
      0);
  // The new list's timer was set before its first pass, so it fires too.
  PlayerMainLoop::Update();
  EXPECT_THAT(*log_, ElementsAre("late list"));
}

}  // namespace
