#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/player_main_loop.h"
#include "platform/log/app_log.h"
#include "support/runtime_fixture.h"

namespace {

using merolin::platform::LogCapture;
using merolin::platform::LogLevel;
using ravix::InternalTick;
using ravix::PlayerMainLoop;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A timer list of its own per test, passed by hand on the manual clock.
class TimerTest : public merolin::testing::RuntimeTest {
 protected:
  std::function<void()> Record(std::string name) {
    return [fired = fired_, name = std::move(name)] { fired->push_back(name); };
  }
  void Pass() { tick_->UpdataLogic(); }
  void PassAfter(double seconds) {
    Advance(seconds);
    Pass();
  }
  const std::vector<std::string>& fired() const { return *fired_; }

  InternalTick* tick_ = PlayerMainLoop::TickManager().CreateInternal();
  std::shared_ptr<std::vector<std::string>> fired_ = std::make_shared<std::vector<std::string>>();
};

struct OrderCase {
  const char* name;
  std::vector<std::pair<std::string, float>> timeouts;  // set in this order
  std::vector<std::string> expected;
};

class TimerOrderTest : public TimerTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(TimerOrderTest, FiresEarliestTargetFirstAndOlderTimerOnTies) {
  for (const auto& [name, delay] : GetParam().timeouts) tick_->SetTimeout(Record(name), delay);
  PassAfter(1.0);
  EXPECT_EQ(fired(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimerOrderTest,
    ::testing::Values(
        OrderCase{"ByTarget",
                  {{"late", 0.3f}, {"early", 0.1f}, {"middle", 0.2f}},
                  {"early", "middle", "late"}},
        OrderCase{"TiesByCreation",
                  {{"first", 0.2f}, {"second", 0.2f}, {"third", 0.2f}},
                  {"first", "second", "third"}},
        OrderCase{"ZeroDelayWithOthers", {{"later", 0.5f}, {"now", 0.0f}}, {"now", "later"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimerTest, TimerWaitsForItsTargetOnTheRealClock) {
  tick_->SetTimeout(Record("a"), 0.5f);
  PassAfter(0.4);
  EXPECT_THAT(fired(), IsEmpty());
  PassAfter(0.1);
  EXPECT_THAT(fired(), ElementsAre("a"));
  PassAfter(1.0);
  EXPECT_THAT(fired(), ElementsAre("a"));
}

TEST_F(TimerTest, ScaledTimerFollowsGameTimeReadAtFrameStart) {
  merolin::platform::Time::SetTimeScale(0.5f);
  tick_->SetTimeout(Record("scaled"), 1.0f, /*ignoreTimeScale=*/false);
  FrameAfter(1.0);  // game time 0.5
  EXPECT_THAT(fired(), IsEmpty());
  FrameAfter(1.0);  // game time 1.0
  EXPECT_THAT(fired(), ElementsAre("scaled"));
  merolin::platform::Time::SetTimeScale(1.0f);
}

TEST_F(TimerTest, ZeroTimeoutRunsInTheNextPassOnce) {
  tick_->SetTimeout(Record("a"), 0);
  Pass();
  Pass();
  EXPECT_THAT(fired(), ElementsAre("a"));
}

TEST_F(TimerTest, ZeroIntervalRunsEveryPassUntilCleared) {
  int id = tick_->SetInterval(Record("tick"), 0);
  Pass();
  Pass();
  Pass();
  EXPECT_TRUE(tick_->ClearInterval(id));
  Pass();
  EXPECT_EQ(fired().size(), 3u);
}

TEST_F(TimerTest, LateIntervalFiresOnceThenCountsFromWhenItFired) {
  tick_->SetInterval(Record("i"), 1.0f);
  PassAfter(3.5);  // three periods behind
  EXPECT_EQ(fired().size(), 1u);
  PassAfter(0.9);
  EXPECT_EQ(fired().size(), 1u);
  PassAfter(0.1);
  EXPECT_EQ(fired().size(), 2u);
}

TEST_F(TimerTest, IdsComeFromOneCounterSharedByAllLists) {
  InternalTick* other = PlayerMainLoop::TickManager().CreateInternal();
  int a = tick_->SetTimeout([] {}, 1);
  int b = other->SetInterval([] {}, 1);
  int c = ravix::Tick::SetTimeout([] {}, 1);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, b + 1);
  EXPECT_EQ(ravix::CallBackData::ID.load(), c + 1);
  other->ClearTimeout(b);
  ravix::Tick::ClearTimeout(c);
}

// Every state a cancelled timer can be in, and what ClearTimeout says.
struct CancelCase {
  const char* name;
  // Arranges the cancellation of `victim`, running passes through
  // `passAfter`; returns what ClearTimeout answered.
  std::function<bool(InternalTick&, std::function<void()> victim,
                     std::function<void(double)> passAfter)>
      cancel;
  bool expectedAnswer;
};

class TimerCancelTest : public TimerTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(TimerCancelTest, CancelledTimerNeverRunsAndOthersAreUntouched) {
  tick_->SetTimeout(Record("before"), 0.05f);
  bool answer =
      GetParam().cancel(*tick_, Record("victim"), [this](double seconds) { PassAfter(seconds); });
  tick_->SetTimeout(Record("after"), 0.05f);
  for (int i = 0; i < 3; ++i) PassAfter(0.5);
  EXPECT_EQ(answer, GetParam().expectedAnswer);
  auto all = fired();
  EXPECT_EQ(std::count(all.begin(), all.end(), "victim"), 0);
  EXPECT_EQ(std::count(all.begin(), all.end(), "before"), 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), "after"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    States, TimerCancelTest,
    ::testing::Values(
        CancelCase{"Armed",
                   [](InternalTick& tick, std::function<void()> victim, auto passAfter) {
                     int id = tick.SetTimeout(victim, 1.0f);
                     passAfter(0);  // moved into the list
                     return tick.ClearTimeout(id);
                   },
                   true},
        CancelCase{"StillQueued",
                   [](InternalTick& tick, std::function<void()> victim, auto) {
                     int id = tick.SetTimeout(victim, 0.0f);
                     return tick.ClearTimeout(id);
                   },
                   false},
        CancelCase{"IntervalStillQueued",
                   [](InternalTick& tick, std::function<void()> victim, auto) {
                     return tick.ClearInterval(tick.SetInterval(victim, 0.0f));
                   },
                   false},
        CancelCase{"FromEarlierCallbackInSamePass",
                   [](InternalTick& tick, std::function<void()> victim, auto passAfter) {
                     auto id = std::make_shared<int>(-1);
                     auto answer = std::make_shared<bool>(false);
                     tick.SetTimeout([&tick, id, answer] { *answer = tick.ClearTimeout(*id); },
                                     0.1f);
                     *id = tick.SetTimeout(victim, 0.2f);
                     passAfter(0.5);  // both due in this one pass
                     return *answer;
                   },
                   true},
        CancelCase{"ItselfFromItsOwnCallback",
                   [](InternalTick& tick, std::function<void()>, auto passAfter) {
                     auto id = std::make_shared<int>(-1);
                     auto answer = std::make_shared<bool>(true);
                     *id = tick.SetTimeout(
                         [&tick, id, answer] { *answer = tick.ClearTimeout(*id); }, 0.1f);
                     passAfter(0.5);
                     return *answer;
                   },
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimerTest, ClearingAFiredTimerAnswersFalse) {
  int id = tick_->SetTimeout(Record("a"), 0);
  Pass();
  EXPECT_FALSE(tick_->ClearTimeout(id));
  EXPECT_FALSE(tick_->ClearTimeout(id));
  EXPECT_THAT(fired(), ElementsAre("a"));
}

TEST_F(TimerTest, ClearingAnIdNotYetHandedOutLeavesItsFutureTimerAlone) {
  int future = ravix::CallBackData::ID.load();
  EXPECT_FALSE(tick_->ClearTimeout(future));
  EXPECT_EQ(tick_->SetTimeout(Record("future"), 0), future);
  Pass();
  EXPECT_THAT(fired(), ElementsAre("future"));
}

TEST_F(TimerTest, CancelledArmedTimerLeavesTheListAtTheNextPass) {
  int id = tick_->SetTimeout(Record("a"), 0.1f);
  Pass();
  ASSERT_EQ(tick_->ArmedCount(), 1u);
  tick_->ClearTimeout(id);
  PassAfter(0.2);
  EXPECT_EQ(tick_->ArmedCount(), 0u);
}

TEST_F(TimerTest, ThrowingTimerEndsThePassAfterResortingAndTheRestFireLater) {
  LogCapture log;
  tick_->SetInterval(Record("interval"), 0.1f);
  tick_->SetTimeout([] { throw std::runtime_error("boom"); }, 0.2f);
  tick_->SetTimeout(Record("last"), 0.3f);
  PassAfter(1.0);  // the interval fires and re-arms, then the throw ends the pass
  EXPECT_THAT(fired(), ElementsAre("interval"));
  EXPECT_TRUE(log.Contains(LogLevel::Error, "std::runtime_error: boom"));
  Pass();  // same instant: "last" is due, the re-armed interval is not
  EXPECT_THAT(fired(), ElementsAre("interval", "last"));
}

TEST_F(TimerTest, TimerSetByACallbackWaitsForTheNextPass) {
  tick_->SetTimeout(
      [this] {
        fired_->push_back("outer");
        tick_->SetTimeout(Record("inner"), 0);
      },
      0);
  Pass();
  EXPECT_THAT(fired(), ElementsAre("outer"));
  Pass();
  EXPECT_THAT(fired(), ElementsAre("outer", "inner"));
}

TEST_F(TimerTest, TimersHandedInFromOtherThreadsAllArrive) {
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  auto count = std::make_shared<int>(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, count] {
      for (int i = 0; i < kEach; ++i) tick_->SetTimeout([count] { ++*count; }, 0);
    });
  }
  for (auto& thread : threads) thread.join();
  Pass();
  EXPECT_EQ(*count, kThreads * kEach);
}

}  // namespace
