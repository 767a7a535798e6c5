/*
 * Keeps the values the Android services share: the activity, the channel and the scene object for
 * their watchers. The first two are read from Java on demand under one mutex and then served from
 * the cache; the scene object is main-thread only and is held weakly.
 */
#include "platform/android/android_utils.h"

#include <mutex>

#include "platform/android/jni_call.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/weak_ref.h"
#include "platform/settings/settings.h"

namespace merolin::platform::android {
namespace {

struct Cache {
  std::mutex lock;
  jni::GlobalRef context;
  std::string channel;
};

// Built on first use, which C++ makes safe even when several threads arrive together.
Cache& cache() {
  static Cache instance;
  return instance;
}

}  // namespace

jobject AndroidUtils::Context() {
  auto& c = cache();
  // Held during the Java read too, so threads racing for the first value cause a single read.
  std::lock_guard hold(c.lock);
  if (!c.context) {
    auto& activity = jni::FindClass(Settings::Current().androidActivityClass);
    c.context = jni::GetStatic<jni::Object<"android.app.Activity">>(activity, "currentActivity");
  }
  // The cache owns this reference; callers borrow it and must not delete it.
  return c.context.get();
}

std::string AndroidUtils::ChannelId() {
  auto& c = cache();
  std::lock_guard hold(c.lock);
  if (c.channel.empty()) {
    // The application id "com.example.app" gives the class "com.example.app.BuildConfig".
    auto& buildConfig = jni::FindClass(Settings::Current().androidApplicationId + ".BuildConfig");
    c.channel = jni::GetStatic<std::string>(buildConfig, "CHANNEL_ID");
  }
  return c.channel;
}

SceneObject& PlatformUtils::GameObject() {
  MEROLIN_ASSERT_MAIN_THREAD();
  static WeakRef<SceneObject> shared;
  // The weak reference reads as null once the object is gone, and a new one is then made.
  if (SceneObject* alive = shared.Get()) return *alive;
  auto& made = Runtime::Current().CreateSceneObject("PlatformUtils");
  shared = WeakRef<SceneObject>(&made);
  return made;
}

}  // namespace merolin::platform::android
