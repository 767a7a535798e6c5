#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/promise.h"
#include "net/web_request_types.h"

namespace ravix {

// One scheduled request, shared by every caller that loads the same key.
// Main thread only.
class WebAsyncRequest {
 public:
  WebAsyncRequest(std::string key, std::string url, WebRequestType type,
                  std::shared_ptr<const WebRequestExParam> exParam);

  const std::string& PrivateKey() const { return privateKey_; }
  const std::string& Url() const { return url_; }
  // What log lines and error texts show of the key and the address.
  std::string LoggedKey() const { return Concealed(privateKey_); }
  std::string LoggedUrl() const { return Concealed(url_); }
  WebData Data;
  std::optional<std::string> Error;
  std::int32_t ResponseCode = 0;
  float Progress() const { return progress_; }
  std::map<std::string, std::string> ResponseHeader;
  bool IsNegative() const { return isNegative_; }
  std::int32_t ContentLength = 0;
  std::int32_t LoadBytesSize = 0;
  float CreateTime() const { return createTime_; }
  std::int32_t Reference() const { return reference_; }
  WebRequestType Type() const { return type_; }
  WebRequestState State() const { return state_; }
  const std::shared_ptr<const WebRequestExParam>& ExParam() const { return exParam_; }

  bool Finished() const { return _finished; }
  // Setting true tells every subscriber the outcome, once.
  void SetFinished(bool finished);

  void CheckPriority(const WebRequestExParam* exParam);
  void ChangeState(WebRequestState state) { state_ = state; }
  void ResetType(WebRequestType type);
  void SetProgress(float progress);
  // Subscribes like a new handle does; told at once when already finished.
  void Grab(std::function<void()> callback);
  void Dispose();

  promises::Promise<WebData>& GetPromise();

 private:
  void NotifyResult();
  // `text` without its query when that carries a credential.
  std::string Concealed(const std::string& text) const;

  std::string privateKey_;
  std::string url_;
  float progress_ = 0;
  bool isNegative_ = false;
  float createTime_ = 0;
  std::int32_t reference_ = 0;
  WebRequestType type_;
  WebRequestState state_ = WebRequestState::waiting;
  std::shared_ptr<const WebRequestExParam> exParam_;
  bool _finished = false;
  std::unique_ptr<promises::Promise<WebData>> promise;
  std::vector<std::function<void()>> Observers;
};

}  // namespace ravix
