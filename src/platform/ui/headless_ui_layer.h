#pragma once

#include <cstdio>
#include <memory>

#include "platform/ui/ui_layer.h"

namespace merolin::platform {

class ConsoleStream;

// The UI of the headless player. Layouts are plain state; a progress bar is
// drawn as one line on `terminal` while its layout is visible, and only when
// that really is a terminal: in a pipe or a log file the redraws would be
// noise. On stderr the bar shares the log's console, so log lines pass it
// without tearing it. Buttons are pressed through UiLayer::PressButton.
class HeadlessUiLayer final : public UiLayer {
 public:
  explicit HeadlessUiLayer(std::FILE* terminal = stderr);

  // A shown layout waits for one of its buttons: in the headless player only
  // a control line presses it, so once the input has ended nothing will.
  bool awaitingPress() const { return *awaitingPress_ > 0; }

 protected:
  UiLayout& LoadImpl(std::string_view name, SceneObject& object, SceneObject& parent) override;

 private:
  std::shared_ptr<ConsoleStream> terminal_;  // null: the bar is not drawn
  // Layouts may outlive the layer; they count themselves here while shown.
  std::shared_ptr<int> awaitingPress_ = std::make_shared<int>(0);
};

}  // namespace merolin::platform
