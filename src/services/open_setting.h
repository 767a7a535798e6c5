#pragma once

namespace merolin::services {

// Which of the app's settings pages to open.
enum class SettingType {
  Push = 0,   // the app's notification settings
  Other = 1,  // the app's permission settings
};

// The system settings pages of the app, and whether it may post
// notifications. Main thread.
class IOpenSetting {
 public:
  virtual ~IOpenSetting() = default;

  // Opens the page and returns at once; a type with no page does nothing.
  virtual void Open(SettingType type) = 0;
  virtual bool HasPushPermission() = 0;
};

}  // namespace merolin::services
