/*
 * Connects one caller to a shared request. Create subscribes the handle, the request calls
 * DoCallback when it finishes, and that runs the handlers first and the awaiting code after them.
 * Handle and request own each other until the request drops its subscribers on finishing.
 */
#include "net/web_async_option.h"

#include "platform/log/app_log.h"
#include "platform/runtime/main_thread.h"

namespace ravix {

std::shared_ptr<WebAsyncOption> WebAsyncOption::Create(std::shared_ptr<WebAsyncRequest> request) {
  auto option = std::shared_ptr<WebAsyncOption>(new WebAsyncOption(std::move(request)));
  // Revived before subscribing: a finished request tells a new subscriber at
  // once, and a cancelled one is to be waited for again.
  if (option->request_->State() == WebRequestState::cancel) {
    option->request_->ChangeState(WebRequestState::waiting);
    option->request_->SetFinished(false);
  }
  // The subscription keeps the handle alive until it has been told.
  option->request_->Grab([option] { option->DoCallback(); });
  return option;
}

void WebAsyncOption::OnCompleted(std::function<void()> continuation) {
  MEROLIN_ASSERT_MAIN_THREAD();
  // DoCallback has already run for a finished request, so a stored continuation would never be
  // called.
  if (IsCompleted()) {
    continuation();
    return;
  }
  if (!callBackAction) {
    callBackAction = std::move(continuation);
    return;
  }
  // Each addition wraps the earlier chain, so A, B and C run in the order they were added.
  callBackAction = [first = std::move(callBackAction), next = std::move(continuation)] {
    first();
    next();
  };
}

void WebAsyncOption::Awaiter::await_suspend(std::coroutine_handle<> waiter) {
  option->OnCompleted([waiter] { waiter.resume(); });
}

std::optional<std::string> WebAsyncOption::GetError() const {
  MEROLIN_ASSERT_MAIN_THREAD();
  if (!request_) return "Request Cenceled.";
  // Only a done request without error text counts as success; one still waiting yields a text too,
  // so ask after completion.
  if (request_->State() == WebRequestState::done && request_->Error.value_or("").empty()) {
    return std::nullopt;
  }
  return request_->LoggedUrl() + " error: " + request_->Error.value_or("") +
         " state:" + ToString(request_->State());
}

void WebAsyncOption::DoCallback() {
  try {
    if (request_->State() == WebRequestState::done) {
      // Taken out before the call, so a handler runs at most once and its captures are released
      // afterwards.
      if (auto callback = std::exchange(onComplete, nullptr)) callback(*this);
    } else if (auto callback = std::exchange(onError, nullptr)) {
      callback(*this);
    }
    if (auto continuation = std::exchange(callBackAction, nullptr)) continuation();
  } catch (...) {
    merolin::platform::AppLog::Exception(std::current_exception());
  }
}

}  // namespace ravix
