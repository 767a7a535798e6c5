#pragma once

#include <string>

#include "bridge/base_method.h"

namespace merolin::bridge {

// The microphone and notification permissions, their settings pages, and the
// device's advertising identifier.

struct NativeGetIDFAMethod : BaseMethod {};

struct NativePermissionMethod : BaseMethod {
  std::string type;
  MEROLIN_RECORD_EXTENDS(NativePermissionMethod, BaseMethod, type)
};

struct NativeOpenPermissionMethod : BaseMethod {
  std::string type;
  MEROLIN_RECORD_EXTENDS(NativeOpenPermissionMethod, BaseMethod, type)
};

}  // namespace merolin::bridge
