#pragma once

#include <memory>
#include <vector>

#include "ui/startup/loading.h"
#include "ui/startup/loading_panel.h"

namespace merolin::ui {

// The loading screen of the start-up. Unfinished work shows between 11 and
// 56 percent; only a declared completion lets the bar rise to the 95 percent
// at which Hide lets go. Main thread only.
class LoadingImpl final : public ILoading {
 public:
  // `task` may be null to only declare completion. Once completion was
  // declared the flag is final: a later call is a bug of the caller, logged.
  void AddTask(std::shared_ptr<TaskClip> task, bool complete) override;
  // Starts a new task list and the bar from 0; a declared completion stays.
  void Show() override;
  // Polls the bar every 100 ms and hides the screen once it has reached 0.95.
  ravix::Task<void> Hide() override;
  void QHide() override;
  // Loads the "LoadingPanel" layout under `uiCanvas`, hidden.
  void Init(platform::SceneObject* uiCanvas) override;
  // Shown in the layout's "status" label, when it has one.
  void ShowFailure(const std::string& reason) override;

  // The bar's target, in percent.
  float GetProgress() const;

  // The loaded layout; null before Init.
  platform::UiLayout* layout() const { return gameObject; }

 private:
  platform::UiLayout& Layout() const;

  platform::UiLayout* gameObject = nullptr;
  LoadingPanel* panel = nullptr;
  std::vector<std::shared_ptr<TaskClip>> tasks;
  bool complete = false;
};

}  // namespace merolin::ui
