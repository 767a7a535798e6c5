#pragma once

#include <functional>

#include "services/microphone_permission.h"

namespace merolin::platform {

// The desktop asks its user nothing: the microphone is granted once a
// capture device has opened, and asked before that, it tries one.
class DesktopMicrophonePermission final : public services::IMicrophonePermission {
 public:
  bool IsGranted() override;
  void Request(std::function<void(bool granted)> done) override { done(IsGranted()); }

 private:
  bool granted_ = false;
};

}  // namespace merolin::platform
