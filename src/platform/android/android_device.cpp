/*
 * Reads device facts, display metrics and the user agent from Java through JNI, and hides the
 * app's launch picture. Facts combines static fields of the Android build classes with the result
 * of GetDisplayMetrics, which works through the activity held by AndroidUtils. The user agent and
 * splash classes are named in the settings, so those must be installed before either is used.
 */
#include "platform/android/android_device.h"

#include <algorithm>

#include "platform/android/android_utils.h"
#include "platform/android/jni_call.h"
#include "platform/log/app_log.h"
#include "platform/settings/settings.h"

namespace merolin::platform::android {
namespace {

using Context = jni::Object<"android.content.Context">;
using Metrics = jni::Object<"android.util.DisplayMetrics">;

}  // namespace

DeviceFacts AndroidDeviceSource::Facts() {
  auto& build = jni::FindClass("android.os.Build");
  // VERSION is nested in Build, and Java's binary name for a nested class uses a dollar sign, not
  // a dot.
  auto& version = jni::FindClass("android.os.Build$VERSION");
  DeviceFacts facts;
  facts.deviceModel = jni::GetStatic<std::string>(build, "MANUFACTURER") + " " +
                      jni::GetStatic<std::string>(build, "MODEL");
  facts.deviceName = jni::GetStatic<std::string>(build, "DEVICE");
  facts.operatingSystem = "Android OS " + jni::GetStatic<std::string>(version, "RELEASE") +
                          " / API-" + std::to_string(jni::GetStatic<int>(version, "SDK_INT"));
  facts.processorType = jni::GetStatic<std::string>(build, "HARDWARE");
  // The display stands for the main display's native resolution: an app
  // runs full screen on it.
  auto metrics = GetDisplayMetrics();
  facts.systemWidth = facts.screenWidth = metrics.widthPixels;
  facts.systemHeight = facts.screenHeight = metrics.heightPixels;
  return facts;
}

services::DisplayMetrics AndroidDeviceSource::GetDisplayMetrics() {
  auto& activity = jni::FindClass("android.app.Activity");
  auto& windowManager = jni::FindClass("android.view.WindowManager");
  auto& display = jni::FindClass("android.view.Display");
  auto& metricsClass = jni::FindClass("android.util.DisplayMetrics");
  // getWindowManager is a method of Activity, so AndroidUtils::Context() has to return an activity
  // here; an application context would not do.
  auto manager = jni::Call<jni::Object<"android.view.WindowManager">>(
      activity, AndroidUtils::Context(), "getWindowManager");
  auto shown = jni::Call<jni::Object<"android.view.Display">>(windowManager, manager.get(),
                                                              "getDefaultDisplay");
  auto metrics = jni::New(metricsClass);
  // getMetrics returns nothing and fills the object it is given, so an empty one is created first
  // and read afterwards. The Metrics wrapper names the parameter's Java type for the call.
  jni::Call<void>(display, shown.get(), "getMetrics", Metrics(metrics.get()));
  // The values fill the struct by position: width, height, then the horizontal and vertical
  // density. The order must match its declaration.
  return {jni::Get<int>(metricsClass, metrics.get(), "widthPixels"),
          jni::Get<int>(metricsClass, metrics.get(), "heightPixels"),
          jni::Get<float>(metricsClass, metrics.get(), "xdpi"),
          jni::Get<float>(metricsClass, metrics.get(), "ydpi")};
}

std::string AndroidDeviceSource::GetUserAgent() {
  // The configured class must have a static getUserAgent that takes a Context and returns a
  // String.
  auto& userAgent = jni::FindClass(Settings::Current().androidUserAgentClass);
  return jni::CallStatic<std::string>(userAgent, "getUserAgent", Context(AndroidUtils::Context()));
}

std::string AndroidDeviceSource::ChannelId() { return AndroidUtils::ChannelId(); }

void AndroidSplashScreen::HideSplash() {
  const auto& name = Settings::Current().androidSplashClass;
  // A pointer, because the class is found inside the try block and used after it.
  jni::Class* splash = nullptr;
  try {
    splash = &jni::FindClass(name);
  } catch (const jni::JavaException& missing) {
    // Only a class that does not exist means that there is no splash; any other Java exception
    // goes on to the caller.
    if (missing.class_name() != "java.lang.ClassNotFoundException") throw;
    AppLog::Info("no splash class " + name + ": no launch picture to hide");
    return;
  }
  // getInstance returns the splash class itself, a type known only from the
  // settings, so its signature is spelled here.
  std::string slashed = name;
  // JNI signatures write class names with slashes: "a.b.C" gives "()La/b/C;", a method without
  // arguments that returns that class.
  std::replace(slashed.begin(), slashed.end(), '.', '/');
  std::string signature = "()L" + slashed + ";";
  JNIEnv* env = jni::Env();
  jobject local = env->CallStaticObjectMethod(
      splash->get(), splash->StaticMethod("getInstance", signature.c_str()));
  // Checked before the next JNI call, since few of them are allowed while a Java exception is
  // pending, and the returned object is not usable then.
  jni::ThrowIfPending(env);
  auto instance = jni::GlobalRef::FromLocal(env, local);
  jni::Call<void>(*splash, instance.get(), "onHideSplash");
}

}  // namespace merolin::platform::android
