#pragma once

namespace merolin::app::android {

// The registrations of the Android services, one routine per module. Each
// binds its interfaces in the service registry; they bind different ones, so
// their order does not matter. Main thread, before Main starts. The start-up
// screens have theirs in ui::AgreePrivacyService.
struct SettingServices {
  static void Init();
};
struct ShareService {
  static void Init();
};
struct WxService {
  static void Init();
};
struct PushService {
  static void Init();
};
struct OneKeyLoginService {
  static void Init();
};
struct NativeService {
  static void Init();
};
// The device, its display, launch picture, advertising id and microphone
// permission.
struct DeviceService {
  static void Init();
};

// Every routine above, when the app runs as Android; nothing otherwise.
// Returns whether they ran.
bool InitWhenAndroid();

}  // namespace merolin::app::android
