/*
 * Checks that the desktop's microphone permission is decided by trying to open a capture device.
 * One permission object is taken from no device, through one that refuses, to one that opens, and
 * the order matters because the later answers rest on the earlier ones. The device is set on the
 * process-wide Microphone, which the fixture clears at the end.
 */
#include "platform/gtk/desktop_microphone_permission.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/audio/microphone.h"
#include "platform/runtime/runtime.h"
#include "support/manual_capture_device.h"

namespace {

using merolin::platform::DesktopMicrophonePermission;
using merolin::platform::Microphone;

class DesktopMicrophonePermissionTest : public ::testing::Test {
 protected:
  ~DesktopMicrophonePermissionTest() override { Microphone::Instance().SetDevice(nullptr); }
  merolin::platform::Runtime runtime_;
};

// Granted is what opening a capture device says; once one has opened, the
// answer stands without opening it again, and a device in use is granted.
TEST_F(DesktopMicrophonePermissionTest, GrantedWhenACaptureDeviceOpens) {
  DesktopMicrophonePermission permission;
  Microphone::Instance().SetDevice(nullptr);
  EXPECT_FALSE(permission.IsGranted()) << "no device";

  auto& device = merolin::testing::UseManualCapture();
  device.refuse = true;
  std::optional<bool> answered;
  permission.Request([&](bool granted) { answered = granted; });
  // The callback has to run before Request returns; an optional still empty would not equal false.
  EXPECT_EQ(answered, false) << "a device that does not open";

  device.refuse = false;
  permission.Request([&](bool granted) { answered = granted; });
  EXPECT_EQ(answered, true);
  EXPECT_FALSE(Microphone::Instance().IsRecording()) << "the probe closes what it opened";

  device.refuse = true;
  EXPECT_TRUE(permission.IsGranted()) << "asked again";

  device.refuse = false;
  ASSERT_TRUE(Microphone::Instance().StartRecording(16000, 100));
  // A new object remembers no earlier grant.
  EXPECT_TRUE(DesktopMicrophonePermission().IsGranted()) << "a device in use";
  Microphone::Instance().StopRecording();
}

}  // namespace
