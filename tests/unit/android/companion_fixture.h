#pragma once

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/android/jni_call.h"
#include "platform/runtime/runtime.h"

namespace merolin::test {

// Over the Java stand-ins: their call log starts empty and failing nothing,
// and the settings in force are the defaults, whose activity class is the
// stand-in activity the services hand to Java.
class StandInTest : public ::testing::Test {
 protected:
  StandInTest();

  // The calls the stand-ins recorded since the last take, one a line, as
  // "Class.method(arg,arg)": objects by their class name, proxies by their
  // interfaces, arrays as [a|b].
  static std::string TakeCalls();
  // The next stand-in method of that name throws (empty: none).
  static void FailOn(const std::string& method);
};

// A frame loop on the test's thread, which makes it the main thread, over the
// stand-ins.
class CompanionTest : public StandInTest {
 protected:
  ~CompanionTest() override;

  void Frames(int count);

  platform::Runtime runtime_;
  const std::thread::id mainThread_ = std::this_thread::get_id();
};

}  // namespace merolin::test
