#pragma once

#include "framework/async/task.h"

namespace merolin::speech {

// The microphone permission as the recording handlers see it. Main thread.
class PermissionHelper {
 public:
  // Asks for the permission where the platform registered a way to (see
  // services::IMicrophonePermission) and it is not granted yet; with none,
  // the permission counts as granted when there is a capture device. Yields
  // the outcome, also kept in `microphonePermission`.
  static ravix::Task<bool> RequestMicrophontPermission();

  static bool microphonePermission;
};

}  // namespace merolin::speech
