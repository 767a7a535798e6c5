#pragma once

#include "framework/player_main_loop.h"
#include "platform/runtime/component.h"

namespace ravix {

// Drives every timer list and update loop once per frame.
class MainLoopDriver final : public merolin::platform::Component {
 protected:
  void Update() override { PlayerMainLoop::Update(); }
};

}  // namespace ravix
