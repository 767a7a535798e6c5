#pragma once

#include <jni.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/android/jni_refs.h"
#include "platform/android/jni_types.h"

namespace merolin::platform::jni {

// A value crossing a proxy call: the arguments Java passes (boxed numbers,
// booleans and strings; null and any other object arrive as monostate) and
// what the handler answers (boxed for Java; monostate is null, which a
// method with a primitive return type reads as 0 or false).
using Value = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string>;

// Receives a proxy's calls on the Java thread that made them: Android's
// callbacks arrive on threads of its own. A handler must not touch shell
// state there; it posts its work to the main thread with `Loom.Post` (the
// service wrappers do). An exception it throws reaches the Java caller as a
// java.lang.RuntimeException.
using ProxyHandler = std::function<Value(std::string_view method, const std::vector<Value>& args)>;

// A Java object implementing a Java interface in C++, through
// java.lang.reflect.Proxy and org.merolin.shell.NativeInvocationHandler.
// hashCode, equals and toString are answered in Java. Java knows the handler
// only by a 64-bit id that is never reused, so a call arriving after the
// Proxy was dropped finds nothing (and answers null) instead of a freed or a
// newer handler.
class Proxy {
 public:
  // `interfaceName` is dotted ("com.vantel.oaid.IGetterInterface").
  Proxy(std::string_view interfaceName, ProxyHandler handler);
  Proxy(Proxy&& other) noexcept;
  Proxy& operator=(Proxy&& other) noexcept;
  ~Proxy();

  jobject get() const { return object_.get(); }
  std::int64_t id() const { return id_; }

  // The proxy typed as its interface, for the signature of the call that
  // hands it to Java.
  template <FixedString Interface>
  Object<Interface> As() const {
    return {object_.get()};
  }

 private:
  void Release();

  std::int64_t id_ = 0;
  GlobalRef object_;
};

// Passed as a plain java.lang.Object; As<Interface>() gives the typed form.
template <>
struct Type<Proxy> : Type<Object<>> {
  static jvalue ToJava(JNIEnv* env, const Proxy& value, jobject& local) {
    return Type<Object<>>::ToJava(env, value.get(), local);
  }
};

// Registers the native method of NativeInvocationHandler; Init calls it.
void RegisterProxyNatives(JNIEnv* env);

}  // namespace merolin::platform::jni
