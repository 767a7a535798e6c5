/*
 * Declares a web client that keeps its request options next to a shared handle on an engine
 * transfer. The timeout and file path setters only store their values, and WebLoadThread calls
 * both before StartRequest; it then polls IsDone, reads the outcome and calls Stop.
 */
#pragma once

#include <memory>
#include <string>

#include "net/web_client.h"
#include "platform/net/http_engine.h"

namespace ravix {

// The backend every load uses: the engine's web request.
class EngineWebClient final : public IWebClient {
 public:
  EngineWebClient(std::string url, std::shared_ptr<const WebRequestExParam> param);
  ~EngineWebClient() override;

  // The reference lives no longer than the client, so WebLoadThread::Stop copies the map before it
  // drops the client.
  const std::map<std::string, std::string>& responseHeader() const override {
    return responseHeader_;
  }
  // Zero, the value before SetTimeout, makes WebLoadThread::OnSecondTick watch the load for
  // stalls.
  std::int32_t Timeout() const override { return timeout_; }
  void SetTimeout(std::int32_t seconds) override { timeout_ = seconds; }
  void SetFilePath(std::string path) override { FilePath = std::move(path); }
  std::optional<std::string> Error() const override { return error_; }
  void Stop() override;
  void StartRequest(WebRequestType type) override;
  WebData GetData() override;
  std::int64_t ContentLength() override;
  std::int64_t LoadBytesSize() override;
  std::int32_t ResponseCode() override;
  bool IsDone() override;
  float Progress() override;
  void Dispose() override;

 private:
  std::int32_t timeout_ = 0;
  std::string FilePath;
  std::optional<std::string> error_;
  std::map<std::string, std::string> responseHeader_;
  WebRequestType curRequestType = WebRequestType::text;
  merolin::platform::HttpRequestOptions request_;
  std::shared_ptr<merolin::platform::HttpTransfer> curHandle;
  std::shared_ptr<const WebRequestExParam> Param;
  std::int64_t totalLength = 0;
  bool reported_ = false;
  WebData decoded_;
};

}  // namespace ravix
