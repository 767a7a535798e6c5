#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/android/jni_proxy.h"
#include "platform/runtime/component.h"
#include "platform/runtime/weak_ref.h"
#include "platform/share/abstract_native.h"

namespace merolin::platform::android {

// Delivers one share's result on the main thread, exactly once, then goes
// with its scene object ("NSCallbackHelper", one per share). Android may
// report several times (the chooser, then the target) or not at all: when
// the app regains focus without a report, the result one frame later is
// whatever arrived, Unknown if nothing did.
class NSCallbackHelper : public Component {
 public:
  // What Android's thread hands over; the helper reads it each frame.
  class Reports {
   public:
    explicit Reports(bool hasCallback) : hasCallback_(hasCallback) {}
    // Merges a report; false once the helper is gone.
    bool Report(std::int32_t resultRaw, const std::string& shareTarget);
    bool HasManagedCallback() const;

   private:
    friend class NSCallbackHelper;
    mutable std::mutex lock_;
    bool alive_ = true;
    const bool hasCallback_;
    INativeShare::ShareResult result = INativeShare::ShareResult::Unknown;
    std::string shareTarget;
    bool resultReceived = false;
  };

  // Made on a scene object of its own in the current runtime.
  static NSCallbackHelper& Create(INativeShare::ShareResultCallback callback);

  explicit NSCallbackHelper(INativeShare::ShareResultCallback callback);
  ~NSCallbackHelper() override;

  const std::shared_ptr<Reports>& reports() const { return reports_; }
  // Gone without delivering (the share never reached Android).
  void Abandon();

 protected:
  void Update() override;
  void OnApplicationFocus(bool focused) override;

 private:
  INativeShare::ShareResultCallback callback;
  // Reports from now on find the helper gone.
  void Silence();

  std::shared_ptr<Reports> reports_;
  std::optional<std::uint64_t> focusFrame_;
};

// The receiver Android reports a share's result to, on its own thread.
class NSShareResultCallbackAndroid {
 public:
  explicit NSShareResultCallbackAndroid(INativeShare::ShareResultCallback callback);

  const jni::Proxy& proxy() const { return proxy_; }
  // The share did not reach Android: its helper goes without a result.
  void Abandon();

 private:
  WeakRef<NSCallbackHelper> callbackHelper;
  jni::Proxy proxy_;
};

// The system share sheet through the app's share helper class, over the
// running activity (AndroidUtils::Context()).
class PlatformAndroidShareImpl : public AbstractNative {
 public:
  INativeShare& Clear() override;

 protected:
  void ShareImpl() override;

 private:
  // Never filled by the shell: Android offers every target.
  std::vector<std::string> emailRecipients;
  std::vector<std::string> targetPackages;
  std::vector<std::string> targetClasses;
  std::unique_ptr<NSShareResultCallbackAndroid> receiver_;
};

}  // namespace merolin::platform::android
