#include "ui/startup/loading_panel.h"

#include <cmath>
#include <string>

#include "platform/log/app_log.h"
#include "platform/runtime/time.h"

namespace merolin::ui {

void LoadingPanel::Update() {
  if (!Progress) return;
  float target = Progress() / 100;
  if (slider.value() >= target) return;
  auto tenths = [this] { return static_cast<int>(slider.value() * 10); };
  int before = tenths();
  slider.SetValue(slider.value() + platform::Time::DeltaTime());
  // Each tenth passed is logged, so a run shows how the start-up climbed.
  if (tenths() != before) {
    platform::AppLog::Debug("loading bar " + std::to_string(std::lround(slider.value() * 100)) +
                            "% towards " + std::to_string(std::lround(target * 100)) + "%");
  }
}

}  // namespace merolin::ui
