#pragma once

#include <jni.h>

namespace merolin::test {

// Creates this process's only Java VM (a second could never be made, not
// even after destroying the first) over the compiled stand-ins, checking
// every JNI call, and hands it to jni::Init. Never destroyed.
JavaVM* StartTestJvm();

}  // namespace merolin::test
