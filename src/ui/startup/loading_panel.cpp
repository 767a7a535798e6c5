#include "ui/startup/loading_panel.h"

#include "platform/runtime/time.h"

namespace merolin::ui {

void LoadingPanel::Update() {
  if (!Progress) return;
  float target = Progress() / 100;
  if (slider.value() < target) slider.SetValue(slider.value() + platform::Time::DeltaTime());
}

}  // namespace merolin::ui
