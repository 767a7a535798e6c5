#include "platform/gtk/desktop_microphone_permission.h"

#include "platform/audio/microphone.h"

namespace merolin::platform {
namespace {

// A short open at a rate every capture device takes.
constexpr int kProbeFrequency = 16000;
constexpr int kProbeMilliseconds = 100;

}  // namespace

bool DesktopMicrophonePermission::IsGranted() {
  auto& microphone = Microphone::Instance();
  if (microphone.IsRecording()) return true;
  if (!granted_ && microphone.HasDevice()) {
    granted_ = microphone.StartRecording(kProbeFrequency, kProbeMilliseconds);
    if (granted_) microphone.StopRecording();
  }
  return granted_;
}

}  // namespace merolin::platform
