#pragma once

#include <jni.h>

#include <utility>

namespace merolin::platform::jni {

// Owns one global reference: the only kind that outlives the native frame
// that made it and may cross threads. Released on whatever thread drops it.
class GlobalRef {
 public:
  GlobalRef() = default;
  // Takes a new global reference to `object` (a local or a global one).
  GlobalRef(JNIEnv* env, jobject object);
  GlobalRef(GlobalRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GlobalRef& operator=(GlobalRef&& other) noexcept;
  GlobalRef(const GlobalRef&) = delete;
  GlobalRef& operator=(const GlobalRef&) = delete;
  ~GlobalRef() { Reset(); }

  // Turns a local reference into a global one and frees the local one.
  static GlobalRef FromLocal(JNIEnv* env, jobject local);

  jobject get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void Reset();

 private:
  jobject object_ = nullptr;
};

// Frees a local reference when the native code that made it is done with it,
// so that long-lived native threads and loops never pile them up.
class LocalRef {
 public:
  LocalRef(JNIEnv* env, jobject object) : env_(env), object_(object) {}
  LocalRef(LocalRef&& other) noexcept
      : env_(other.env_), object_(std::exchange(other.object_, nullptr)) {}
  LocalRef& operator=(LocalRef&&) = delete;
  LocalRef(const LocalRef&) = delete;
  LocalRef& operator=(const LocalRef&) = delete;
  ~LocalRef() {
    if (object_ != nullptr) env_->DeleteLocalRef(object_);
  }

  jobject get() const { return object_; }
  jclass get_class() const { return static_cast<jclass>(object_); }
  jstring get_string() const { return static_cast<jstring>(object_); }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  JNIEnv* env_;
  jobject object_;
};

}  // namespace merolin::platform::jni
