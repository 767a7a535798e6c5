/*
 * Builds a Java String[] from a C++ list, converting one element at a time.
 */
#include "platform/android/jni_types.h"

namespace merolin::platform::jni {

jvalue Type<std::vector<std::string>>::ToJava(JNIEnv* env, const std::vector<std::string>& values,
                                              jobject& local) {
  LocalRef stringClass(env, env->FindClass("java/lang/String"));
  ThrowIfPending(env);
  jobjectArray array =
      env->NewObjectArray(static_cast<jsize>(values.size()), stringClass.get_class(), nullptr);
  ThrowIfPending(env);
  // Handed over before the loop, so the caller holds the array even if a conversion throws.
  local = array;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Freed on each pass, so long lists don't pile up local references.
    LocalRef text(env, NewJavaString(env, values[i]));
    env->SetObjectArrayElement(array, static_cast<jsize>(i), text.get());
  }
  jvalue out;
  out.l = array;
  return out;
}

}  // namespace merolin::platform::jni
