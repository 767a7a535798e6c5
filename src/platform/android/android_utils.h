#pragma once

#include <jni.h>

#include <string>

#include "platform/runtime/scene_object.h"

namespace merolin::platform::android {

// What every Android call of the shell hands over: the running activity and
// the build's channel. Both are read from the app's classes named in the
// settings.
class AndroidUtils {
 public:
  // The player's current activity, read once and kept for the process.
  // Throws JavaException while the activity class cannot be read.
  static jobject Context();
  // The build's distribution channel; an empty one is read again on the
  // next call, as the build configuration may not be filled yet.
  static std::string ChannelId();
};

// The scene object "PlatformUtils" that the Android services hang their
// per-frame watchers on, made on first use in the live runtime and kept as
// long as that runs. Main thread.
class PlatformUtils {
 public:
  static SceneObject& GameObject();
};

}  // namespace merolin::platform::android
