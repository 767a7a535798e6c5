/*
 * Makes, moves and frees global references, so that each GlobalRef deletes the one it holds
 * exactly once.
 */
#include "platform/android/jni_refs.h"

#include "platform/android/jni_env.h"

namespace merolin::platform::jni {

GlobalRef::GlobalRef(JNIEnv* env, jobject object)
    : object_(object == nullptr ? nullptr : env->NewGlobalRef(object)) {}

GlobalRef& GlobalRef::operator=(GlobalRef&& other) noexcept {
  if (this != &other) {
    Reset();
    object_ = std::exchange(other.object_, nullptr);
  }
  return *this;
}

GlobalRef GlobalRef::FromLocal(JNIEnv* env, jobject local) {
  GlobalRef global(env, local);
  if (local != nullptr) env->DeleteLocalRef(local);
  return global;
}

void GlobalRef::Reset() {
  if (object_ == nullptr) return;
  // Env() attaches a native thread if needed, and the member is already null when the delete runs.
  Env()->DeleteGlobalRef(std::exchange(object_, nullptr));
}

}  // namespace merolin::platform::jni
