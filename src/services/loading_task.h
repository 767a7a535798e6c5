#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace merolin::services {

// One weighted step of the loading bar.
struct TaskClip {
  std::string name;  // for logs only
  float taskDuration = 1;
  std::int32_t progress = 0;  // percent; read clamped to 0..100

  std::int32_t ClampedProgress() const {
    return progress < 0 ? 0 : progress > 100 ? 100 : progress;
  }
};

// Where a long job hands its steps to be shown; `complete`: the caller
// declares the whole job finished with this step.
using LoadingTaskSink = std::function<void(std::shared_ptr<TaskClip> task, bool complete)>;

}  // namespace merolin::services
