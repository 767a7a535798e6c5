#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/android/jni_proxy.h"
#include "platform/android/jni_refs.h"
#include "platform/runtime/component.h"
#include "services/push.h"

namespace merolin::platform::android {

// Push registration through the app's push library. Its callbacks arrive on
// Android's threads and raise the events on the main thread; an event unset
// by then is skipped. One per process. Main thread.
class PlatformAndroidPush final : public services::IPush {
 public:
  // Hands the library the callback. Throws JavaException without the library.
  PlatformAndroidPush();
  ~PlatformAndroidPush() override;

  // Registers the device, then delivers the push that launched the app, if
  // any, and watches focus for later ones.
  void Register() override;
  std::string GetData() override;
  std::int32_t GetPlatform() override;

 private:
  struct Link;
  std::shared_ptr<Link> link_;
  jni::Proxy callback_;
  jni::GlobalRef pushInstance_;
};

// Polls the push library for a waiting push whenever the app regains focus:
// a notification opened while the app ran. Lives on the shared PlatformUtils
// object.
class PushOnApplicationFocus final : public Component {
 public:
  // Adds the watcher on the first call only, then delivers a waiting push
  // (through `pushImpl`'s OnReceived, which must be set) at once.
  static void Attach(services::IPush& pushImpl);

 protected:
  void OnApplicationFocus(bool focused) override;

 private:
  services::IPush* pushImpl_ = nullptr;
};

}  // namespace merolin::platform::android
