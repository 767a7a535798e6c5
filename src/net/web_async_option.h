#pragma once

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/web_async_request.h"

namespace ravix {

// What a caller holds for one load: awaitable (co_await *option) and
// pollable once per frame (keepWaiting). Waiting never throws; the outcome is
// read with GetResult, GetError and the request's fields. Main thread only.
class WebAsyncOption : public std::enable_shared_from_this<WebAsyncOption> {
 public:
  static std::shared_ptr<WebAsyncOption> Create(std::shared_ptr<WebAsyncRequest> request);

  const std::shared_ptr<WebAsyncRequest>& Request() const { return request_; }
  std::function<void(WebAsyncOption&)> onComplete;
  std::function<void(WebAsyncOption&)> onError;

  bool keepWaiting() const { return request_ && !request_->Finished(); }
  bool IsCompleted() const { return request_ && request_->Finished(); }
  void OnCompleted(std::function<void()> continuation);
  const WebData& GetResult() const { return request_->Data; }
  float GetProgress() const { return request_ ? request_->Progress() : 0.0f; }
  std::optional<std::string> GetError() const;

  // The awaiter holds the handle itself: an awaited copy of a handle would
  // never be told.
  struct Awaiter {
    std::shared_ptr<WebAsyncOption> option;
    bool await_ready() const { return option->IsCompleted(); }
    void await_suspend(std::coroutine_handle<> waiter);
    void await_resume() const {}
  };
  Awaiter operator co_await() { return Awaiter{shared_from_this()}; }

  WebAsyncOption(const WebAsyncOption&) = delete;
  WebAsyncOption& operator=(const WebAsyncOption&) = delete;

 private:
  explicit WebAsyncOption(std::shared_ptr<WebAsyncRequest> request)
      : request_(std::move(request)) {}
  void DoCallback();

  std::shared_ptr<WebAsyncRequest> request_;
  std::function<void()> callBackAction;
};

}  // namespace ravix
