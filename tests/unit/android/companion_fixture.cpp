#include "android/companion_fixture.h"

#include "platform/runtime/main_thread_context.h"
#include "platform/settings/settings.h"

namespace merolin::test {
namespace {

platform::jni::Class& CallLog() { return platform::jni::FindClass("org.merolin.standin.CallLog"); }

}  // namespace

StandInTest::StandInTest() {
  platform::Settings::Install(platform::Settings{});
  // Called for its side effect: taking the log empties it.
  TakeCalls();
  FailOn("");
}

std::string StandInTest::TakeCalls() {
  return platform::jni::CallStatic<std::string>(CallLog(), "take");
}

void StandInTest::FailOn(const std::string& method) {
  platform::jni::CallStatic<void>(CallLog(), "failOn", method);
}

// Drops callbacks still queued before runtime_ is destroyed, since a destructor's body runs ahead
// of its members' destruction.
CompanionTest::~CompanionTest() { platform::MainThreadContext::Instance().Clear(); }

void CompanionTest::Frames(int count) {
  for (int i = 0; i < count; ++i) runtime_.Step();
}

}  // namespace merolin::test
