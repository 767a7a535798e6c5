/*
 * Opens Android's share sheet and brings its outcome back to the app's callback. ShareImpl builds
 * a receiver, which creates a helper on its own scene object and a proxy for Java to call. The
 * proxy's handler writes into a Reports object shared with the helper, which polls it in Update
 * and runs the callback. The mutex in Reports guards what both sides touch, and the helper marks
 * Reports dead before going away.
 */
#include "platform/android/native_share_android.h"

#include <exception>
#include <utility>

#include "platform/android/android_utils.h"
#include "platform/android/callback_support.h"
#include "platform/android/jni_call.h"
#include "platform/log/app_log.h"
#include "platform/runtime/runtime.h"

namespace merolin::platform::android {
namespace {

using ShareResult = INativeShare::ShareResult;

ShareResult FromRaw(std::int32_t raw) {
  switch (raw) {
    case 1:
      return ShareResult::Shared;
    case 2:
      return ShareResult::NotShared;
    default:
      return ShareResult::Unknown;
  }
}

jni::Class& NativeShareClass() {
  static jni::Class* m_native_impl = &jni::FindClass("com.vantel.nativeshare.NativeShare");
  return *m_native_impl;
}

}  // namespace

bool NSCallbackHelper::Reports::Report(std::int32_t resultRaw, const std::string& target) {
  const ShareResult reported = FromRaw(resultRaw);
  std::lock_guard hold(lock_);
  if (!alive_) return false;
  // A later report may name the target, or upgrade a cancelled chooser to a
  // share; it never takes a share back.
  if (result == ShareResult::Unknown) {
    result = reported;
    shareTarget = target;
  } else if (result == ShareResult::NotShared && reported == ShareResult::Shared) {
    // Example: code 2 with no target, then 1 with "a.b", gives Shared and "a.b"; a following 2
    // with "c.d" changes nothing.
    result = reported;
    shareTarget = target;
  } else if (reported == result && !target.empty()) {
    shareTarget = target;
  }
  resultReceived = true;
  return true;
}

bool NSCallbackHelper::Reports::HasManagedCallback() const {
  std::lock_guard hold(lock_);
  return alive_ && hasCallback_;
}

NSCallbackHelper& NSCallbackHelper::Create(INativeShare::ShareResultCallback callback) {
  return Runtime::Current()
      .CreateSceneObject("NSCallbackHelper")
      .AddComponent<NSCallbackHelper>(std::move(callback));
}

// The parameter has been moved from by the time Reports is built, so the null test reads the
// member, which is declared and hence initialized first.
NSCallbackHelper::NSCallbackHelper(INativeShare::ShareResultCallback callback)
    : callback(std::move(callback)),
      reports_(std::make_shared<Reports>(this->callback != nullptr)) {}

NSCallbackHelper::~NSCallbackHelper() { Silence(); }

void NSCallbackHelper::Silence() {
  // Taking the lock lets a Report in progress finish; one that starts later returns false.
  std::lock_guard hold(reports_->lock_);
  reports_->alive_ = false;
}

void NSCallbackHelper::Abandon() {
  Silence();
  sceneObject().runtime().Destroy(sceneObject());
}

void NSCallbackHelper::OnApplicationFocus(bool focused) {
  if (focused) focusFrame_ = sceneObject().runtime().frameCount();
}

void NSCallbackHelper::Update() {
  ShareResult result;
  std::string shareTarget;
  {
    std::lock_guard hold(reports_->lock_);
    // Back from the sheet: a report still on its way gets one frame.
    if (focusFrame_ && sceneObject().runtime().frameCount() > *focusFrame_ + 1) {
      // With focus regained at frame 100, frame 101 still waits; frame 102 counts as received and
      // delivers the result as it stands.
      reports_->resultReceived = true;
    }
    if (!reports_->resultReceived) return;
    reports_->resultReceived = false;
    result = reports_->result;
    shareTarget = reports_->shareTarget;
  }
  // The lock must be released by now, since Silence takes the same non-recursive mutex. The
  // callback then runs on the local copies without holding it.
  Abandon();
  try {
    if (callback) callback(result, shareTarget);
  } catch (const std::exception& error) {
    AppLog::Exception(error);
  }
}

// The handler captures the shared Reports, not the helper, so a call from Java after the helper's
// destruction still has an object to ask. callbackHelper is declared before proxy_ because the
// capture reads it.
NSShareResultCallbackAndroid::NSShareResultCallbackAndroid(
    INativeShare::ShareResultCallback callback)
    : callbackHelper(&NSCallbackHelper::Create(std::move(callback))),
      proxy_("com.vantel.nativeshare.NativeShareResultReceiver",
             [reports = callbackHelper.Get()->reports()](
                 std::string_view method, const std::vector<jni::Value>& args) -> jni::Value {
               if (method == "HasManagedCallback") return reports->HasManagedCallback();
               if (method == "OnShareCompleted" &&
                   !reports->Report(IntArgument(args, 0), TextArgument(args, 1))) {
                 AppLog::Warning("NSCallbackHelper is destroyed!");
               }
               return {};
             }) {}

void NSShareResultCallbackAndroid::Abandon() {
  if (NSCallbackHelper* helper = callbackHelper.Get()) helper->Abandon();
}

INativeShare& PlatformAndroidShareImpl::Clear() {
  emailRecipients.clear();
  targetPackages.clear();
  targetClasses.clear();
  return AbstractNative::Clear();
}

void PlatformAndroidShareImpl::ShareImpl() {
  // A title or recipients alone do not count as content. Returning here creates no helper, so the
  // callback is not run.
  if (files.empty() && subject.empty() && text.empty() && url.empty()) {
    AppLog::Warning("Share Error: attempting to share nothing!");
    return;
  }
  receiver_ = std::make_unique<NSShareResultCallbackAndroid>(callback);
  try {
    jni::CallStatic<void>(
        NativeShareClass(), "Share",
        jni::Object<"android.content.Context">(AndroidUtils::Context()),
        receiver_->proxy().As<"com.vantel.nativeshare.NativeShareResultReceiver">(), targetPackages,
        targetClasses, files, mimes, emailRecipients, subject, CombineURLWithText(), title);
  } catch (...) {
    // Without this the helper would stay in the scene and deliver Unknown after the app next
    // regains focus.
    receiver_->Abandon();
    throw;
  }
}

}  // namespace merolin::platform::android
