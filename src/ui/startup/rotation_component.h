#pragma once

#include "platform/runtime/component.h"
#include "platform/ui/ui_layout.h"

namespace merolin::ui {

// Turns a spinner clockwise at a steady rate of game time.
class RotationComponent final : public platform::Component {
 public:
  static constexpr float kDegreesPerSecond = 100;

  explicit RotationComponent(platform::Spinner& trans) : trans(trans) {}

  platform::Spinner& trans;

 protected:
  void Update() override;
};

}  // namespace merolin::ui
