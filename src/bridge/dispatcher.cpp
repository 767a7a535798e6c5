#include "bridge/dispatcher.h"

#include "bridge/base_method.h"
#include "bridge/redaction.h"
#include "platform/log/app_log.h"

namespace merolin::bridge {

using platform::AppLog;

void Dispatcher::Dispatch(platform::WebViewObject* object, const std::string& msg) const {
  if (msg.empty() || msg.front() != '{') {
    AppLog::Debug("msg received not json:" + msg);
    return;
  }
  AppLog::Debug("msg received json:" + RedactCredentials(msg));
  try {
    auto request = ParseRecord<BaseMethod>(msg);
    registry_.Query(request.method).HandleAsync(object, msg);
  } catch (const std::exception& error) {
    AppLog::Error(error.what());
  } catch (...) {
    AppLog::Error("a bridge message failed with an unknown error");
  }
}

}  // namespace merolin::bridge
