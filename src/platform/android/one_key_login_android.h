#pragma once

#include <memory>

#include "platform/android/jni_proxy.h"
#include "platform/android/jni_refs.h"
#include "services/one_key_login.h"

namespace merolin::platform::android {

// One-click login over the carrier SDK's Android object, made once with the
// service. Without that object (the class is missing) a login fails. The
// SDK gets the running activity, AndroidUtils::Context().
class AndroidOneKeyLoginService : public services::IOneKeyLoginService {
 public:
  AndroidOneKeyLoginService();
  ~AndroidOneKeyLoginService() override;

  bool CanLogin() override;
  // The SDK warms up inside GetToken on Android.
  void Warmup() override {}
  void GetToken() override;

  // Receives the SDK's outcome on its thread and raises the service's event
  // for it on the main thread.
  class AndroidJavaCallBack {
   public:
    explicit AndroidJavaCallBack(AndroidOneKeyLoginService& service);
    const jni::Proxy& proxy() const { return proxy_; }

   private:
    jni::Proxy proxy_;
  };

 private:
  jni::GlobalRef oneKeyLoginImpl;
  std::unique_ptr<AndroidJavaCallBack> classBack;
  // Posted work finds the service gone instead of a dangling one.
  std::shared_ptr<AndroidOneKeyLoginService*> alive_;
};

}  // namespace merolin::platform::android
