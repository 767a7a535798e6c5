#pragma once

#include <jni.h>

namespace merolin::test {

// Creates this process's only Java VM (a second could never be made, not
// even after destroying the first) over the compiled stand-ins and hands it
// to jni::Init. Never destroyed. Tests check every JNI call; benchmarks,
// whose figures the checks would swamp, pass false.
JavaVM* StartTestJvm(bool checkJni = true);

}  // namespace merolin::test
