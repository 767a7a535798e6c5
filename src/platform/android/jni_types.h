#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/android/jni_error.h"
#include "platform/android/jni_refs.h"
#include "platform/android/jni_string.h"

namespace merolin::platform::jni {

// A string usable as a template argument and joined at compile time, so that
// every call's JNI signature is a static constant.
template <std::size_t N>
struct FixedString {
  char chars[N]{};
  constexpr FixedString() = default;
  constexpr FixedString(const char (&text)[N]) {
    for (std::size_t i = 0; i < N; ++i) chars[i] = text[i];
  }
  constexpr const char* c_str() const { return chars; }
  constexpr std::string_view view() const { return {chars, N - 1}; }
};

template <std::size_t A, std::size_t B>
constexpr FixedString<A + B - 1> operator+(const FixedString<A>& a, const FixedString<B>& b) {
  FixedString<A + B - 1> joined;
  for (std::size_t i = 0; i + 1 < A; ++i) joined.chars[i] = a.chars[i];
  for (std::size_t i = 0; i < B; ++i) joined.chars[A - 1 + i] = b.chars[i];
  return joined;
}

// "L" + the class name with '/' for '.' + ";".
template <FixedString Dotted>
constexpr auto ReferenceSignature() {
  FixedString<sizeof(Dotted.chars) + 2> signature;
  signature.chars[0] = 'L';
  for (std::size_t i = 0; i + 1 < sizeof(Dotted.chars); ++i) {
    signature.chars[i + 1] = Dotted.chars[i] == '.' ? '/' : Dotted.chars[i];
  }
  signature.chars[sizeof(Dotted.chars)] = ';';
  return signature;
}

// A borrowed reference to a Java object of the class `Name` (dotted), typed
// so that it gives calls their signature: `Object<"android.content.Context">`.
template <FixedString Name = "java.lang.Object">
struct Object {
  jobject ref = nullptr;
  Object() = default;
  Object(jobject object) : ref(object) {}
  Object(const GlobalRef& object) : ref(object.get()) {}
};

// How each C++ type crosses: its signature, how an argument becomes a jvalue
// (any local reference it makes is handed back to be freed after the call),
// and for return and field types how a call yields it.
template <class T>
struct Type;

template <class T>
using Decayed = std::decay_t<T>;

#define MEROLIN_JNI_PRIMITIVE(CppType, JniType, Member, Letter, Name)                     \
  template <>                                                                             \
  struct Type<CppType> {                                                                  \
    static constexpr FixedString kSignature = Letter;                                     \
    using Result = CppType;                                                               \
    static jvalue ToJava(JNIEnv*, CppType value, jobject&) {                              \
      jvalue out;                                                                         \
      out.Member = static_cast<JniType>(value);                                           \
      return out;                                                                         \
    }                                                                                     \
    static Result CallStatic(JNIEnv* env, jclass cls, jmethodID id, const jvalue* args) { \
      return static_cast<CppType>(env->CallStatic##Name##MethodA(cls, id, args));         \
    }                                                                                     \
    static Result Call(JNIEnv* env, jobject object, jmethodID id, const jvalue* args) {   \
      return static_cast<CppType>(env->Call##Name##MethodA(object, id, args));            \
    }                                                                                     \
    static Result GetStatic(JNIEnv* env, jclass cls, jfieldID id) {                       \
      return static_cast<CppType>(env->GetStatic##Name##Field(cls, id));                  \
    }                                                                                     \
    static Result Get(JNIEnv* env, jobject object, jfieldID id) {                         \
      return static_cast<CppType>(env->Get##Name##Field(object, id));                     \
    }                                                                                     \
  };

MEROLIN_JNI_PRIMITIVE(bool, jboolean, z, "Z", Boolean)
MEROLIN_JNI_PRIMITIVE(std::int8_t, jbyte, b, "B", Byte)
MEROLIN_JNI_PRIMITIVE(char16_t, jchar, c, "C", Char)
MEROLIN_JNI_PRIMITIVE(std::int16_t, jshort, s, "S", Short)
MEROLIN_JNI_PRIMITIVE(std::int32_t, jint, i, "I", Int)
MEROLIN_JNI_PRIMITIVE(std::int64_t, jlong, j, "J", Long)
MEROLIN_JNI_PRIMITIVE(float, jfloat, f, "F", Float)
MEROLIN_JNI_PRIMITIVE(double, jdouble, d, "D", Double)
#undef MEROLIN_JNI_PRIMITIVE

template <>
struct Type<void> {
  static constexpr FixedString kSignature = "V";
  using Result = void;
  static void CallStatic(JNIEnv* env, jclass cls, jmethodID id, const jvalue* args) {
    env->CallStaticVoidMethodA(cls, id, args);
  }
  static void Call(JNIEnv* env, jobject object, jmethodID id, const jvalue* args) {
    env->CallVoidMethodA(object, id, args);
  }
};

// The calls and field reads of a type that Java returns as a reference,
// turned into the C++ result by Converted::FromLocal.
template <class Converted>
struct ReturnedReference {
  static auto CallStatic(JNIEnv* env, jclass cls, jmethodID id, const jvalue* args) {
    return Converted::FromLocal(env, env->CallStaticObjectMethodA(cls, id, args));
  }
  static auto Call(JNIEnv* env, jobject object, jmethodID id, const jvalue* args) {
    return Converted::FromLocal(env, env->CallObjectMethodA(object, id, args));
  }
  static auto GetStatic(JNIEnv* env, jclass cls, jfieldID id) {
    return Converted::FromLocal(env, env->GetStaticObjectField(cls, id));
  }
  static auto Get(JNIEnv* env, jobject object, jfieldID id) {
    return Converted::FromLocal(env, env->GetObjectField(object, id));
  }
};

// Returned objects come back as global references: the caller may keep them
// (an activity, a singleton) and hand them to any thread.
template <FixedString Name>
struct Type<Object<Name>> : ReturnedReference<Type<Object<Name>>> {
  static constexpr auto kSignature = ReferenceSignature<Name>();
  using Result = GlobalRef;
  static jvalue ToJava(JNIEnv*, Object<Name> value, jobject&) {
    jvalue out;
    out.l = value.ref;
    return out;
  }
  static Result FromLocal(JNIEnv* env, jobject local) {
    ThrowIfPending(env);
    return GlobalRef::FromLocal(env, local);
  }
};
template <>
struct Type<jobject> : Type<Object<>> {};
template <>
struct Type<GlobalRef> : Type<Object<>> {
  static jvalue ToJava(JNIEnv* env, const GlobalRef& value, jobject& local) {
    return Type<Object<>>::ToJava(env, value.get(), local);
  }
};

template <>
struct Type<std::string> : ReturnedReference<Type<std::string>> {
  static constexpr FixedString kSignature = "Ljava/lang/String;";
  using Result = std::string;
  static jvalue ToJava(JNIEnv* env, std::string_view value, jobject& local) {
    local = NewJavaString(env, value);
    jvalue out;
    out.l = local;
    return out;
  }
  static Result FromLocal(JNIEnv* env, jobject text) {
    LocalRef owned(env, text);
    ThrowIfPending(env);
    return ToStdString(env, owned.get_string());
  }
};
template <>
struct Type<std::string_view> : Type<std::string> {};
template <>
struct Type<const char*> : Type<std::string> {};
template <>
struct Type<char*> : Type<std::string> {};

// A String[] argument (the share targets, file lists).
template <>
struct Type<std::vector<std::string>> {
  static constexpr FixedString kSignature = "[Ljava/lang/String;";
  static jvalue ToJava(JNIEnv* env, const std::vector<std::string>& values, jobject& local);
};

// The signature of a method returning R and taking Args: "(Ljava/lang/String;I)Z".
template <class R, class... Args>
constexpr auto kMethodSignature = (FixedString("(") + ... + Type<Decayed<Args>>::kSignature) +
                                  FixedString(")") + Type<R>::kSignature;

template <class T>
constexpr auto kFieldSignature = Type<T>::kSignature;

}  // namespace merolin::platform::jni
