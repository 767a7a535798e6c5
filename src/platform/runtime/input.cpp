#include "platform/runtime/input.h"

#include <bitset>

#include "platform/runtime/main_thread.h"

namespace merolin::platform {
namespace {

constexpr std::size_t kKeys = 1;
std::bitset<kKeys> releasedThisFrame;
std::bitset<kKeys> releasedForNextFrame;

std::size_t Index(KeyCode key) { return static_cast<std::size_t>(key); }

}  // namespace

bool Input::GetKeyUp(KeyCode key) {
  MEROLIN_ASSERT_MAIN_THREAD();
  return releasedThisFrame.test(Index(key));
}

void Input::ReleaseKey(KeyCode key) {
  MEROLIN_ASSERT_MAIN_THREAD();
  releasedForNextFrame.set(Index(key));
}

void Input::BeginFrame() {
  MEROLIN_ASSERT_MAIN_THREAD();
  releasedThisFrame = releasedForNextFrame;
  releasedForNextFrame.reset();
}

}  // namespace merolin::platform
