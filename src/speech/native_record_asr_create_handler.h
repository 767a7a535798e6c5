#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bridge/base_handler.h"
#include "bridge/base_method.h"
#include "framework/async/cancellation.h"
#include "framework/async/task.h"
#include "upload/oss_helper_v2.h"

namespace merolin::speech {

struct NativeRecordAsrCreateMethod : bridge::BaseMethod {
  float maxDuration = 0;  // seconds
  float vadTime = 0;      // seconds
  std::int32_t realTimeGet = 0;
  MEROLIN_RECORD_EXTENDS(NativeRecordAsrCreateMethod, bridge::BaseMethod, maxDuration, vadTime,
                         realTimeGet)
};

struct NativeRecordAsrCancelMethod : bridge::BaseMethod {};

struct NativeRecordAsrResponse {
  std::int32_t code = 0;
  std::string url;
  std::string text;
  MEROLIN_RECORD(NativeRecordAsrResponse, code, url, text)
};

// The intermediate text of a running recognition, for the page.
struct NativeRecordAsrContentResponse {
  std::int32_t id = 0;
  std::string text;
  MEROLIN_RECORD(NativeRecordAsrContentResponse, id, text)
};

// Recognizes one utterance for the page and answers with the text and the
// address of its uploaded recording. One recognition at a time.
class NativeRecordAsrCreateHandler final : public bridge::BaseHandler {
 public:
  void HandleAsync(platform::WebViewObject* object, const std::string& msg) override;

  // The upload environment of the running configuration's devType, any
  // case; throws "未知的环境类型." for another value or no configuration.
  static upload::OssHelperV2::Env GetEnv();
  // Cancels the running recognition, if any.
  static void TokenSourceCancel();

  // The running recognition's cancellation; set while one runs.
  static std::shared_ptr<ravix::CancellationTokenSource> source;

 private:
  static ravix::Task<void> Recognize(platform::WebViewObject* object,
                                     NativeRecordAsrCreateMethod request,
                                     std::shared_ptr<ravix::CancellationTokenSource> mine);
};

// Cancels the running recognition, which answers 204 itself. No reply.
class NativeRecordAsrCancelHandler final : public bridge::BaseHandler {
 public:
  void HandleAsync(platform::WebViewObject* object, const std::string& msg) override;
};

}  // namespace merolin::speech
