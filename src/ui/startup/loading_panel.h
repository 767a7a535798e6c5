#pragma once

#include <functional>

#include "platform/runtime/component.h"
#include "platform/ui/ui_layout.h"

namespace merolin::ui {

// Moves the loading bar towards the target at one full bar per second. It
// never moves back, so a target that drops (a new task list) leaves the bar
// where it is; it may pass the target by less than one frame's step.
class LoadingPanel final : public platform::Component {
 public:
  explicit LoadingPanel(platform::ProgressBar& slider) : slider(slider) {}

  platform::ProgressBar& slider;
  // The target in percent; the bar rests while unset.
  std::function<float()> Progress;

 protected:
  void Update() override;
};

}  // namespace merolin::ui
