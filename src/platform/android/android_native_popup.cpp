/*
 * Shows a two-button Android dialog and brings the pressed button back to C++. ShowConfirm wraps
 * the caller's function in a one-shot proxy, hands it to the Java popup class together with the
 * texts, and returns without waiting for the user. The proxy's handler turns the reported number
 * into a ComfirmResult and leaves the call of the function to the work it returns.
 */
#include "platform/android/android_native_popup.h"

#include <cstdint>
#include <utility>

#include "platform/android/android_utils.h"
#include "platform/android/jni_call.h"
#include "platform/android/one_shot_proxy.h"
#include "platform/runtime/main_thread.h"

namespace merolin::platform::android {
namespace {

constexpr char kPopupCallBack[] = "com.vantel.nativepopup.PopupCallBack";

// The dialog's callback: the pressed button, copied on Android's thread.
OneShotProxy NativePopupProxy(std::function<void(ComfirmResult)> onComfirmResult) {
  return OneShotProxy(
      kPopupCallBack,
      [callback = std::move(onComfirmResult)](
          std::string_view method, const std::vector<jni::Value>& args) -> std::function<void()> {
        // The emptiness test comes first because args[0] must exist before it is read; an argument
        // of another type gives null and is ignored below.
        const auto* result = args.empty() ? nullptr : std::get_if<std::int32_t>(&args[0]);
        if (method != "onComfirmResult" || result == nullptr) return {};
        // The number is taken over unchanged, so the values of ComfirmResult have to match those
        // the Java dialog sends.
        return [callback, choice = static_cast<ComfirmResult>(*result)] {
          // A caller that doesn't care about the choice may pass an empty function.
          if (callback) callback(choice);
        };
      });
}

}  // namespace

void PlatformAndroidNativePopupImpl::ShowConfirm(const std::string& title,
                                                 const std::string& message, const std::string& yes,
                                                 const std::string& no,
                                                 std::function<void(ComfirmResult)> onButtonClick) {
  MEROLIN_ASSERT_MAIN_THREAD();
  // Looked up on the first dialog only. FindClass keeps its entries for the life of the process,
  // so the plain pointer stays valid.
  if (nativePopup_ == nullptr) nativePopup_ = &jni::FindClass("com.vantel.nativepopup.NativePopup");
  auto proxy = NativePopupProxy(std::move(onButtonClick));
  try {
    jni::CallStatic<void>(*nativePopup_, "showConfirm2",
                          jni::Object<"android.content.Context">(AndroidUtils::Context()), title,
                          message, yes, no, proxy.As<"com.vantel.nativepopup.PopupCallBack">());
  } catch (...) {
    proxy.Abandon();
    throw;
  }
}

}  // namespace merolin::platform::android
