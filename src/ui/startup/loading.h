#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/async/task.h"
#include "platform/runtime/scene_object.h"
#include "services/loading_task.h"

namespace merolin::ui {

using services::TaskClip;

// The loading screen: a progress bar fed by weighted tasks.
class ILoading {
 public:
  virtual ~ILoading() = default;
  // `complete`: the caller declares the whole job finished with this task.
  virtual void AddTask(std::shared_ptr<TaskClip> task, bool complete) = 0;
  virtual void Show() = 0;
  // Ends once the bar has reached 95 percent and the screen is hidden.
  virtual ravix::Task<void> Hide() = 0;
  virtual void QHide() = 0;
  virtual void Init(platform::SceneObject* uiCanvas) = 0;
  // The start-up stopped: the screen stays up and says why.
  virtual void ShowFailure(const std::string& reason) = 0;
};

}  // namespace merolin::ui
