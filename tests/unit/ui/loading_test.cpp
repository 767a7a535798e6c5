#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/log/app_log.h"
#include "support/runtime_fixture.h"
#include "ui/startup/loading_impl.h"

namespace {

using merolin::platform::LogCapture;
using merolin::platform::LogLevel;
using merolin::platform::ProgressBar;
using merolin::ui::LoadingImpl;
using merolin::ui::TaskClip;

constexpr const char* kZeroTotal = "Total总进度不能为0";
constexpr const char* kTwice = "Bug 不应该结束两次.";

std::shared_ptr<TaskClip> Clip(float weight, std::int32_t progress) {
  auto clip = std::make_shared<TaskClip>();
  clip->taskDuration = weight;
  clip->progress = progress;
  return clip;
}

struct ProgressCase {
  const char* what;
  std::vector<std::pair<float, std::int32_t>> tasks;  // weight, percent
  bool complete;                                      // declared with the last task
  float expected;
  bool zeroTotal = false;
};

TEST(LoadingProgressTest, WeighsTasksAndCountsThemHalfUntilCompletion) {
  const ProgressCase cases[] = {
      {"no tasks", {}, false, 10},
      {"zero total weight", {{0, 50}, {0, 100}}, true, 10, true},
      {"unfinished", {{10, 100}, {30, 0}}, false, 22.25f},
      {"completed", {{10, 100}, {30, 0}}, true, 33.5f},
      {"all done", {{10, 100}, {30, 100}}, true, 101},
      {"percent clamped", {{1, 150}, {1, -20}}, true, 56},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    LoadingImpl loading;
    for (std::size_t i = 0; i < c.tasks.size(); ++i) {
      bool last = i + 1 == c.tasks.size();
      loading.AddTask(Clip(c.tasks[i].first, c.tasks[i].second), last && c.complete);
    }
    EXPECT_FLOAT_EQ(loading.GetProgress(), c.expected);
    EXPECT_EQ(log.Contains(LogLevel::Error, kZeroTotal), c.zeroTotal);
  }
}

class LoadingTest : public merolin::testing::RuntimeTest {
 protected:
  LoadingTest() {
    loading_.Init(&canvas_);
    loading_.Show();
  }

  ProgressBar& bar() { return *loading_.layout()->FindProgressBar("slider"); }
  void Frames(int count, double step) {
    for (int i = 0; i < count; ++i) FrameAfter(step);
  }

  merolin::platform::SceneObject& canvas_ = runtime_.CreateSceneObject("Canvas");
  LoadingImpl loading_;
};

TEST_F(LoadingTest, InitLoadsTheLayoutHiddenAndShowAndQHideToggleIt) {
  LoadingImpl fresh;
  fresh.Init(&canvas_);
  EXPECT_EQ(fresh.layout()->name(), "LoadingPanel");
  EXPECT_FALSE(fresh.layout()->visible());
  fresh.Show();
  EXPECT_TRUE(fresh.layout()->visible());
  fresh.QHide();
  EXPECT_FALSE(fresh.layout()->visible());
}

TEST_F(LoadingTest, CompletionIsFinalAndDeclaringItAgainIsLogged) {
  LogCapture log;
  loading_.AddTask(Clip(1, 0), true);
  loading_.AddTask(Clip(1, 100), true);
  EXPECT_EQ(log.Count(LogLevel::Error, kTwice), 1u);
  EXPECT_FLOAT_EQ(loading_.GetProgress(), 56);

  // Show starts a new list, but the completion stays declared.
  loading_.Show();
  EXPECT_FLOAT_EQ(loading_.GetProgress(), 10);
  loading_.AddTask(Clip(1, 50), false);
  EXPECT_EQ(log.Count(LogLevel::Error, kTwice), 2u);
  EXPECT_FLOAT_EQ(loading_.GetProgress(), 56);
}

TEST_F(LoadingTest, BarClimbsOneBarPerSecondTowardsTheTargetAndNeverBack) {
  Frames(3, 0.05);
  EXPECT_FLOAT_EQ(bar().value(), 0.10f);  // no tasks: 10 percent, reached and held

  auto task = Clip(1, 100);
  loading_.AddTask(task, false);  // 56 percent until completion
  FrameAfter(0.2);
  EXPECT_FLOAT_EQ(bar().value(), 0.30f);
  Frames(10, 0.1);
  EXPECT_GE(bar().value(), 0.56f);
  EXPECT_LT(bar().value(), 0.66f);
  float reached = bar().value();

  task->progress = 0;
  Frames(10, 0.1);
  EXPECT_FLOAT_EQ(bar().value(), reached);

  task->progress = 100;
  loading_.AddTask(nullptr, true);
  FrameAfter(0.25);
  EXPECT_FLOAT_EQ(bar().value(), reached + 0.25f);
  Frames(10, 0.25);
  EXPECT_EQ(bar().value(), 1.0f);
}

TEST_F(LoadingTest, HideEndsOnlyOnceTheBarHasReached95Percent) {
  loading_.AddTask(Clip(1, 100), false);
  auto hide = loading_.Hide();
  Frames(100, 0.1);
  EXPECT_FALSE(hide.IsCompleted());
  EXPECT_TRUE(loading_.layout()->visible());

  loading_.AddTask(nullptr, true);
  for (int i = 0; i < 20 && !hide.IsCompleted(); ++i) FrameAfter(0.05);
  ASSERT_TRUE(hide.IsCompleted());
  EXPECT_GE(bar().value(), 0.95f);
  EXPECT_FALSE(loading_.layout()->visible());
  hide.Result();
}

TEST_F(LoadingTest, SpinnerTurnsBackwardsAtAHundredDegreesPerSecond) {
  auto& spinner = *loading_.layout()->spinners().at(0);
  FrameAfter(0.5);
  EXPECT_FLOAT_EQ(spinner.angle(), 310);
  FrameAfter(1.0);
  EXPECT_FLOAT_EQ(spinner.angle(), 210);
}

}  // namespace
