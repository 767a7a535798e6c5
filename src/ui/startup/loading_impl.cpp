/*
 * Drives a progress bar from a list of weighted tasks and decides when the loading screen may go
 * away. Init loads the layout and gives the panel a callback to GetProgress; the panel pulls that
 * target when it updates and moves the slider, while Hide only watches the slider. Init has to
 * come first, since the other screen methods reach the layout through Layout, which throws until
 * then.
 */
#include "ui/startup/loading_impl.h"

#include <stdexcept>

#include "framework/async/delay.h"
#include "platform/log/app_log.h"
#include "platform/runtime/main_thread.h"
#include "ui/startup/startup_layout.h"

namespace merolin::ui {
namespace {

constexpr float kHiddenAt = 0.95f;
constexpr int kHidePollMilliseconds = 100;
// Percent shown before any task has reported.
constexpr float kIdleProgress = 10;

}  // namespace

void LoadingImpl::Init(platform::SceneObject* uiCanvas) {
  MEROLIN_ASSERT_MAIN_THREAD();
  auto& layout = LoadStartupLayout("LoadingPanel", uiCanvas);
  auto& slider = Require(layout, layout.FindProgressBar("slider"), "slider");
  panel = &layout.sceneObject().AddComponent<LoadingPanel>(slider);
  // The loading screen is a service of the process; its panel never outlives it.
  panel->Progress = [this] { return GetProgress(); };
  slider.SetValue(0);
  // Set only after Require has found the slider, so an Init that throws there leaves Layout
  // refusing use.
  gameObject = &layout;
  layout.SetVisible(false);
}

void LoadingImpl::Show() {
  MEROLIN_ASSERT_MAIN_THREAD();
  tasks.clear();
  Layout().SetVisible(true);
  panel->slider.SetValue(0);
}

void LoadingImpl::AddTask(std::shared_ptr<TaskClip> task, bool complete) {
  MEROLIN_ASSERT_MAIN_THREAD();
  if (task) tasks.push_back(std::move(task));
  // The task is already in the list here, so one that comes after completion still shifts the
  // average, though its flag is refused.
  if (this->complete) {
    platform::AppLog::Error("Bug 不应该结束两次.");
    return;
  }
  this->complete = complete;
}

void LoadingImpl::ShowFailure(const std::string& reason) {
  MEROLIN_ASSERT_MAIN_THREAD();
  auto& layout = Layout();
  if (auto* status = layout.FindLabel("status"))
    status->SetText("The app could not start: " + reason);
  layout.SetVisible(true);
}

void LoadingImpl::QHide() { Layout().SetVisible(false); }

ravix::Task<void> LoadingImpl::Hide() {
  auto& layout = Layout();
  // The slider trails the target, so declared completion alone does not end the wait: the weighted
  // progress must also pass about 93.4, as 93.4 * 0.9 + 11 is just over 95.
  while (panel->slider.value() < kHiddenAt) {
    auto poll = ravix::Delay(kHidePollMilliseconds);
    co_await poll;
  }
  layout.SetVisible(false);
}

float LoadingImpl::GetProgress() const {
  if (tasks.empty()) return kIdleProgress;
  float total = 0;
  for (const auto& task : tasks) total += task->taskDuration;
  if (total == 0) {
    platform::AppLog::Error("Total总进度不能为0");
    return kIdleProgress;
  }
  float weighted = 0;
  for (const auto& task : tasks) {
    // Weights 10 and 30 at progress 100 and 50 give 25 + 37.5 = 62.5, which is returned as 67.25
    // once complete and as 39.125 before.
    weighted += task->taskDuration / total * static_cast<float>(task->ClampedProgress());
  }
  // Until completion is declared the work counts half, so the bar cannot
  // reach the point where Hide lets go.
  return complete ? weighted * 0.9f + 11 : weighted * 0.9f * 0.5f + 11;
}

platform::UiLayout& LoadingImpl::Layout() const {
  if (!gameObject) throw std::logic_error("the loading screen is used before Init");
  return *gameObject;
}

}  // namespace merolin::ui
