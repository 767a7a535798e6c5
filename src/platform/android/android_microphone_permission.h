#pragma once

#include <functional>
#include <string>

#include "services/microphone_permission.h"

namespace merolin::platform::android {

// The microphone permission through Android's runtime permissions. The app's
// permission utilities ask the user and answer through a callback of the
// shell's own (org.merolin.shell.PermissionCallback).
class PermissionHelper final : public services::IMicrophonePermission {
 public:
  static constexpr char kRecordAudio[] = "android.permission.RECORD_AUDIO";

  bool IsGranted() override;
  // Asks only while not granted; `done` then gets whether it is granted now,
  // which is also kept in microphonePermission().
  void Request(std::function<void(bool granted)> done) override;

  // Whether `permission` is granted: at once when it already is, otherwise
  // once the user answered (denied and denied for good both give false). A
  // Java exception reaches the caller, and `done` then never runs.
  static void RequestAndroidUserPermission(const std::string& permission,
                                           std::function<void(bool granted)> done);
  static bool IsGranted(const std::string& permission);

  // The outcome of the last microphone request.
  static bool microphonePermission() { return microphonePermission_; }

 private:
  static inline bool microphonePermission_ = false;
};

}  // namespace merolin::platform::android
