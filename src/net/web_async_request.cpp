/*
 * Keeps the state of one shared load and tells its subscribers when it ends. The slot writes Data,
 * Error and the state first; SetFinished(true) then runs the observers and after them settles the
 * promise, if one was asked for. A finished request can be revived with SetFinished(false), after
 * which new subscribers wait for the next finish.
 */
#include "net/web_async_request.h"

#include "framework/debugger.h"
#include "platform/log/app_log.h"
#include "platform/runtime/time.h"

namespace ravix {

const char* ToString(WebRequestType type) {
  switch (type) {
    case WebRequestType::text:
      return "text";
    case WebRequestType::bytes:
      return "bytes";
    case WebRequestType::texture:
      return "texture";
    case WebRequestType::bundle:
      return "bundle";
    case WebRequestType::audio:
      return "audio";
    case WebRequestType::file:
      return "file";
    case WebRequestType::backGroundFile:
      return "backGroundFile";
  }
  return "text";
}

const char* ToString(WebRequestState state) {
  switch (state) {
    case WebRequestState::waiting:
      return "waiting";
    case WebRequestState::processing:
      return "processing";
    case WebRequestState::cancel:
      return "cancel";
    case WebRequestState::error:
      return "error";
    case WebRequestState::done:
      return "done";
  }
  return "waiting";
}

WebAsyncRequest::WebAsyncRequest(std::string key, std::string url, WebRequestType type,
                                 std::shared_ptr<const WebRequestExParam> exParam)
    : privateKey_(std::move(key)),
      url_(std::move(url)),
      createTime_(merolin::platform::Time::GameTime()),
      type_(type),
      exParam_(std::move(exParam)) {
  CheckPriority(exParam_.get());
}

std::string WebAsyncRequest::Concealed(const std::string& text) const {
  if (!exParam_ || !exParam_->secretQuery) return text;
  // With secretQuery set, "a/b?k=1" is shown as "a/b?…"; a text without "?" is shown whole.
  auto query = text.find('?');
  return query == std::string::npos ? text : text.substr(0, query) + "?…";
}

void WebAsyncRequest::SetFinished(bool finished) {
  // Set before notifying, so an observer that asks Finished sees true and one that subscribes
  // again is told at once.
  _finished = finished;
  if (finished) NotifyResult();
}

void WebAsyncRequest::CheckPriority(const WebRequestExParam* exParam) {
  // Null options leave the flag as it was.
  if (exParam) isNegative_ = exParam->IsNegative;
}

// Readies the request for another run as a different type; Data, progress and the finished flag
// stay as they are.
void WebAsyncRequest::ResetType(WebRequestType type) {
  Error.reset();
  type_ = type;
  state_ = WebRequestState::waiting;
}

void WebAsyncRequest::SetProgress(float progress) {
  progress_ = progress;
  // ReportProgress throws on a settled promise, and a revived request may still hold one from its
  // earlier run.
  if (promise && promise->state() == promises::PromiseState::Pending) {
    promise->ReportProgress(progress);
  }
}

void WebAsyncRequest::Grab(std::function<void()> callback) {
  // Counts every subscription, including one that is told at once, and is not lowered when
  // observers are dropped.
  ++reference_;
  // A load can be over before anyone subscribes (it failed while starting):
  // kept, the subscriber would never be told, and it holds its handle.
  if (_finished) {
    callback();
    return;
  }
  Observers.push_back(std::move(callback));
}

void WebAsyncRequest::Dispose() {
  privateKey_.clear();
  url_.clear();
  Data = std::monostate{};
}

promises::Promise<WebData>& WebAsyncRequest::GetPromise() {
  // Created on first use. One created after the request finished stays pending until
  // SetFinished(true) is called again.
  if (!promise) promise = std::make_unique<promises::Promise<WebData>>();
  return *promise;
}

void WebAsyncRequest::NotifyResult() {
  try {
    // Taken first: each subscriber is told once, even if it loads again.
    auto observers = std::move(Observers);
    // A moved-from vector has no guaranteed content. Observers added during the loop by a caller
    // that revived the request land here and wait for the next finish.
    Observers.clear();
    for (auto& observer : observers) observer();
    if (promise && promise->state() == promises::PromiseState::Pending) {
      if (state_ == WebRequestState::done) {
        promise->Resolve(Data);
      } else {
        // Every state but done rejects, cancel included, and the state's number becomes the reject
        // code.
        promise->Reject(promises::PromiseException(
            std::string("state: ") + ToString(state_) + "  error: " + Error.value_or(""),
            static_cast<std::int32_t>(state_)));
      }
    }
  } catch (const std::exception& error) {
    merolin::platform::AppLog::Exception(error);
    Debugger::LogError(this, std::string("web request NotifyResult error: ") + error.what());
  }
}

}  // namespace ravix
