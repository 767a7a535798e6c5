/*
 * Checks and requests Android runtime permissions, with the microphone as the one case that
 * remembers its outcome. Request goes through RequestAndroidUserPermission, which answers at once
 * for a permission already held and otherwise shows the request through a one-shot callback. The
 * microphone path then checks the permission again, stores the result in the static flag and
 * passes that same result to the caller.
 */
#include "platform/android/android_microphone_permission.h"

#include <utility>

#include "platform/android/android_utils.h"
#include "platform/android/jni_call.h"
#include "platform/android/one_shot_proxy.h"
#include "platform/log/app_log.h"
#include "platform/runtime/main_thread.h"

namespace merolin::platform::android {
namespace {

using Context = jni::Object<"android.content.Context">;
// The value checkSelfPermission returns for a permission the app holds; a denied one gives -1.
constexpr int kPermissionGranted = 0;

}  // namespace

bool PermissionHelper::IsGranted() { return IsGranted(kRecordAudio); }

bool PermissionHelper::IsGranted(const std::string& permission) {
  MEROLIN_ASSERT_MAIN_THREAD();
  return jni::CallStatic<int>(jni::FindClass("androidx.core.content.ContextCompat"),
                              "checkSelfPermission", Context(AndroidUtils::Context()),
                              permission) == kPermissionGranted;
}

void PermissionHelper::Request(std::function<void(bool granted)> done) {
  MEROLIN_ASSERT_MAIN_THREAD();
  // Both ways out of Request end here, so the flag is renewed even when no dialog was needed.
  auto settle = [done = std::move(done)](bool) {
    // Read afresh: what the dialog answered may not be the whole story.
    microphonePermission_ = IsGranted(kRecordAudio);
    // The flag is set first, so `done` already sees the new value in microphonePermission().
    done(microphonePermission_);
  };
  if (IsGranted(kRecordAudio)) {
    // Here `done` runs before Request returns; callers must be ready for that as well as for a
    // later answer.
    settle(true);
    return;
  }
  AppLog::Info("Android尝试申请麦克风权限.");
  RequestAndroidUserPermission(kRecordAudio, std::move(settle));
}

void PermissionHelper::RequestAndroidUserPermission(const std::string& permission,
                                                    std::function<void(bool granted)> done) {
  MEROLIN_ASSERT_MAIN_THREAD();
  if (IsGranted(permission)) {
    done(true);
    return;
  }
  OneShotProxy callback(
      "org.merolin.shell.PermissionCallback",
      [done = std::move(done)](std::string_view method,
                               const std::vector<jni::Value>&) -> std::function<void()> {
        // onPermissionDenied and onPermissionDeniedForGood leave this false but pass the filter
        // below, so both end as done(false); an unrelated method gets an empty function.
        bool granted = method == "onPermissionGranted";
        if (!granted && method != "onPermissionDenied" && method != "onPermissionDeniedForGood") {
          return {};
        }
        return [done, granted] { done(granted); };
      });
  try {
    jni::CallStatic<void>(jni::FindClass("com.vantel.core.PermissionUtils"), "requestPermission",
                          Context(AndroidUtils::Context()), permission,
                          callback.As<"org.merolin.shell.PermissionCallback">());
  } catch (...) {
    // No answer is awaited once the request has thrown: the callback is dropped and `done` stays
    // uncalled.
    callback.Abandon();
    throw;
  }
}

}  // namespace merolin::platform::android
