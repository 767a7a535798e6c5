#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/async/task.h"
#include "platform/runtime/scene_object.h"

namespace merolin::ui {

// One weighted step of the loading bar.
struct TaskClip {
  std::string name;  // for logs only
  float taskDuration = 1;
  std::int32_t progress = 0;  // percent; read clamped to 0..100

  std::int32_t ClampedProgress() const {
    return progress < 0 ? 0 : progress > 100 ? 100 : progress;
  }
};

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
