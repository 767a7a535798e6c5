#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/player_main_loop.h"
#include "platform/log/app_log.h"
#include "support/runtime_fixture.h"

namespace {

using ::testing::ElementsAre;
using merolin::platform::LogCapture;
using merolin::platform::LogLevel;
using ravix::Action;
using ravix::InternalPlayerLoop;
using ravix::PlayerMainLoop;

using Log = std::shared_ptr<std::vector<std::string>>;

Action Recorder(Log log, std::string name) {
  return Action([log, name] { log->push_back(name); });
}

struct Counter {
  void Update() { ++calls; }
  int calls = 0;
};

class PlayerLoopTest : public merolin::testing::RuntimeTest {
 protected:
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

TEST_F(PlayerLoopTest, SameActionIsAddedOnce) {
  auto counter = std::make_shared<Counter>();
  int a = loop_->SetUpdate(Action::Of<&Counter::Update>(counter.get()));
  int b = loop_->SetUpdate(Action::Of<&Counter::Update>(counter.get()));
  Action lambda = Recorder(log_, "lambda");
  int c = loop_->SetUpdate(lambda);
  int d = loop_->SetUpdate(lambda);
  int e = loop_->SetUpdate(Recorder(log_, "lambda"));  // another action that looks alike
  loop_->UpdataLogic();
  EXPECT_EQ(a, b);
  EXPECT_EQ(c, d);
  EXPECT_NE(c, e);
  EXPECT_EQ(counter->calls, 1);
  EXPECT_EQ(log_->size(), 2u);
}

TEST_F(PlayerLoopTest, ThrowingActionIsLoggedAndTheWalkGoesOn) {
  LogCapture capture;
  loop_->SetUpdate(Recorder(log_, "older"));
  loop_->SetUpdate(Action([] { throw std::runtime_error("update failed"); }));
  loop_->UpdataLogic();
  EXPECT_THAT(*log_, ElementsAre("older"));
  EXPECT_TRUE(capture.Contains(LogLevel::Exception, "update failed"));
}

TEST_F(PlayerLoopTest, ActionAddedDuringThePassFirstRunsNextPass) {
  loop_->SetUpdate(Action([this] {
    log_->push_back("outer");
    loop_->SetUpdate(Recorder(log_, "inner"));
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
  int timer = tick->SetInterval([log = log_] { log->push_back("timer"); }, 0);
  loop_->SetUpdate(Recorder(log_, "update"));
  PlayerMainLoop::Update();
  tick->ClearInterval(timer);
  EXPECT_THAT(*log_, ElementsAre("timer", "update"));
}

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
