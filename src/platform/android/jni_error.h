#pragma once

#include <jni.h>

#include <stdexcept>
#include <string>

namespace merolin::platform::jni {

// A Java exception thrown by a call into Java, cleared from the thread and
// carried on as a C++ exception. what() reads "java.lang.X: message".
class JavaException : public std::runtime_error {
 public:
  JavaException(std::string className, std::string message);

  // The dotted name of the thrown class ("java.lang.IllegalStateException").
  const std::string& class_name() const { return className_; }
  // The exception's message; empty when it has none.
  const std::string& message() const { return message_; }

 private:
  std::string className_;
  std::string message_;
};

// Throws the pending Java exception, if any, as a JavaException and clears
// it, so that the thread can call into Java again.
void ThrowIfPending(JNIEnv* env);

// For native methods called by Java: hands a C++ exception back to Java as a
// java.lang.RuntimeException, as unwinding through the Java frames is
// undefined. Call it from the catch block.
void ThrowToJava(JNIEnv* env, const std::exception& error) noexcept;

}  // namespace merolin::platform::jni
