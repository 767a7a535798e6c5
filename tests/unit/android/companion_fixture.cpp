#include "android/companion_fixture.h"

#include "platform/runtime/main_thread_context.h"

namespace merolin::test {
namespace {

platform::jni::Class& CallLog() { return platform::jni::FindClass("org.merolin.standin.CallLog"); }

}  // namespace

CompanionTest::CompanionTest() {
  TakeCalls();
  FailOn("");
}

CompanionTest::~CompanionTest() { platform::MainThreadContext::Instance().Clear(); }

std::string CompanionTest::TakeCalls() {
  return platform::jni::CallStatic<std::string>(CallLog(), "take");
}

void CompanionTest::FailOn(const std::string& method) {
  platform::jni::CallStatic<void>(CallLog(), "failOn", method);
}

jobject CompanionTest::Context() {
  static const platform::jni::GlobalRef context =
      platform::jni::New(platform::jni::FindClass("android.content.Context"));
  return context.get();
}

void CompanionTest::Frames(int count) {
  for (int i = 0; i < count; ++i) runtime_.Step();
}

}  // namespace merolin::test
