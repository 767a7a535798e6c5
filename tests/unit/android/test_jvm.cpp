/*
 * Starts the tests' Java VM with a class path and crash-file location fixed at build time, adding
 * JNI call checking on request.
 */
#include "android/test_jvm.h"

#include <string>
#include <vector>

#include "platform/android/jni_env.h"

namespace merolin::test {

JavaVM* StartTestJvm(bool checkJni) {
  std::vector<std::string> options{"-XX:-UsePerfData", "-XX:ErrorFile=" MEROLIN_JVM_ERROR_FILE,
                                   "-Djava.class.path=" MEROLIN_TEST_CLASSES};
  if (checkJni) options.insert(options.begin(), "-Xcheck:jni");
  return platform::jni::StartJavaVm(&JNI_CreateJavaVM, options);
}

}  // namespace merolin::test
