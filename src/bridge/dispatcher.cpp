#include "bridge/dispatcher.h"

#include <stdexcept>

#include "bridge/base_method.h"
#include "bridge/redaction.h"
#include "platform/log/app_log.h"

namespace merolin::bridge {

using platform::AppLog;

void Dispatcher::Dispatch(platform::WebViewObject* object, const std::string& msg) const {
  if (msg.empty() || msg.front() != '{') {
    AppLog::Debug("msg received not json:" + RedactCredentials(msg));
    return;
  }
  AppLog::Debug("msg received json:" + RedactCredentials(msg));
  try {
    auto request = ParseRecord<BaseMethod>(msg);
    // The answer would call window.<method>-1(…), which no page can define.
    if (request.id < 0) {
      throw std::invalid_argument("refused: negative call id " + std::to_string(request.id));
    }
    registry_.Query(request.method).HandleAsync(object, msg);
  } catch (const std::exception& error) {
    AppLog::Error(error.what());
  } catch (...) {
    AppLog::Error("a bridge message failed with an unknown error");
  }
}

}  // namespace merolin::bridge
