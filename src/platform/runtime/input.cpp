#include "platform/runtime/input.h"

#include <bitset>

namespace merolin::platform {
namespace {

constexpr std::size_t kKeys = 1;
std::bitset<kKeys> releasedThisFrame;
std::bitset<kKeys> releasedForNextFrame;

std::size_t Index(KeyCode key) { return static_cast<std::size_t>(key); }

}  // namespace

bool Input::GetKeyUp(KeyCode key) { return releasedThisFrame.test(Index(key)); }

void Input::ReleaseKey(KeyCode key) { releasedForNextFrame.set(Index(key)); }

void Input::BeginFrame() {
  releasedThisFrame = releasedForNextFrame;
  releasedForNextFrame.reset();
}

}  // namespace merolin::platform
