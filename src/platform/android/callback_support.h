#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/android/jni_proxy.h"

namespace merolin::platform::android {

// The app's current activity, which the companion classes take as their
// android.content.Context; borrowed, kept alive by whoever hands it out.
using ContextSource = std::function<jobject()>;

// A proxy argument copied out of Java's call: a string (null reads as
// empty) or an int (anything else reads as 0), so that the work posted to the
// main thread holds only C++ values.
std::string TextArgument(const std::vector<jni::Value>& args, std::size_t index);
std::int32_t IntArgument(const std::vector<jni::Value>& args, std::size_t index);

}  // namespace merolin::platform::android
