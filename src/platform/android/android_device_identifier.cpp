/*
 * Asks the mediator for the OAID through a one-shot getter and turns its first report into one
 * call of `done`. The request starts on the main thread, and the getter's handler only picks the
 * outcome and copies the text, returning the work that runs `done`.
 */
#include "platform/android/android_device_identifier.h"

#include <utility>

#include "platform/android/android_utils.h"
#include "platform/android/jni_call.h"
#include "platform/android/one_shot_proxy.h"
#include "platform/runtime/main_thread.h"

namespace merolin::platform::android {

void OAIDUtils::GetDeviceIdentifier(Done done) {
  MEROLIN_ASSERT_MAIN_THREAD();
  OneShotProxy getter(
      "com.vantel.oaid.IGetterInterface",
      [done = std::move(done)](std::string_view method,
                               const std::vector<jni::Value>& args) -> std::function<void()> {
        // Either report completes the request: onOAIDGetError with the text "x" ends as
        // done(false, "x"). Other methods return an empty function and complete nothing.
        bool succeeded = method == "onOAIDGetComplete";
        if (!succeeded && method != "onOAIDGetError") return {};
        return [done, succeeded, text = TextArgument(args)] { done(succeeded, text); };
      });
  try {
    jni::CallStatic<void>(jni::FindClass("com.vantel.oaid.OAIDMediator"), "getDeviceIdentifier",
                          jni::Object<"android.content.Context">(AndroidUtils::Context()),
                          getter.As<"com.vantel.oaid.IGetterInterface">());
  } catch (...) {
    // The request itself threw, so the getter is given up before the exception goes on to the
    // caller.
    getter.Abandon();
    throw;
  }
}

}  // namespace merolin::platform::android
