#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/android/jni_proxy.h"
#include "platform/runtime/main_thread_context.h"

namespace merolin::platform::android {

// A proxy argument copied out of Java's call: a string (null reads as
// empty) or an int (anything else reads as 0), so that the work posted to the
// main thread holds only C++ values.
std::string TextArgument(const std::vector<jni::Value>& args, std::size_t index = 0);
std::int32_t IntArgument(const std::vector<jni::Value>& args, std::size_t index);

// Runs `work` with the object `alive` names on the main thread, unless the
// object is gone by then: a callback may outlive the service it was made for.
template <class T, class Work>
void PostWhileAlive(std::weak_ptr<T*> alive, Work work) {
  MainThreadContext::Instance().Post([alive = std::move(alive), work = std::move(work)] {
    if (auto target = alive.lock()) work(**target);
  });
}

}  // namespace merolin::platform::android
