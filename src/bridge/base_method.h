#pragma once

#include <cstdint>
#include <string>

#include "bridge/json_record.h"

namespace merolin::bridge {

// What every bridge message carries; each handler's request record extends it.
struct BaseMethod {
  std::string method;
  std::int32_t id = 0;

  MEROLIN_RECORD(BaseMethod, method, id)
};

}  // namespace merolin::bridge
