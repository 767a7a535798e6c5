/*
 * Lowers the spinner's angle in proportion to the frame time, whatever the frame rate.
 */
#include "ui/startup/rotation_component.h"

#include "platform/runtime/time.h"

namespace merolin::ui {

void RotationComponent::Update() {
  trans.SetAngle(trans.angle() - kDegreesPerSecond * platform::Time::DeltaTime());
}

}  // namespace merolin::ui
