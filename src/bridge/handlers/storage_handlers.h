#pragma once

#include <string>

#include "bridge/base_method.h"

namespace merolin::bridge {

// The page's persistent key-value store, shared with the shell's own keys.

struct NativeStorageGetMethod : BaseMethod {
  std::string key;
  MEROLIN_RECORD_EXTENDS(NativeStorageGetMethod, BaseMethod, key)
};

struct NativeStorageSetMethod : BaseMethod {
  std::string key;
  std::string value;
  MEROLIN_RECORD_EXTENDS(NativeStorageSetMethod, BaseMethod, key, value)
};

struct NativeStorageRemoveMethod : BaseMethod {
  std::string key;
  MEROLIN_RECORD_EXTENDS(NativeStorageRemoveMethod, BaseMethod, key)
};

struct NativeStorageClearMethod : BaseMethod {};

}  // namespace merolin::bridge
