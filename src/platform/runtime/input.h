#pragma once

namespace merolin::platform {

enum class KeyCode { Escape };

// Keys as the frame sees them: a release reported during one frame is seen
// by every component throughout the next one. Main thread only.
class Input {
 public:
  static bool GetKeyUp(KeyCode key);
  static void ReleaseKey(KeyCode key);
  // Called by the runtime at the start of every frame.
  static void BeginFrame();
};

}  // namespace merolin::platform
