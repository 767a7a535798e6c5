#include "android/test_jvm.h"

#include <stdexcept>
#include <string>

#include "platform/android/jni_env.h"

namespace merolin::test {

JavaVM* StartTestJvm() {
  std::string classPath = "-Djava.class.path=" MEROLIN_TEST_CLASSES;
  std::string errorFile = "-XX:ErrorFile=" MEROLIN_JVM_ERROR_FILE;
  JavaVMOption options[] = {
      {const_cast<char*>("-Xcheck:jni"), nullptr},
      {const_cast<char*>("-XX:-UsePerfData"), nullptr},
      {errorFile.data(), nullptr},
      {classPath.data(), nullptr},
  };
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_1_8;
  args.nOptions = sizeof(options) / sizeof(options[0]);
  args.options = options;
  args.ignoreUnrecognized = JNI_FALSE;
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) {
    throw std::runtime_error("could not create the test's Java VM");
  }
  platform::jni::Init(vm);
  return vm;
}

}  // namespace merolin::test
