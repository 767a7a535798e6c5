#pragma once

#include "framework/async/task.h"

namespace merolin::services {

// The platform's microphone permission, where the platform asks the user for
// it. Main thread.
class IMicrophonePermission {
 public:
  virtual ~IMicrophonePermission() = default;

  virtual bool IsGranted() = 0;
  // Asks the user (the platform decides whether a dialog shows) and yields
  // whether the permission was granted.
  virtual ravix::Task<bool> Request() = 0;
};

}  // namespace merolin::services
