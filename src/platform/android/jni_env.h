#pragma once

#include <jni.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/android/jni_refs.h"

namespace merolin::platform::jni {

// Takes the Java VM the shell runs in: from JNI_OnLoad on Android, from the
// test's own VM on the desktop. Caches the class loader that sees the app's
// classes — that of `anchor` when given, else the calling thread's context
// class loader — and registers the natives of our Java classes. Call once,
// on a thread Java knows (JNI_OnLoad's is one); a second call is refused.
// On Android the shell library's JNI_OnLoad calls Init(vm) and answers
// JNI_VERSION_1_6; the app compiles java/org/merolin/shell/ beside its own
// classes and keeps NativeInvocationHandler from the shrinker (its native
// method is registered by name).
void Init(JavaVM* vm, jclass anchor = nullptr);
bool IsInitialized();

// Where the shell itself makes the VM (the desktop: tests, the player over
// stand-ins): creates it through `create` (JNI_CreateJavaVM, linked or looked
// up) with `options`, on the calling thread, and hands it to Init. A process
// can make one VM only, ever. Throws std::runtime_error when it does not start.
using CreateJavaVm = jint (*)(JavaVM** vm, void** env, void* args);
JavaVM* StartJavaVm(CreateJavaVm create, const std::vector<std::string>& options);

// The calling thread's JNIEnv. A native thread is attached on its first call
// and detached when it ends; threads attached by others are left alone.
JNIEnv* Env();

// AttachCurrentThread takes `void**` in OpenJDK's jni.h and `JNIEnv**` in
// the NDK's; this takes either member and casts to what it wants.
template <class Vm, class Out>
jint AttachWith(jint (Vm::*attach)(Out, void*), Vm& vm, JNIEnv** env) {
  return (vm.*attach)(reinterpret_cast<Out>(env), nullptr);
}

// A Java class looked up by dotted name, held as a global reference for the
// life of the process, with the ids of the members called on it.
class Class {
 public:
  Class(std::string name, GlobalRef cls) : name_(std::move(name)), class_(std::move(cls)) {}
  ~Class();

  const std::string& name() const { return name_; }
  jclass get() const { return static_cast<jclass>(class_.get()); }

  // Member ids, looked up once per name and signature; a missing member
  // throws JavaException (NoSuchMethodError, NoSuchFieldError).
  jmethodID StaticMethod(std::string_view name, const char* signature);
  jmethodID Method(std::string_view name, const char* signature);
  jfieldID StaticField(std::string_view name, const char* signature);
  jfieldID Field(std::string_view name, const char* signature);

 private:
  enum class Kind { kStaticMethod, kMethod, kStaticField, kField };
  struct Member;
  void* Find(Kind kind, std::string_view name, const char* signature);

  std::string name_;
  GlobalRef class_;
  // Read without a lock on every call; new members go in front under it.
  std::atomic<Member*> members_{nullptr};
  std::mutex adding_;
};

// The class of that dotted name ("com.vantel.x.Y", nested classes with '$'),
// loaded through the app's class loader on first use: on Android FindClass
// from a native thread sees only the system classes. A missing class throws
// JavaException (java.lang.ClassNotFoundException).
Class& FindClass(std::string_view dottedName);

}  // namespace merolin::platform::jni
