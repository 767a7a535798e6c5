/*
 * Takes each message the page posts, checks its form, finds the handler for its method and runs
 * it. Dispatch and Accepted share Route, so both refuse the same messages; Accepted turns a
 * refusal into an empty result.
 */
#include "bridge/dispatcher.h"

#include <stdexcept>

#include "bridge/redaction.h"
#include "platform/log/app_log.h"
#include "platform/runtime/main_thread.h"

namespace merolin::bridge {
namespace {

// Looks at the first byte only, so a message with a space before the brace is refused.
bool LooksLikeJson(const std::string& msg) { return !msg.empty() && msg.front() == '{'; }

}  // namespace

using platform::AppLog;

void Dispatcher::Dispatch(platform::WebViewObject* object, const std::string& msg) const {
  MEROLIN_ASSERT_MAIN_THREAD();
  if (!LooksLikeJson(msg)) {
    AppLog::Debug("msg received not json:" + RedactCredentials(msg));
    return;
  }
  AppLog::Debug("msg received json:" + RedactCredentials(msg));
  try {
    BaseMethod request;
    // The parsed request serves only to find the handler, which gets the original text and parses
    // its own fields from it. Failures after HandleAsync has returned are not caught here.
    Route(msg, request).HandleAsync(object, msg);
  } catch (const std::exception& error) {
    AppLog::Error(error.what());
  } catch (...) {
    AppLog::Error("a bridge message failed with an unknown error");
  }
}

std::optional<BaseMethod> Dispatcher::Accepted(const std::string& msg) const {
  MEROLIN_ASSERT_MAIN_THREAD();
  if (!LooksLikeJson(msg)) return std::nullopt;
  try {
    BaseMethod request;
    Route(msg, request);
    return request;
  } catch (...) {
    return std::nullopt;
  }
}

BaseHandler& Dispatcher::Route(const std::string& msg, BaseMethod& request) const {
  request = ParseRecord<BaseMethod>(msg);
  // The answer would call window.<method>-1(…), which no page can define.
  if (request.id < 0) {
    throw std::invalid_argument("refused: negative call id " + std::to_string(request.id));
  }
  return registry_.Query(request.method);
}

}  // namespace merolin::bridge
