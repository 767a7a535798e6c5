#pragma once

#include <cstdio>

#include "platform/ui/ui_layer.h"

namespace merolin::platform {

// The UI of the headless player. Layouts are plain state; a progress bar is
// drawn as one line on `terminal` while its layout is visible, and only when
// that really is a terminal: in a pipe or a log file the redraws would be
// noise. Buttons are pressed through UiLayer::PressButton.
class HeadlessUiLayer final : public UiLayer {
 public:
  explicit HeadlessUiLayer(std::FILE* terminal = stderr);

 protected:
  UiLayout& LoadImpl(std::string_view name, SceneObject& object, SceneObject& parent) override;

 private:
  std::FILE* terminal_;
  bool isTerminal_;
};

}  // namespace merolin::platform
