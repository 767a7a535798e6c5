#pragma once

#include <string_view>

namespace merolin::platform {

// Which player the shell runs as. The desktop build defaults to its host;
// tests and --platform choose another, so every platform branch runs here.
enum class RuntimePlatform {
  Android,
  IPhonePlayer,
  OSXPlayer,
  OSXEditor,
  WindowsPlayer,
  WindowsEditor,
  LinuxPlayer,
  LinuxEditor,
};

std::string_view ToString(RuntimePlatform platform);

class Application {
 public:
  static RuntimePlatform platform();
  static void SetPlatform(RuntimePlatform platform);
};

}  // namespace merolin::platform
