#pragma once

#include <functional>

namespace merolin::services {

// The platform's microphone permission, where the platform asks the user for
// it. Main thread.
class IMicrophonePermission {
 public:
  virtual ~IMicrophonePermission() = default;

  virtual bool IsGranted() = 0;
  // Asks the user (the platform decides whether a dialog shows); `done` runs
  // once, on the main thread, with whether the permission was granted.
  virtual void Request(std::function<void(bool granted)> done) = 0;
};

}  // namespace merolin::services
