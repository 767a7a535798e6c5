#pragma once

// Calls into Java with signatures derived from the C++ types:
//   CallStatic<bool>(FindClass("com.vantel.wechat.InitUtils"), "checkInstalled");
//   CallStatic<void>(cls, "registerApp", Object<"android.content.Context">(context), appId);
//   Call<void>(cls, instance, "Register", context);
//   GetStatic<std::string>(buildConfig, "CHANNEL_ID");
//   Get<float>(metricsClass, metrics, "xdpi");
// Arguments cross as jvalue arrays, strings as UTF-16; the local references
// a call makes are freed before it returns, and a Java exception comes back
// as a JavaException. Any thread may call: a native one is attached once.

#include <array>
#include <string_view>

#include "platform/android/jni_env.h"
#include "platform/android/jni_types.h"

namespace merolin::platform::jni {
namespace detail {

// The arguments of one call as jvalues, and the local references made for
// them, freed when the call is done.
template <std::size_t N>
class Arguments {
 public:
  template <class... Args>
  Arguments(JNIEnv* env, const Args&... args) : locals_{env} {
    std::size_t at = 0;
    ((values_[at] = Type<Decayed<Args>>::ToJava(env, args, locals_.refs[at]), ++at), ...);
  }
  const jvalue* data() const { return values_.data(); }

 private:
  // A member of its own, so that a conversion failing half-way frees the
  // references made before it.
  struct Locals {
    JNIEnv* env;
    std::array<jobject, N> refs{};
    explicit Locals(JNIEnv* owner) : env(owner) {}
    Locals(const Locals&) = delete;
    Locals& operator=(const Locals&) = delete;
    ~Locals() {
      for (jobject local : refs) {
        if (local != nullptr) env->DeleteLocalRef(local);
      }
    }
  };
  Locals locals_;
  std::array<jvalue, N == 0 ? 1 : N> values_{};
};

template <class Result>
Result Checked(JNIEnv* env, Result result) {
  ThrowIfPending(env);
  return result;
}

}  // namespace detail

template <class R, class... Args>
typename Type<R>::Result CallStatic(Class& cls, std::string_view name, const Args&... args) {
  static constexpr auto kSignature = kMethodSignature<R, Args...>;
  JNIEnv* env = Env();
  jmethodID id = cls.StaticMethod(name, kSignature.c_str());
  detail::Arguments<sizeof...(Args)> values(env, args...);
  if constexpr (std::is_void_v<R>) {
    Type<R>::CallStatic(env, cls.get(), id, values.data());
    ThrowIfPending(env);
  } else {
    return detail::Checked(env, Type<R>::CallStatic(env, cls.get(), id, values.data()));
  }
}

// `cls` is the class (or a superclass) that declares the method.
template <class R, class... Args>
typename Type<R>::Result Call(Class& cls, jobject object, std::string_view name,
                              const Args&... args) {
  static constexpr auto kSignature = kMethodSignature<R, Args...>;
  JNIEnv* env = Env();
  jmethodID id = cls.Method(name, kSignature.c_str());
  detail::Arguments<sizeof...(Args)> values(env, args...);
  if constexpr (std::is_void_v<R>) {
    Type<R>::Call(env, object, id, values.data());
    ThrowIfPending(env);
  } else {
    return detail::Checked(env, Type<R>::Call(env, object, id, values.data()));
  }
}

template <class R>
typename Type<R>::Result GetStatic(Class& cls, std::string_view name) {
  static constexpr auto kSignature = kFieldSignature<R>;
  JNIEnv* env = Env();
  jfieldID id = cls.StaticField(name, kSignature.c_str());
  return detail::Checked(env, Type<R>::GetStatic(env, cls.get(), id));
}

// `cls` is the class (or a superclass) that declares the field.
template <class R>
typename Type<R>::Result Get(Class& cls, jobject object, std::string_view name) {
  static constexpr auto kSignature = kFieldSignature<R>;
  JNIEnv* env = Env();
  jfieldID id = cls.Field(name, kSignature.c_str());
  return detail::Checked(env, Type<R>::Get(env, object, id));
}

// A new instance through the constructor taking Args.
template <class... Args>
GlobalRef New(Class& cls, const Args&... args) {
  static constexpr auto kSignature = kMethodSignature<void, Args...>;
  JNIEnv* env = Env();
  jmethodID id = cls.Method("<init>", kSignature.c_str());
  detail::Arguments<sizeof...(Args)> values(env, args...);
  jobject created = env->NewObjectA(cls.get(), id, values.data());
  ThrowIfPending(env);
  return GlobalRef::FromLocal(env, created);
}

}  // namespace merolin::platform::jni
