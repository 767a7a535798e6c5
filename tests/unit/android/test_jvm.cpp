#include "android/test_jvm.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/android/jni_env.h"

namespace merolin::test {

JavaVM* StartTestJvm(bool checkJni) {
  std::string classPath = "-Djava.class.path=" MEROLIN_TEST_CLASSES;
  std::string errorFile = "-XX:ErrorFile=" MEROLIN_JVM_ERROR_FILE;
  std::vector<JavaVMOption> options;
  if (checkJni) options.push_back({const_cast<char*>("-Xcheck:jni"), nullptr});
  options.push_back({const_cast<char*>("-XX:-UsePerfData"), nullptr});
  options.push_back({errorFile.data(), nullptr});
  options.push_back({classPath.data(), nullptr});
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_1_8;
  args.nOptions = static_cast<jint>(options.size());
  args.options = options.data();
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
