#pragma once

#include "upload/oss_helper_v2.h"

namespace merolin::speech {

// Starts a recognition session for the page.
class NativeRecordAsrCreateHandler {
 public:
  // The upload environment of the running configuration's devType, any
  // case; throws "未知的环境类型." for another value or no configuration.
  static upload::OssHelperV2::Env GetEnv();
};

}  // namespace merolin::speech
