#pragma once

#include "platform/ui/native_popup.h"

namespace merolin::platform::jni {
class Class;
}

namespace merolin::platform::android {

// The app's native confirmation dialog. The choice comes back through a
// proxy of the dialog's callback, posted to the main thread; only the first
// choice of a dialog counts. A Java exception reaches the caller.
class PlatformAndroidNativePopupImpl final : public INativePopup {
 public:
  void ShowConfirm(const std::string& title, const std::string& message, const std::string& yes,
                   const std::string& no,
                   std::function<void(ComfirmResult)> onButtonClick) override;

 private:
  jni::Class* nativePopup_ = nullptr;
};

}  // namespace merolin::platform::android
