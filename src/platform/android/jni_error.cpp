/*
 * Carries failures across the JNI boundary in both directions. A pending Java exception is
 * cleared, read through StringOf and thrown as a JavaException. A C++ exception caught in a native
 * method is made pending as a RuntimeException, which Java sees once that method returns.
 */
#include "platform/android/jni_error.h"

#include "platform/android/jni_refs.h"
#include "platform/android/jni_string.h"

namespace merolin::platform::jni {
namespace {

// Calls a String-returning no-argument method; an exception inside gives "".
std::string StringOf(JNIEnv* env, jobject object, const char* method) {
  LocalRef cls(env, env->GetObjectClass(object));
  jmethodID id = env->GetMethodID(cls.get_class(), method, "()Ljava/lang/String;");
  // A failed GetMethodID leaves an exception pending and no usable id, so the call is skipped and
  // the check below clears it.
  LocalRef text(env, env->ExceptionCheck() ? nullptr : env->CallObjectMethod(object, id));
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return {};
  }
  return ToStdString(env, text.get_string());
}

}  // namespace

// The base is built first, so className is copied into what() before it is moved.
JavaException::JavaException(std::string className, std::string message)
    : std::runtime_error(message.empty() ? className : className + ": " + message),
      className_(std::move(className)),
      message_(std::move(message)) {}

void ThrowIfPending(JNIEnv* env) {
  if (!env->ExceptionCheck()) return;
  LocalRef thrown(env, env->ExceptionOccurred());
  // Cleared before the lookups below, as most JNI calls are not allowed while an exception is
  // pending.
  env->ExceptionClear();
  LocalRef cls(env, env->GetObjectClass(thrown.get()));
  std::string className = StringOf(env, cls.get(), "getName");
  std::string message = StringOf(env, thrown.get(), "getMessage");
  throw JavaException(std::move(className), std::move(message));
}

void ThrowToJava(JNIEnv* env, const std::exception& error) noexcept {
  if (env->ExceptionCheck()) return;  // a Java exception is already on its way
  LocalRef cls(env, env->FindClass("java/lang/RuntimeException"));
  if (env->ExceptionCheck()) return;
  jmethodID init = env->GetMethodID(cls.get_class(), "<init>", "(Ljava/lang/String;)V");
  // NewJavaString would throw on failure, which in a noexcept function ends the process.
  const std::u16string text = Utf8ToUtf16(error.what());
  LocalRef message(env, env->NewString(reinterpret_cast<const jchar*>(text.data()),
                                       static_cast<jsize>(text.size())));
  if (env->ExceptionCheck()) return;
  LocalRef exception(env, env->NewObject(cls.get_class(), init, message.get()));
  env->Throw(static_cast<jthrowable>(exception.get()));
}

}  // namespace merolin::platform::jni
