#pragma once

#include <gtest/gtest.h>
#include <jni.h>

#include <string>
#include <thread>

#include "platform/android/jni_call.h"
#include "platform/runtime/runtime.h"

namespace merolin::test {

// A frame loop on the test's thread, which makes it the main thread, over the
// companion stand-ins and their call log.
class CompanionTest : public ::testing::Test {
 protected:
  CompanionTest();
  ~CompanionTest() override;

  // The calls the stand-ins recorded since the last take, one a line.
  static std::string TakeCalls();
  // The next stand-in method of that name throws (empty: none).
  static void FailOn(const std::string& method);
  // A stand-in activity, made once.
  static jobject Context();

  void Frames(int count);

  platform::Runtime runtime_;
  const std::thread::id mainThread_ = std::this_thread::get_id();
};

}  // namespace merolin::test
