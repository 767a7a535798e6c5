/*
 * Opens one of two settings pages, picked by setting type, and asks Android whether the app's
 * notifications are enabled. Both are direct main-thread calls into Java with the current activity
 * as context.
 */
#include "platform/android/android_open_setting.h"

#include "platform/android/android_utils.h"
#include "platform/android/jni_call.h"
#include "platform/runtime/main_thread.h"

namespace merolin::platform::android {
namespace {

using Context = jni::Object<"android.content.Context">;

}  // namespace

void PlatformAndroidOpenSettingImpl::Open(services::SettingType type) {
  MEROLIN_ASSERT_MAIN_THREAD();
  const char* method = nullptr;
  switch (type) {
    case services::SettingType::Push:
      method = "toPushPermissionSetting";
      break;
    case services::SettingType::Other:
      method = "toPermissionSetting";
      break;
  }
  // A value that is neither Push nor Other matches no case and opens nothing.
  if (method == nullptr) return;
  auto& utils = jni::FindClass("com.vantel.core.PermissionUtils");
  // The wrapper makes the derived signature say Context; the Java method is looked up by that
  // exact parameter type.
  jni::CallStatic<void>(utils, method, Context(AndroidUtils::Context()));
}

bool PlatformAndroidOpenSettingImpl::HasPushPermission() {
  MEROLIN_ASSERT_MAIN_THREAD();
  auto& compat = jni::FindClass("androidx.core.app.NotificationManagerCompat");
  auto manager = jni::CallStatic<jni::Object<"androidx.core.app.NotificationManagerCompat">>(
      compat, "from", Context(AndroidUtils::Context()));
  // An instance method, so it needs the manager that `from` returned as well as the class
  // declaring it.
  return jni::Call<bool>(compat, manager.get(), "areNotificationsEnabled");
}

}  // namespace merolin::platform::android
